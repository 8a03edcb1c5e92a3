// CDB_RAM: the system's small database. An in-memory table of key/value
// records stamped with the time they were written, kept in one file per store
// under the application directory and rewritten whole on every save.
//
// Records are grouped in buckets by the first byte of their key; each record
// also has a record number (its position in a flat index) through which
// callers walk the store. Deletion only marks a record; marked records vanish
// at the next save, which also renumbers the rest.
//
// Every public operation takes the store's lock; Find only reads, so lookups
// run side by side while every change waits for them and excludes them.
// Callers that walk the store by record number, or keep a record pointer,
// hold BiginTranstion() ... EndTransation() (or a ReadHold when they only
// read) around that work and skip records marked deleted.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "base/db_ram_index.h"
#include "base/db_ram_patterns.h"
#include "base/logsimple.h"
#include "base/map.h"
#include "base/shared_session.h"
#include "base/str.h"
#include "base/vector.h"

class VX_Array;

class CDB_RAM {
public:
  // A record's key: a text without NUL bytes, kept in the record's own
  // allocation.
  class RecordKey {
  public:
    const char* GetData() const { return m_text; }
    int GetLength() const { return m_length; }
    int size() const { return m_length; }
    int operator==(const char* s) const { return s != nullptr && std::strcmp(m_text, s) == 0; }
    int operator==(const String& s) const { return *this == s.GetData(); }

  private:
    friend class CDB_RAM;
    template <class>
    friend class RecordKeyIndex;

    char* m_text = nullptr;
    int m_length = 0;
    uint32_t m_hash = 0;  // set by the key index
  };

  struct RECORD {
    RECORD(const RECORD&) = delete;
    RECORD& operator=(const RECORD&) = delete;

    // Replaces the value by a copy of length bytes plus a NUL; no value when
    // data is null or length is below 1. data may point into the old value.
    void VALUE(const void* data, int length);
    void DESTROY();

    int32_t datetime = 0;    // seconds since 1970 of insertion or stamping update
    int len_value = 0;       // 0 without value
    char* value = nullptr;   // len_value bytes and a NUL, or null
    unsigned int index = 0;  // the record number
    bool isdelete = false;   // marked; gone at the next save
    RecordKey key;

  private:
    friend class CDB_RAM;
    template <class>
    friend class RecordKeyIndex;

    RECORD() = default;
    ~RECORD() { DESTROY(); }
    // A record holding a copy of the first length bytes of key.
    static RECORD* Create(const char* key, int length);
    static void Free(RECORD* record);

    RECORD* next_same = nullptr;  // the next record with the same key
  };

  // Longest key and value the store and its file accept, in bytes.
  static constexpr int kMaxField = 32768;

  // Source of the current time in seconds since 1970 (tests inject one).
  using Clock = int64_t (*)();

  // reader_slots: see CSharedSession; more for a store on every lookup's path.
  explicit CDB_RAM(int reader_slots = 1);
  ~CDB_RAM();
  CDB_RAM(const CDB_RAM&) = delete;
  CDB_RAM& operator=(const CDB_RAM&) = delete;

  // Binds the store to file_db under the application directory and checks
  // (or creates) its header; reads no record. Names that are absolute or
  // hold a ".." segment are refused.
  //
  // A file that Open or Load cannot take whole (not a regular file,
  // unreadable, a bad header or count, a damaged record, bytes past the
  // records) is copied aside first (see SetDamagedFileAside in
  // base/copy_aside.h) and told at level 0 in the store's log and to the
  // operator; Load keeps the intact records before the damage. A file
  // without a store header leaves the store not valid, as before. When no
  // copy can be made, every later save fails, so the file is never replaced.
  bool Open(const char* file_db);
  bool Load();
  bool Save();
  int SanitaryAndSave();
  // Marks the records past their validity (as SanitaryAndSave does) without
  // saving; the number marked.
  int MarkExpired();
  void Close();
  void Reset();
  // Opt-in for a store whose file must never be replaced by the records met
  // in memory alone: every save fails until a Load has read the file.
  void RequireLoadBeforeSave();
  // Forgets the file: the records stay, every later save fails.
  void Unbind();

