/*
 * Encodes and decodes the store file: the header and record writers go through CSaveFile, and
 * Reader walks a CKFile from its first byte. A caller reads the header, then calls ReadRecord
 * until it returns false, then uses AtEnd and Problem to tell a clean end from damage. Each record
 * read points into the reader's two fixed buffers until the next read. Integers are packed byte by
 * byte, so the layout does not depend on the host's byte order.
 */
#include "base/db_ram_file.h"

#include <algorithm>
#include <cstring>

#include "base/kfile.h"
#include "base/savefile.h"

namespace db_ram_file {

namespace {
constexpr char kMagicOlder[] = "DBK1.0";
constexpr char kMagicCurrent[] = "DBK2.0";
}  // namespace

// Either magic is accepted on reading, while WriteHeader only ever writes the current one.
int MagicType(const unsigned char* bytes) {
  if (std::memcmp(bytes, kMagicCurrent, kMagicSize) == 0) return 2;
  if (std::memcmp(bytes, kMagicOlder, kMagicSize) == 0) return 1;
  return 0;
}

// Assembled from unsigned bytes and only then cast, so the bytes FF FF FF FF give -1.
int32_t GetInt32(const unsigned char* bytes) {
  const uint32_t value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return static_cast<int32_t>(value);
}

void PutInt32(unsigned char* bytes, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  bytes[0] = static_cast<unsigned char>(v);
  bytes[1] = static_cast<unsigned char>(v >> 8);
  bytes[2] = static_cast<unsigned char>(v >> 16);
  bytes[3] = static_cast<unsigned char>(v >> 24);
}

bool WriteHeader(CSaveFile& file, int32_t count) {
  unsigned char header[kHeaderSize];
  std::memcpy(header, kMagicCurrent, kMagicSize);
  PutInt32(header + kMagicSize, count);
  return file.Write(header, sizeof header);
}

bool WriteRecord(CSaveFile& file, int32_t datetime, const char* key, int key_length, const char* value,
                 int value_length) {
  unsigned char head[kRecordHeaderSize];
  PutInt32(head, datetime);
  PutInt32(head + 4, key_length);
  PutInt32(head + 8, value_length);
  return file.Write(head, sizeof head) && file.Write(key, static_cast<size_t>(key_length)) &&
         file.Write(value, static_cast<size_t>(value_length));
}

// The size is taken once, at construction, so AtEnd and PlausibleRecordCount measure against the
// file as it was when reading began.
Reader::Reader(CKFile& file) : m_file(file), m_file_size(file.GetLength()), m_problem("") {}

bool Reader::ReadExact(void* target, int size) {
  return m_file.Read(target, static_cast<unsigned int>(size)) == static_cast<unsigned int>(size);
}

bool Reader::ReadHeader(int32_t* count) {
  unsigned char header[kHeaderSize];
  // Always rereads from the file's first byte, whatever was read before.
  m_file.SeekToBegin();
  if (!ReadExact(header, kHeaderSize) || MagicType(header) == 0) return false;
  *count = GetInt32(header + kMagicSize);
  return true;
}

bool Reader::ReadRecord(RecordData* record) {
  unsigned char head[kRecordHeaderSize];
  if (!ReadExact(head, kRecordHeaderSize)) {
    m_problem = "file ends inside a record";
    return false;
  }
  const int32_t key_length = GetInt32(head + 4);
  const int32_t value_length = GetInt32(head + 8);
  // The lengths are bounded before the memsets and reads, so the buffers of kMaxField + 1 bytes
  // always hold the field and its NUL.
  if (key_length < 1 || key_length > kMaxField || value_length < 1 || value_length > kMaxField) {
    m_problem = "record with a bad key or value length";
    return false;
  }
  // Zero-filled, so a key read short of a NUL still ends where it should.
  std::memset(m_key, 0, static_cast<size_t>(key_length) + 1);
  std::memset(m_value, 0, static_cast<size_t>(value_length) + 1);
  if (!ReadExact(m_key, key_length) || !ReadExact(m_value, value_length)) {
    m_problem = "file ends inside a record";
    return false;
  }
  record->datetime = GetInt32(head);
  record->key = m_key;
  record->key_length = key_length;
  record->value = m_value;
  record->value_length = value_length;
  return true;
}

bool Reader::AtEnd() const { return m_file.GetPosition() >= m_file_size; }

int Reader::PlausibleRecordCount(int32_t count) const {
  // Example: a 38-byte file leaves 28 bytes after the 10-byte header, room for 2 records of 14
  // bytes, so a count of 1000 gives 2 and a count of -5 gives 0.
  const unsigned long room = m_file_size > kHeaderSize ? (m_file_size - kHeaderSize) / kMinRecordSize : 0;
  return static_cast<int>(std::min<unsigned long>(static_cast<unsigned long>(std::max(count, 0)), room));
}

}  // namespace db_ram_file
