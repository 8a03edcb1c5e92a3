// Feeds arbitrary bytes to the record store as its file, then checks that the
// store holds only whole records, numbered without gaps, each found again by
// its key.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/db_ram.h"
#include "base/utility.h"

namespace {

const std::string& AppFolder() {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/brevant-store-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    const std::string made = pattern;
    if (mkdir((made + "/db").c_str(), 0700) != 0) std::abort();
    SetAppPath(made.c_str());
    return made;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = AppFolder() + "/db/fuzz.db";
  FILE* file = std::fopen(path.c_str(), "wbe");
  if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) std::abort();

  // A damaged input is copied aside by the store; one copy at a time.
  std::remove((path + ".damaged").c_str());
  CDB_RAM store;
  if (!store.Open("db/fuzz.db") || !store.Load()) return 0;
  // Every record takes at least 14 bytes of the file after its 10-byte header.
  if (store.GetRecordCount() > static_cast<int>(size / 14)) std::abort();
  for (int i = 0; i < store.GetRecordCount(); ++i) {
    store.BiginTranstion();
    const CDB_RAM::RECORD* r = store.GetByIndexPtr(i);
    if (r == nullptr || r->index != static_cast<unsigned int>(i) || r->isdelete) std::abort();
    if (r->len_value < 1 || r->len_value > CDB_RAM::kMaxField || r->key.GetLength() > CDB_RAM::kMaxField) std::abort();
    const std::string key = r->key.GetData();
    store.EndTransation();
    // The first record with this key answers, which is never a later one.
    const int found = store.Find(key.c_str(), 0);
    if (found < 0 || found > i) std::abort();
  }
  return 0;
}
