// The record store's file: a 6-byte magic ("DBK2.0" written, "DBK1.0" also
// read), a record count, then the records one after another. Each record is
// a time stamp, a key length and a value length, then the key bytes and the
// value bytes. Integers are 32-bit little-endian; lengths lie in 1..32768.
#pragma once

#include <cstdint>

class CKFile;
class CSaveFile;

namespace db_ram_file {

constexpr int kMagicSize = 6;
constexpr int kHeaderSize = kMagicSize + 4;
constexpr int kRecordHeaderSize = 12;
constexpr int kMaxField = 32768;
// The smallest record: its three integers and one byte each of key and value.
constexpr int kMinRecordSize = kRecordHeaderSize + 2;

// 1 for "DBK1.0", 2 for "DBK2.0", 0 for any other first six bytes.
int MagicType(const unsigned char* bytes);
int32_t GetInt32(const unsigned char* bytes);
void PutInt32(unsigned char* bytes, int32_t value);

// Each false once the file has failed.
bool WriteHeader(CSaveFile& file, int32_t count);
bool WriteRecord(CSaveFile& file, int32_t datetime, const char* key, int key_length, const char* value,
                 int value_length);

// One record as read; key and value point into the reader's buffers until
// the next read.
struct RecordData {
  int32_t datetime = 0;
  const char* key = nullptr;
  int key_length = 0;
  const char* value = nullptr;
  int value_length = 0;
};

// Reads a store file from the start, trusting nothing in it: every read is
// checked, lengths are bounded before use, and the first short read or bad
// length ends the records.
class Reader {
public:
  explicit Reader(CKFile& file);

  // False unless a known magic and a whole count were read.
  bool ReadHeader(int32_t* count);
  // False at the end of the file or at the first damaged record; Problem()
  // then says why.
  bool ReadRecord(RecordData* record);
  const char* Problem() const { return m_problem; }
  // True once every byte of the file has been read.
  bool AtEnd() const;

  // A count no larger than the records the file can hold, for reserving room.
  int PlausibleRecordCount(int32_t count) const;

private:
  bool ReadExact(void* target, int size);

  CKFile& m_file;
  unsigned long m_file_size;
  const char* m_problem;
  char m_key[kMaxField + 1];
  char m_value[kMaxField + 1];
};

}  // namespace db_ram_file
