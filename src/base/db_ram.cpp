/*
 * Keeps keyed records in memory and in a file. Each loaded or inserted record is linked three
 * ways: in its bucket of m_db2, keyed by the key's first byte; in m_indice2, by record number; and
 * in m_keys, by exact key. m_patterns holds key patterns compiled on demand. Public methods take
 * the store's lock through TransactionGuard and call Unlocked helpers that expect it held, so one
 * hold can cover a combined step such as SanitaryAndSave. Delete and expiry only mark records.
 * PrepareForSave, run by each save, frees the marked records and renumbers the rest. Open must
 * bind a path before Load or Save reach the file.
 */
#include "base/db_ram.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "base/copy_aside.h"
#include "base/db_ram_file.h"
#include "base/kfile.h"
#include "base/savefile.h"
#include "base/utility.h"
#include "base/vx_array.h"

namespace {

// A record's bucket: the first byte of its key read as a signed byte, made
// positive, so 0x01 and 0xFF share bucket 1. An empty key counts as byte 0.
short BucketOf(const char* key) {
  // The cast gives -128..127, so buckets run from 0 to 128. 0x80 reads as -128 and lands in bucket
  // 128.
  const int first = static_cast<signed char>(key[0]);
  return static_cast<short>(first < 0 ? -first : first);
}

// Length of a text, but no further than limit + 1, so an oversized key is
// refused without walking all of it.
int BoundedLength(const char* text, int limit) {
  // strnlen stops at limit + 1 bytes. With a limit of 4, "abcdefg" gives 5, which the caller
  // treats as too long.
  return static_cast<int>(strnlen(text, static_cast<size_t>(limit) + 1));
}

// Case-insensitive match of text against pattern. String::eq keeps compiled
// patterns per thread, so one pattern serves a whole walk over the store.
bool MatchesNoCase(String& subject, const char* text, const char* pattern) {
  subject = text;
  return subject.eq(pattern, 1) == 1;
}

// Holds a store's lock for one public operation.
class TransactionGuard {
public:
  // Locks for the guard's whole scope, so an early return still releases the lock.
  explicit TransactionGuard(CDB_RAM& store) : m_store(store) { m_store.BiginTranstion(); }
  ~TransactionGuard() { m_store.EndTransation(); }
  TransactionGuard(const TransactionGuard&) = delete;
  TransactionGuard& operator=(const TransactionGuard&) = delete;

private:
  CDB_RAM& m_store;
};

}  // namespace

// ------------------------------------------------------------------ RECORD

void CDB_RAM::RECORD::VALUE(const void* data, int length) {
  // The copy is made before DESTROY, so data may point into this record's current value. The added
  // NUL lets the value be read as text. A null or empty input leaves the record with no value.
  char* copy = nullptr;
  if (data != nullptr && length >= 1) {
    copy = new char[static_cast<size_t>(length) + 1];
    std::memcpy(copy, data, static_cast<size_t>(length));
    copy[length] = '\0';
  }
  DESTROY();
  value = copy;
  len_value = copy ? length : 0;
}

void CDB_RAM::RECORD::DESTROY() {
  delete[] value;
  value = nullptr;
  len_value = 0;
}

// Record and key share one allocation, so a record must be released with Free, never with delete.
CDB_RAM::RECORD* CDB_RAM::RECORD::Create(const char* key, int length) {
  // The key text lives right behind the record, in the same allocation.
  void* memory = ::operator new(sizeof(RECORD) + static_cast<size_t>(length) + 1);
  RECORD* record = new (memory) RECORD;
  char* text = reinterpret_cast<char*>(record + 1);
  std::memcpy(text, key, static_cast<size_t>(length));
  text[length] = '\0';
  record->key.m_text = text;
  record->key.m_length = length;
  return record;
}

void CDB_RAM::RECORD::Free(RECORD* record) {
  // Runs the destructor by hand because the record was built with placement new on raw memory,
  // which is then returned with the matching operator delete.
  record->~RECORD();
  ::operator delete(record);
}

// ------------------------------------------------------------------ store

CDB_RAM::CDB_RAM(int reader_slots)
    : m_record(0),
      m_record_del(0),
      m_is_valid(false),
      m_type_db(0),
      m_value(0),
      m_smhdMy(0),
      m_sta_salvando(false),
      m_transation(reader_slots),
      m_clock(nullptr) {}