  int Insert(const char* key, const void* value, int len_value, int force);
  int Update(const char* key, const void* value, int len_value, int force);
  int Delete(const char* key);
  int Find(const char* key, int reg);
  // Record number index, marked or not; null out of range. Takes no lock.
  RECORD* GetByIndexPtr(int index);

  int VXInsert(const char* key, const char* value, int force);
  int VXUpdate(const char* key, const char* value, int force);
  int Query(const char* search, VX_Array* array, int like, int where);

  void SetTimeOfValidityRecord(int value, int smhdMy);
  int GetVauleTime() const { return m_value; }
  int GetVaule_smhdMy() const { return m_smhdMy; }
  // Now plus (ls 0) or minus (ls not 0) value x smhdMy seconds.
  int64_t GetTimeUNIX(int ls, int value, int smhdMy) const;

  int GetRecordCount() const { return m_record; }
  int GetRealRecordCount() const { return m_record - m_record_del; }
  int GetTypeDB() const { return m_type_db; }
  // Raised by every change of the records' contents (insert, update, delete,
  // load, reset), so holders of a copy know when to refresh it.
  uint64_t GetChangeCount() const { return m_changes.load(std::memory_order_acquire); }

  void BiginTranstion();
  void EndTransation();
  void WaitForTransation() {}

  // Holds the store for reading: what Find and GetByIndexPtr return stays
  // valid, other readers may hold it too, changes wait. Inside it the holder
  // only reads (a change would wait for the hold itself).
  class ReadHold {
  public:
    explicit ReadHold(CDB_RAM& store) : m_guard(store.m_transation) {}

  private:
    CSessionReadGuard m_guard;
  };

  // Notes about damaged files met by Open and Load; the owner drains them
  // into the log.
  CLogSimple* GetLog() { return &m_log; }
  void SetClock(Clock clock) { m_clock = clock; }

  // True for a store name that stays under the application directory.
  static bool IsSafeStoreName(const char* file_db);

private:
  using Bucket = Vector<RECORD*>;

  bool OpenUnlocked(const char* file_db);
  bool LoadUnlocked();
  bool SaveUnlocked();
  int MarkExpiredUnlocked();
  void PrepareForSave();
  void DestroyRecord();
  RECORD* FindExact(const char* key) const;
  int FindByPattern(const char* key);
  void CompilePatterns();
  void AddRecord(RECORD* record);
  void FreeRecord(RECORD* record);
  void QueryExactValue(const char* search, VX_Array* array);
  void QueryPattern(const char* search, VX_Array* array, int where);
  int64_t Now() const;
  // Copies the damaged file aside and tells; false, and the file is kept
  // from every save, when no copy could be made.
  bool SetDamagedFileAside(const char* problem, int kept);

  String m_path;
  int m_record;
  int m_record_del;
  bool m_is_valid;
  int m_type_db;
  int m_value;
  int m_smhdMy;
  std::atomic<bool> m_sta_salvando;
  bool m_save_needs_load = false;
  bool m_file_read = false;
  bool m_keep_file = false;  // damaged and no copy of it could be made
  std::atomic<uint64_t> m_changes{0};
  Map<short, Bucket*> m_db2;
  Vector<RECORD*> m_indice2;  // record number -> record
  CSharedSession m_transation;

  // Key -> records in bucket order, so exact lookups do not scan a bucket.
  RecordKeyIndex<RECORD> m_keys;
  // Compiled for every live key before a pattern walk, so readers walking
  // together only read it. m_patterns_for is the change count it was
  // compiled for; m_patterns_lock orders the readers that compile.
  RecordPatterns m_patterns;
  std::mutex m_patterns_lock;
  std::atomic<uint64_t> m_patterns_for{UINT64_MAX};
  CLogSimple m_log;
  Clock m_clock;
};
