#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/logsimple.h"
#include "base/str.h"

class CDB_RAM;

// When the engines' record stores reach the disk. An attempt is due once a
// minute; it waits while SMTP workers could touch the stores, but no longer
// than 999 attempts. Nine saves out of ten are hygiene saves (each store
// purges its expired records and is written only when it lost some), the
// tenth and every forced save is a full save (every store written whole).
// Each save also writes the current connection id to "countconn.dat". A
// save that leaves stores unwritten names them in the log and to the
// operator (the log may be on the same full disk).
//
// The owner registers, in the order they are to run, what each kind of save
// does: a store (purged and saved when expired records went, or saved whole)
// or an engine's own step. Main thread only.
class CStoreSavePolicy {
public:
  enum class Kind { Hygiene, Full };
  enum class Outcome { NotDue, Postponed, Hygiene, Full };
  using Clock = std::function<int64_t()>;  // seconds since 1970

  // The first unforced save is due 60 s after construction. Without a clock
  // the system time is used.
  explicit CStoreSavePolicy(Clock clock = nullptr);

  // name only appears in the log line of a save that left stores unwritten.
  void AddStore(Kind kind, CDB_RAM* store, const char* name);
  void AddStep(Kind kind, std::function<void()> step);
  // A step that writes a store itself: false when it could not, which is
  // reported under name.
  void AddStep(Kind kind, const char* name, std::function<bool()> step);
  // Reads the id to keep, under whatever lock guards it; unset, no id is
  // written.
  void SetConnectionIdSource(std::function<int()> current_id);

  // One save attempt. workers_may_touch_stores: some SMTP worker is busy or
  // not parked (pool) or exists at all (one worker per connection).
  Outcome SaveAll(bool force, bool workers_may_touch_stores, CLogSimple& log);

  // The stores the last save left unwritten, comma-separated; empty when it
  // wrote them all.
  const String& GetUnsaved() const { return m_unsaved; }
  int64_t GetTimeToSave() const { return m_timetosave; }
  int GetCountSaveDb() const { return m_count_savedb; }
  int GetCountSaveForze() const { return m_count_save_forze; }

  // Attempts an unforced save may be postponed by busy workers.
  static constexpr int kMaxPostponed = 999;
  static constexpr int kSaveEverySeconds = 60;
  // Saves from one full save to the next.
  static constexpr int kFullSaveEvery = 10;

private:
  struct Entry {
    CDB_RAM* store = nullptr;
    String name;
    std::function<bool()> step;
  };

  int64_t Now() const;
  void Add(Kind kind, Entry entry);
  // Runs every entry; the names of those not written, comma-separated
  // (empty when all were).
  static String Run(const std::vector<Entry>& entries, Kind kind);

  Clock m_clock;
  int64_t m_timetosave;
  int m_count_savedb = 1;
  int m_count_save_forze = 1;
  std::vector<Entry> m_hygiene;
  std::vector<Entry> m_full;
  std::function<int()> m_current_id;
  String m_unsaved;
};