CDB_RAM::~CDB_RAM() { DestroyRecord(); }

// The session's waiting and taking happen in this order on each public operation.
void CDB_RAM::BiginTranstion() {
  WaitForTransation();
  m_transation.WaitForSession();
  m_transation.StartSession();
}

void CDB_RAM::EndTransation() { m_transation.EndSession(); }

// Refuses an empty name, an absolute path and any ".." segment, so the name stays under the
// application path. "a/../b" is refused; "..x" and "a/.b" pass.
bool CDB_RAM::IsSafeStoreName(const char* file_db) {
  if (file_db == nullptr || *file_db == '\0' || *file_db == '/') return false;
  for (const char* segment = file_db; segment != nullptr;) {
    const char* slash = std::strchr(segment, '/');
    const size_t size = slash ? static_cast<size_t>(slash - segment) : std::strlen(segment);
    if (size == 2 && segment[0] == '.' && segment[1] == '.') return false;
    segment = slash ? slash + 1 : nullptr;
  }
  return true;
}

int64_t CDB_RAM::Now() const { return m_clock ? m_clock() : GetTimeNow(); }

// ls 0 gives a time value * smhdMy seconds ahead of now; any other ls gives a time that far back.
int64_t CDB_RAM::GetTimeUNIX(int ls, int value, int smhdMy) const {
  // 64-bit product: a validity of decades must not wrap into the future.
  const int64_t span = static_cast<int64_t>(value) * smhdMy;
  return ls == 0 ? Now() + span : Now() - span;
}

void CDB_RAM::SetTimeOfValidityRecord(int value, int smhdMy) {
  TransactionGuard hold(*this);
  m_value = value;
  m_smhdMy = smhdMy;
}

// ------------------------------------------------------------------ file

bool CDB_RAM::Open(const char* file_db) {
  TransactionGuard hold(*this);
  return OpenUnlocked(file_db);
}

// The flags are cleared first, so a failed open leaves the store unusable and free of a stale
// path.
bool CDB_RAM::OpenUnlocked(const char* file_db) {
  m_is_valid = false;
  m_file_read = false;
  m_keep_file = false;
  if (!IsSafeStoreName(file_db)) {
    m_path = "";
    return false;
  }
  MakeAppPath(m_path, file_db);

  struct stat st;
  // Only a path that exists but is not a regular file is refused here; a missing one gets a fresh
  // file below.
  if (stat(m_path.GetData(), &st) == 0 && !S_ISREG(st.st_mode)) {
    SetDamagedFileAside("not a regular file", 0);
    return false;
  }
  if (FileSize(m_path.GetData()) >= 1) {
    CKFile file;
    if (!file.OpenAnyLength(m_path.GetData(), CKFile::modeRead | CKFile::typeBinary)) {
      SetDamagedFileAside("the file cannot be read", 0);
      return false;
    }
    unsigned char header[db_ram_file::kHeaderSize];
    const unsigned int got = file.Read(header, sizeof header);
    // A file too short for the magic, or with an unknown magic, is copied aside and the store
    // stays invalid.
    if (got < db_ram_file::kMagicSize || db_ram_file::MagicType(header) == 0) {
      SetDamagedFileAside("no store header", 0);
      return false;
    }
    m_is_valid = true;
    m_type_db = db_ram_file::MagicType(header);
    // Without the full header the count is taken as 0. A negative count or INT32_MAX is also
    // treated as no records.
    const int32_t count = got == sizeof header ? db_ram_file::GetInt32(header + db_ram_file::kMagicSize) : 0;
    m_record = (count < 0 || count == INT32_MAX) ? 0 : count;
    return true;
  }

  // Missing or empty: start a fresh file. A store whose file cannot be
  // created is still usable in memory; its next save reports the failure.
  CSaveFile file(m_path.GetData());
  // The commit result is ignored on purpose, as the comment above says.
  db_ram_file::WriteHeader(file, 0);
  file.Commit();
  m_record = 0;
  m_type_db = 2;
  m_is_valid = true;
  return true;
}

// When no copy could be made, m_keep_file stops later saves from writing over the damaged file.
bool CDB_RAM::SetDamagedFileAside(const char* problem, int kept) {
  if (!::SetDamagedFileAside(m_log, "record store", m_path.GetData(), problem, kept)) m_keep_file = true;
  return !m_keep_file;
}

