#pragma once

#include <string>

// Loads one shared library at run time and looks up its symbols.
class COpenLib {
public:
  COpenLib();
  ~COpenLib();

  COpenLib(const COpenLib&) = delete;
  COpenLib& operator=(const COpenLib&) = delete;

  // 1 when loaded (lazy binding); a library loaded before is unloaded first.
  // On failure why, when given, receives the loader's reason.
  int Init(const char* filename, std::string* why = nullptr);
  void* LoadFunction(const char* symbol);
  void Close();

  bool IsLoaded() const { return m_hdllso != nullptr; }

private:
  void* m_hdllso;
};
