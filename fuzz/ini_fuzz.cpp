// Feeds arbitrary bytes to the INI parser, then checks that whatever it read,
// plus a value holding the same bytes, survives a save and a reload exactly.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/fileini.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::string text;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) std::abort();
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CFileINI ini;
  ini.LoadBuffer(text.c_str());
  ini.WriteString("fuzz", "value", text.c_str());

  static const char* tmp = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
  static const std::string first = std::string(tmp) + "/brevant-ini-fuzz-" + std::to_string(getpid()) + "-1.ini";
  static const std::string second = std::string(tmp) + "/brevant-ini-fuzz-" + std::to_string(getpid()) + "-2.ini";
  if (!ini.Save(first.c_str())) std::abort();
  CFileINI reread;
  if (!reread.Load(first.c_str()) || !reread.Save(second.c_str())) std::abort();
  if (ReadAll(first) != ReadAll(second)) std::abort();
  return 0;
}