void CDB_RAM::RequireLoadBeforeSave() {
  TransactionGuard hold(*this);
  m_save_needs_load = true;
}

void CDB_RAM::Unbind() {
  TransactionGuard hold(*this);
  m_is_valid = false;
  m_path = "";
}

void CDB_RAM::Close() {
  // The file is only ever open inside Open, Load and Save; taking the lock
  // lets a running one of those finish first.
  TransactionGuard hold(*this);
}

// Returns false on an empty file or one that cannot be read, and true even when only part of the
// records could be read.
bool CDB_RAM::Load() {
  TransactionGuard hold(*this);
  return LoadUnlocked();
}

bool CDB_RAM::LoadUnlocked() {
  if (!m_is_valid) return false;
  CKFile file;
  if (!file.OpenAnyLength(m_path.GetData(), CKFile::modeRead | CKFile::typeBinary)) {
    SetDamagedFileAside("the file cannot be read", 0);
    return false;
  }
  db_ram_file::Reader reader(file);
  int32_t count = 0;
  if (!reader.ReadHeader(&count)) {
    SetDamagedFileAside("the file ends inside its header", 0);
    // Even a file damaged in its header counts as read once its copy exists, so
    // RequireLoadBeforeSave no longer blocks a save.
    m_file_read = !m_keep_file;  // kept aside: a save may replace it
    return false;
  }
  m_file_read = true;
  // A count of 0 returns before any record in memory is destroyed; only a bad count or bytes after
  // the header are reported.
  if (count < 1) {
    if (count < 0 || count == INT32_MAX || !reader.AtEnd()) SetDamagedFileAside("bad record count", 0);
    return false;
  }

  // Replaces whatever is in memory; the old records are freed before the file's records are
  // linked.
  DestroyRecord();
  m_record_del = 0;
  m_keys.Reserve(reader.PlausibleRecordCount(count));
  // A local cache of m_db2 lookups, one slot for each possible bucket 0 to 128, so each record
  // costs no map search.
  Bucket* buckets[129] = {};
  db_ram_file::RecordData data;
  int loaded = 0;
  while (loaded < count && reader.ReadRecord(&data)) {
    // The key is a text: it ends at its first NUL byte.
    const int key_length = static_cast<int>(strnlen(data.key, static_cast<size_t>(data.key_length)));
    RECORD* record = RECORD::Create(data.key, key_length);
    record->datetime = data.datetime;
    record->VALUE(data.value, data.value_length);
    record->index = static_cast<unsigned int>(loaded);
    const short bucket_key = BucketOf(record->key.GetData());
    Bucket*& bucket = buckets[bucket_key];
    if (bucket == nullptr) {
      bucket = m_db2[bucket_key];
      if (bucket == nullptr) bucket = m_db2[bucket_key] = new Bucket;
    }
    AppendGrowing(*bucket, record);
    AppendGrowing(m_indice2, record);
    m_keys.Add(record);
    ++loaded;
  }
  // m_record counts the records actually read, not what the header claimed.
  m_record = loaded;
  String problem;
  if (loaded < count) {
    problem.Format("damaged file (%s), %d of %d records read", reader.Problem(), loaded, count);
  } else if (!reader.AtEnd()) {
    problem.Format("damaged file (bytes past its %d records)", count);
  }
  if (!problem.IsEmpty()) SetDamagedFileAside(problem.GetData(), loaded);
  return true;
}

bool CDB_RAM::Save() {
  TransactionGuard hold(*this);
  return SaveUnlocked();
}

bool CDB_RAM::SaveUnlocked() {
  // A save is refused while a required load has not read the file, or while a damaged file has no
  // copy aside.
  if ((m_save_needs_load && !m_file_read) || m_keep_file) return false;
  // Deleted and expired records are freed before the count and write, so the file holds only live
  // records.
  PrepareForSave();
  if (!m_is_valid) return false;

  // Records with a key or value the format cannot hold stay out of the file
  // and out of its count; they stay in memory, so the record numbers that
  // callers walk keep matching GetRecordCount().
  auto writable = [](const RECORD* r) {
    const int key_length = r->key.GetLength();
    return key_length >= 1 && key_length <= kMaxField && r->len_value >= 1 && r->len_value <= kMaxField;
  };
  int written = 0;
  // The header holds the record count before the records, so writable records are counted in a
  // first pass. The second pass must apply the same test to keep the two in step.
  for (auto it = m_db2.begin(); it != m_db2.end(); ++it) {
    const Bucket& bucket = *it->data;
    for (int i = 0; i < bucket.size(); ++i) written += writable(bucket[i]) ? 1 : 0;
  }

  CSaveFile file(m_path.GetData());
  bool ok = db_ram_file::WriteHeader(file, written);
  for (auto it = m_db2.begin(); ok && it != m_db2.end(); ++it) {
    const Bucket& bucket = *it->data;
    for (int i = 0; ok && i < bucket.size(); ++i) {
      const RECORD* r = bucket[i];
      if (!writable(r)) continue;
      ok = db_ram_file::WriteRecord(file, r->datetime, r->key.GetData(), r->key.GetLength(), r->value, r->len_value);
    }
  }
  // A failed write is never committed, so the old file stays in place.
  return ok && file.Commit();
}

