/*
 * Wraps dlopen, dlsym and dlclose around one handle. Init always unloads any previous library
 * first, and each failure is printed with the loader's reason.
 */
#include "base/openlib.h"

#include <dlfcn.h>

#include <cstdio>

namespace {

const char* LoaderError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

COpenLib::COpenLib() : m_hdllso(nullptr) {}

COpenLib::~COpenLib() { Close(); }

int COpenLib::Init(const char* filename, std::string* why) {
  Close();
  if (filename == nullptr) return 0;
  m_hdllso = dlopen(filename, RTLD_LAZY);
  if (m_hdllso == nullptr) {
    const char* reason = LoaderError();
    std::printf("plugin dlopen fail: %s\n", reason);
    if (why != nullptr) *why = reason;
    return 0;
  }
  return 1;
}

void* COpenLib::LoadFunction(const char* symbol) {
  if (m_hdllso == nullptr || symbol == nullptr) return nullptr;
  // Clears any stale loader error, so the text read after dlsym belongs to this lookup.
  dlerror();
  void* address = dlsym(m_hdllso, symbol);
  if (address == nullptr) {
    std::printf("plugin dlsym(%s) fail\n", LoaderError());
    return nullptr;
  }
  return address;
}

void COpenLib::Close() {
  if (m_hdllso != nullptr) dlclose(m_hdllso);
  // Reset after unloading, so a second Close or the destructor does nothing.
  m_hdllso = nullptr;
}
