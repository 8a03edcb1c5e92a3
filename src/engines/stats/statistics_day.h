// One day's statistics: named 32-bit float counters, each with a family and
// an ordering number for displays, kept in the order they were first counted
// and saved as one ".stc" file.
//
// File layout, little-endian: date (u32, seconds since 1970), record count
// (u32), then per record: name length L (u32, 1 to 32768), the name's L
// bytes, family (i16), ord (i16), value (32-bit float).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

#include "base/criticalsession.h"
#include "base/logsimple.h"
#include "base/map.h"
#include "base/str.h"
#include "base/win_compatible.h"

class VX_Array;

struct ITEMS_STAT {
  String name;
  int16_t family = 0;
  int16_t ord = 0;
  float value = 0;
};

template <>
struct is_carray_relocatable<ITEMS_STAT> : is_carray_relocatable<String> {};

// The update operations of AddItem.
enum StatOperation {
  STAT_INCREMENT = 1,
  STAT_DECREMENT = 2,
  STAT_SET = 3,
  STAT_ADD = 4,
  STAT_SUBTRACT = 5,
  STAT_MAX = 6,
  STAT_MIN = 7,
};

class CStatitiche_Day : public CCriticalSession {
public:
  // Seconds since 1970; the system clock unless a test sets another.
  using Clock = std::function<time_t()>;
  static constexpr uint32_t kMaxNameLength = 32768;

  explicit CStatitiche_Day(Clock clock = nullptr);
  virtual ~CStatitiche_Day() = default;

  // A null or empty name, or one longer than kMaxNameLength, does nothing
  // (it could not be read back). An absent counter is created from 0;
  // either way it takes family and ord and the operation is applied.
  void AddItem(const char* name_key, int family = 0, int ord = 0, float value = 0, int oper_enum = STAT_SET);
  // 0 when absent. No lock of its own.
  float GetValueByName(const char* name_key);
  // Position of the first counter of exactly that name, -1 when absent. No
  // lock of its own.
  int FindItem(const char* name_key);
  // Removes every counter. No lock of its own.
  void Reset();

  // Remembers filename and reads it (null: 0 and nothing changes). 1 when
  // counters were read. A file that cannot be opened keeps the counters; a
  // damaged or cut-short file, or a count of 0, leaves them empty. A file
  // that exists but is not read whole is first copied aside and told (see
  // SetDamagedFileAside in base/copy_aside.h); when no copy can be made, no
  // save replaces it.
  int Load(const char* filename);
  // Writes the set to the file of the last Load through the save rule: 1
  // once the file is durably replaced; 0 without a file name, with no
  // counters (the old file stays) or when the save failed (the old file
  // stays).
  int Save();
  // The same into path, for the daemon's day files.
  int SaveAs(const char* path);

  // Empties arr and lists every named counter as name -> "%.3f|%d" (value,
  // family).
  void PololateArray(VX_Array* arr);

  int GetCount() const { return m_db_stat.GetSize(); }
  const ITEMS_STAT& GetItem(int i) const { return m_db_stat.GetAt(i); }
  time_t GetDate() const { return m_date; }
  void SetDate(time_t date) { m_date = date; }
  const String& GetFileName() const { return m_file_name; }
  time_t Now() const { return m_clock(); }
  // Notes about damaged files met by Load; the owner drains them into the log.
  CLogSimple* GetLog() { return &m_log; }

private:
  int ReadFile(const char* filename);
  // Empties the counters after a damaged file, stamping the set with now,
  // and sets the file aside.
  int Discard(const char* problem);
  void SetDamagedFileAside(const char* problem);
  void Append(ITEMS_STAT& item);

  CArray<ITEMS_STAT, const ITEMS_STAT&> m_db_stat;
  // Name -> position of its first counter, so counting does not search the
  // array: a day can hold thousands of per-address names.
  Map<String, int> m_index;
  time_t m_date = 0;
  String m_file_name;
  String m_kept_file;  // damaged, without a copy: never saved over
  CLogSimple m_log;
  Clock m_clock;
};