int CDB_RAM::SanitaryAndSave() {
  TransactionGuard hold(*this);
  // Saves only when something expired; returns 1 for a successful save, else 0.
  if (MarkExpiredUnlocked() == 0) return 0;
  return SaveUnlocked() ? 1 : 0;
}

int CDB_RAM::MarkExpired() {
  TransactionGuard hold(*this);
  return MarkExpiredUnlocked();
}

int CDB_RAM::MarkExpiredUnlocked() {
  // With no validity set (both 0), records never expire.
  if (m_record == 0 || (m_value == 0 && m_smhdMy == 0)) return 0;
  // Records stamped at or before this limit expire. With value 2 and smhdMy 86400 the limit is now
  // minus 172800 seconds.
  const int64_t limit = GetTimeUNIX(1, m_value, m_smhdMy);
  int marked = 0;
  for (auto it = m_db2.begin(); it != m_db2.end(); ++it) {
    Bucket& bucket = *it->data;
    for (int i = 0; i < bucket.size(); ++i) {
      RECORD* r = bucket[i];
      if (!r->isdelete && r->datetime <= limit) {
        r->isdelete = true;
        ++marked;
        m_changes.fetch_add(1, std::memory_order_acq_rel);
      }
    }
  }
  return marked;
}

// ------------------------------------------------------------------ memory

// Both rebuilds raise m_sta_salvando, which holds off GetByIndexPtr callers
// that skipped the lock; the lock itself is what keeps them correct.
void CDB_RAM::PrepareForSave() {
  m_sta_salvando = true;
  m_indice2.clear();
  // Record numbers are given in bucket order, so they can change at each save; callers must not
  // keep them across one.
  unsigned int number = 0;
  Vector<short> emptied;
  // One stable pass per bucket: kept records slide down over freed ones.
  for (auto it = m_db2.begin(); it != m_db2.end(); ++it) {
    Bucket& bucket = *it->data;
    int kept = 0;
    for (int i = 0; i < bucket.size(); ++i) {
      RECORD* r = bucket[i];
      if (r->isdelete) {
        FreeRecord(r);
        continue;
      }
      r->index = number++;
      bucket[kept] = r;
      AppendGrowing(m_indice2, r);
      ++kept;
    }
    bucket.resize(kept);
    if (kept == 0) {
      // Empty buckets are removed after the walk, so the map is not altered while its iterator is
      // in use.
      emptied.append(it->key);
    } else {
      bucket.FreeExtra();
    }
  }
  for (int i = 0; i < emptied.size(); ++i) {
    auto it = m_db2.find(emptied[i]);
    delete it->data;
    m_db2.remove(emptied[i]);
  }
  m_record = static_cast<int>(number);
  m_record_del = 0;
  m_sta_salvando = false;
}

void CDB_RAM::DestroyRecord() {
  m_sta_salvando = true;
  // Bumped so patterns compiled for the old records are seen as stale.
  m_changes.fetch_add(1, std::memory_order_acq_rel);
  // The key and pattern indexes are cleared before the records are freed, so neither keeps a
  // pointer to freed memory.
  m_keys.Clear();
  m_patterns.Clear();
  for (auto it = m_db2.begin(); it != m_db2.end(); ++it) {
    Bucket* bucket = it->data;
    for (int i = 0; i < bucket->size(); ++i) RECORD::Free((*bucket)[i]);
    delete bucket;
  }
  m_db2.clear();
  m_indice2.clear();
  m_indice2.FreeMemory();
  m_sta_salvando = false;
}

