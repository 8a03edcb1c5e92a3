#include "core/countconn.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/savefile.h"
#include "base/utility.h"

namespace {

constexpr const char kCounterFile[] = "countconn.dat";

// Ids run from 1 to INT_MAX - 1 before they start again at 1.
int32_t Normalised(int32_t id) { return id < 0 || id == INT32_MAX ? 1 : id; }

}  // namespace

int GetAntispamIdConnFromDisk() {
  String path;
  MakeAppPath(path, kCounterFile);
  FILE* file = std::fopen(path.GetData(), "rbe");
  if (file == nullptr) return 0;
  unsigned char bytes[sizeof(int32_t)] = {};
  const size_t got = std::fread(bytes, 1, sizeof bytes, file);
  std::fclose(file);
  if (got == 0) return 0;
  // Machine byte order; bytes a short file lacks stay 0 (the high end on
  // little-endian machines).
  uint32_t raw = 0;
  std::memcpy(&raw, bytes, sizeof raw);
  return Normalised(static_cast<int32_t>(raw));
}

bool WriteAntispamIdConnToDisk(int id) {
  const int32_t value = Normalised(id);
  String path;
  MakeAppPath(path, kCounterFile);
  CSaveFile file(path.GetData());
  return file.Write(&value, sizeof value) && file.Commit();
}
