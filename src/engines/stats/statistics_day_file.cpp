// Reading and writing a day's ".stc" file.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/copy_aside.h"
#include "base/savefile.h"
#include "engines/stats/statistics_day.h"

namespace {

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

// Writes the lowest byte first, e.g. 0x01020304 with width 4 gives 04 03 02 01; width 2 keeps only
// the low 16 bits.
void PutLE(unsigned char* out, uint32_t v, int width) {
  for (int i = 0; i < width; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t GetLE(const unsigned char* in, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<uint32_t>(in[i]) << (8 * i);
  return v;
}

// Reads exactly width little-endian bytes; false when the file ends first.
bool ReadLE(FILE* file, uint32_t& v, int width) {
  unsigned char bytes[4];
  // Width is at most 4, the size of bytes.
  if (std::fread(bytes, 1, width, file) != static_cast<size_t>(width)) return false;
  v = GetLE(bytes, width);
  return true;
}

bool WriteLE(CSaveFile& out, uint32_t v, int width) {
  unsigned char bytes[4];
  PutLE(bytes, v, width);
  return out.Write(bytes, width);
}

// Copies the float's exact bits, so a saved value reads back identical.
uint32_t FloatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

float BitsFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

int CStatitiche_Day::Load(const char* filename) {
  if (filename == nullptr) return 0;
  m_file_name = filename;
  CSessionGuard hold(*this);
  // A fresh load clears the earlier mark, so SaveAs refuses a path only when this read found it
  // damaged and uncopied.
  m_kept_file = "";
  return ReadFile(filename);
}

int CStatitiche_Day::Discard(const char* problem) {
  // Stamped with now, since the file's own date cannot be trusted.
  m_date = Now();
  Reset();
  SetDamagedFileAside(problem);
  return 0;
}

void CStatitiche_Day::SetDamagedFileAside(const char* problem) {
  if (!::SetDamagedFileAside(m_log, "statistics day file", m_file_name.GetData(), problem, 0)) {
    // With no copy made, SaveAs refuses this path from then on, so the damaged file is never
    // overwritten.
    m_kept_file = m_file_name;
  }
}

int CStatitiche_Day::ReadFile(const char* filename) {
  struct stat st;
  // A missing file returns 0 and leaves the counters and date untouched.
  if (stat(filename, &st) != 0) return 0;
  if (!S_ISREG(st.st_mode)) {
    SetDamagedFileAside("not a regular file");
    return 0;
  }
  FilePtr file(std::fopen(filename, "rbe"), &std::fclose);
  if (file == nullptr) {
    SetDamagedFileAside("the file cannot be read");
    return 0;
  }
  // The counters are emptied only once the file is open, so a file that cannot be opened keeps the
  // earlier set.
  Reset();
  uint32_t date = 0;
  uint32_t count = 0;
  // A file cut short anywhere is damaged like a record with a bad length.
  if (!ReadLE(file.get(), date, 4) || !ReadLE(file.get(), count, 4))
    return Discard("damaged file (cut inside its header)");
  m_date = static_cast<time_t>(date);
  // Bytes past the counted records are not read; a count damaged downward
  // would drop them at the next save.
  const auto tell_bytes_past_the_count = [&] {
    if (std::fgetc(file.get()) != EOF) SetDamagedFileAside("damaged file (bytes past its counters)");
  };
  // A count of 0 leaves the set empty and returns 0, so the caller treats it as nothing read.
  if (count == 0) {
    tell_bytes_past_the_count();
    return 0;
  }
  std::vector<char> bytes;
  for (uint32_t n = 0; n < count; ++n) {
    uint32_t length = 0;
    if (!ReadLE(file.get(), length, 4)) return Discard("damaged file (cut inside a counter)");
    // This bound also limits the buffer resized below to kMaxNameLength + 1 bytes.
    if (length < 1 || length > kMaxNameLength) return Discard("damaged file (a counter with a bad name length)");
    // One extra byte for the terminator written after the name.
    bytes.resize(length + 1);
    char* name = bytes.data();
    if (std::fread(name, 1, length, file.get()) != length) return Discard("damaged file (cut inside a counter)");
    name[length] = '\0';
    // A name holding a zero byte would be saved back shorter, possibly
    // empty, and the whole next day's file would then be refused.
    if (std::memchr(name, '\0', length) != nullptr) return Discard("damaged file (a counter name with a zero byte)");
    uint32_t family = 0;
    uint32_t ord = 0;
    uint32_t value = 0;
    if (!ReadLE(file.get(), family, 2) || !ReadLE(file.get(), ord, 2) || !ReadLE(file.get(), value, 4))
      return Discard("damaged file (cut inside a counter)");
    ITEMS_STAT item;
    item.name = name;
    // Two bytes read into 32 bits and narrowed back, so 0xFFFF reads as -1, the value SaveAs wrote
    // for -1.
    item.family = static_cast<int16_t>(family);
    item.ord = static_cast<int16_t>(ord);
    item.value = BitsFloat(value);
    // A repeated name is still appended, but the index keeps its first position.
    Append(item);
  }
  // Returns 1 even when extra bytes were found; the counters read are kept.
  tell_bytes_past_the_count();
  return 1;
}

int CStatitiche_Day::Save() {
  if (m_file_name.IsEmpty()) return 0;
  return SaveAs(m_file_name.GetData());
}

int CStatitiche_Day::SaveAs(const char* path) {
  if (path == nullptr || *path == '\0') return 0;
  CSessionGuard hold(*this);
  // A set never stamped takes the time of its first save.
  if (m_date == 0) m_date = Now();
  // An empty set writes nothing and leaves any existing file as it is.
  if (m_db_stat.GetSize() == 0) return 0;
  if (!m_kept_file.IsEmpty() && m_kept_file == path) return 0;  // damaged, and no copy of it was made
  CSaveFile out(path);
  WriteLE(out, static_cast<uint32_t>(m_date), 4);
  WriteLE(out, static_cast<uint32_t>(m_db_stat.GetSize()), 4);
  for (int i = 0; i < m_db_stat.GetSize(); ++i) {
    const ITEMS_STAT& item = m_db_stat.GetAt(i);
    const int length = item.name.GetLength();
    WriteLE(out, static_cast<uint32_t>(length), 4);
    out.Write(item.name.GetData(), static_cast<size_t>(length));
    // Cast through uint16_t so a negative family is written as its two low bytes, e.g. -1 as FF
    // FF.
    WriteLE(out, static_cast<uint16_t>(item.family), 2);
    WriteLE(out, static_cast<uint16_t>(item.ord), 2);
    WriteLE(out, FloatBits(item.value), 4);
  }
  // The result is Commit's: per the save rule, until it succeeds the old file stays in place.
  return out.Commit() ? 1 : 0;
}