void CDB_RAM::Reset() {
  TransactionGuard hold(*this);
  DestroyRecord();
  m_record = 0;
  m_record_del = 0;
}

void CDB_RAM::AddRecord(RECORD* record) {
  const short bucket_key = BucketOf(record->key.GetData());
  Bucket*& bucket = m_db2[bucket_key];
  if (bucket == nullptr) bucket = new Bucket;
  // The new record's number is the next free slot in m_indice2, so m_record stays equal to that
  // table's size.
  record->index = static_cast<unsigned int>(m_indice2.size());
  AppendGrowing(*bucket, record);
  AppendGrowing(m_indice2, record);
  m_keys.Add(record);
  m_record = m_indice2.size();
  m_changes.fetch_add(1, std::memory_order_acq_rel);
}

// Unlinks a record from the indexes and frees it; its bucket and number
// slots are the caller's to drop.
void CDB_RAM::FreeRecord(RECORD* record) {
  m_keys.Remove(record);
  m_patterns.Forget(record);
  RECORD::Free(record);
}

// ------------------------------------------------------------------ records

CDB_RAM::RECORD* CDB_RAM::FindExact(const char* key) const { return m_keys.FirstLive(key); }

// Returns 1 on success, -1 on refusal. force 0 refuses a key that already has a live record; any
// other force adds a second record with the same key.
int CDB_RAM::Insert(const char* key, const void* value, int len_value, int force) {
  if (key == nullptr || *key == '\0' || value == nullptr || len_value > kMaxField) return -1;
  const int key_length = BoundedLength(key, kMaxField);
  if (key_length > kMaxField) return -1;
  TransactionGuard hold(*this);
  if (force == 0 && FindExact(key) != nullptr) return -1;
  RECORD* record = RECORD::Create(key, key_length);
  record->VALUE(value, len_value);
  // The timestamp is stored as 32 bits; it is what MarkExpired compares.
  record->datetime = static_cast<int32_t>(Now());
  AddRecord(record);
  return 1;
}

// Returns the record's number, or -1. A force other than 0 keeps the old timestamp, so the update
// does not extend the record's validity.
int CDB_RAM::Update(const char* key, const void* value, int len_value, int force) {
  if (key == nullptr || value == nullptr || len_value > kMaxField) return -1;
  if (BoundedLength(key, kMaxField) > kMaxField) return -1;
  TransactionGuard hold(*this);
  RECORD* record = FindExact(key);
  if (record == nullptr) return -1;
  record->VALUE(value, len_value);
  m_changes.fetch_add(1, std::memory_order_acq_rel);
  if (force == 0) record->datetime = static_cast<int32_t>(Now());
  return static_cast<int>(record->index);
}

// Only marks the record; it keeps its number and memory until the next PrepareForSave.
int CDB_RAM::Delete(const char* key) {
  if (key == nullptr) return -1;
  TransactionGuard hold(*this);
  RECORD* record = FindExact(key);
  if (record == nullptr) return -1;
  record->isdelete = true;
  ++m_record_del;
  m_changes.fetch_add(1, std::memory_order_acq_rel);
  return 1;
}

// With reg 1, an exact miss falls back to treating each stored key as a pattern.
int CDB_RAM::Find(const char* key, int reg) {
  if (key == nullptr) return -1;
  ReadHold hold(*this);
  const RECORD* record = FindExact(key);
  if (record != nullptr) return static_cast<int>(record->index);
  return reg == 1 ? FindByPattern(key) : -1;
}

// Runs under the store's lock, read or written: the records cannot change,
// only other readers may be compiling too.
void CDB_RAM::CompilePatterns() {
  // Each change to the records bumps the counter, so equal counts mean the compiled patterns are
  // current. The second check under m_patterns_lock lets only one reader compile.
  const uint64_t changes = GetChangeCount();
  if (m_patterns_for.load(std::memory_order_acquire) == changes) return;
  std::lock_guard<std::mutex> hold(m_patterns_lock);
  if (m_patterns_for.load(std::memory_order_relaxed) == changes) return;
  for (auto it = m_db2.begin(); it != m_db2.end(); ++it) {
    const Bucket& bucket = *it->data;
    for (int i = 0; i < bucket.size(); ++i) {
      if (!bucket[i]->isdelete) m_patterns.Compile(bucket[i], bucket[i]->key.GetData());
    }
  }
  m_patterns_for.store(changes, std::memory_order_release);
}

// Returns the number of the first matching record in bucket order, or -1.
int CDB_RAM::FindByPattern(const char* key) {
  // Every stored key is a pattern of its own, matched against the text.
  CompilePatterns();
  const size_t length = std::strlen(key);
  for (auto it = m_db2.begin(); it != m_db2.end(); ++it) {
    const Bucket& bucket = *it->data;
    for (int i = 0; i < bucket.size(); ++i) {
      const RECORD* r = bucket[i];
      if (r->isdelete) continue;
      if (m_patterns.Matches(r, r->key.GetData(), key, length)) return static_cast<int>(r->index);
    }
  }
  return -1;
}

CDB_RAM::RECORD* CDB_RAM::GetByIndexPtr(int index) {
  while (m_sta_salvando) usleep(100000);
  if (index < 0 || index >= m_indice2.size()) return nullptr;
  return m_indice2[index];
}

// An empty value is refused here; the result is 1 or 0 rather than a record number.
int CDB_RAM::VXInsert(const char* key, const char* value, int force) {
  if (key == nullptr || value == nullptr || *value == '\0') return 0;
  return Insert(key, value, static_cast<int>(std::strlen(value)), force) != -1 ? 1 : 0;
}

int CDB_RAM::VXUpdate(const char* key, const char* value, int force) {
  if (key == nullptr || value == nullptr || *value == '\0') return 0;
  return Update(key, value, static_cast<int>(std::strlen(value)), force) != -1 ? 1 : 0;
}

// ------------------------------------------------------------------ query

int CDB_RAM::Query(const char* search, VX_Array* array, int like, int where) {
  // Returns 1 whenever array is given, even when nothing matched.
  if (array == nullptr) return 0;
  TransactionGuard hold(*this);
  array->Reset();
  const bool has_search = search != nullptr && *search != '\0';
  // With like 0, where 0 lists every live record with exactly that key, where 1 lists those whose
  // value equals it, and any other where lists nothing.
  if (has_search && like == 0) {
    if (where == 0) {
      m_keys.ForEachWithKey(search, [array](RECORD* r) {
        if (!r->isdelete) array->AddValueS(r->key.GetData(), r->value);
        return true;
      });
    } else if (where == 1) {
      QueryExactValue(search, array);
    }
  } else if (has_search && like == 1) {
    QueryPattern(search, array, where);
  } else {
    // Reached with no search text, or with a like other than 0 or 1: every live record is listed.
    for (auto it = m_db2.begin(); it != m_db2.end(); ++it) {
      const Bucket& bucket = *it->data;
      for (int i = 0; i < bucket.size(); ++i) {
        if (!bucket[i]->isdelete) array->AddValueS(bucket[i]->key.GetData(), bucket[i]->value);
      }
    }
  }
  return 1;
}

void CDB_RAM::QueryExactValue(const char* search, VX_Array* array) {
  // A value can be anything, whatever its key: every bucket is searched.
  const size_t size = std::strlen(search);
  for (auto it = m_db2.begin(); it != m_db2.end(); ++it) {
    const Bucket& bucket = *it->data;
    for (int i = 0; i < bucket.size(); ++i) {
      const RECORD* r = bucket[i];
      // Lengths must match exactly, so a stored value that merely starts with the search text is
      // not a hit.
      if (r->isdelete || r->value == nullptr || static_cast<size_t>(r->len_value) != size) continue;
      if (std::memcmp(r->value, search, size) == 0) array->AddValueS(r->key.GetData(), r->value);
    }
  }
}

void CDB_RAM::QueryPattern(const char* search, VX_Array* array, int where) {
  // where 0 matches the pattern against keys, where 1 against values; records without a value
  // never match a value search.
  if (where != 0 && where != 1) return;
  String subject;
  for (auto it = m_db2.begin(); it != m_db2.end(); ++it) {
    const Bucket& bucket = *it->data;
    for (int i = 0; i < bucket.size(); ++i) {
      const RECORD* r = bucket[i];
      if (r->isdelete) continue;
      const bool hit = where == 0 ? MatchesNoCase(subject, r->key.GetData(), search)
                                  : (r->len_value >= 1 && MatchesNoCase(subject, r->value, search));
      if (hit) array->AddValueS(r->key.GetData(), r->value);
    }
  }
}
