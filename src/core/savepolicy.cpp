#include "core/savepolicy.h"

#include <utility>

#include "base/db_ram.h"
#include "base/utility.h"
#include "core/countconn.h"

namespace {

constexpr const char kSource[] = "brevantcore";
constexpr const char kFunction[] = "CBrevantCore::SaveAll";

void LogSave(CLogSimple& log, int level, const char* message) {
  log.LogS(level, message, kSource, kFunction, "SYS", 0);
}

}  // namespace

CStoreSavePolicy::CStoreSavePolicy(Clock clock) : m_clock(std::move(clock)) {
  m_timetosave = Now() + kSaveEverySeconds;
}

int64_t CStoreSavePolicy::Now() const { return m_clock ? m_clock() : static_cast<int64_t>(GetTimeNow()); }

void CStoreSavePolicy::AddStore(Kind kind, CDB_RAM* store, const char* name) {
  if (store == nullptr) return;
  Entry entry;
  entry.store = store;
  entry.name = name != nullptr ? name : "";
  (kind == Kind::Hygiene ? m_hygiene : m_full).push_back(std::move(entry));
}

void CStoreSavePolicy::AddStep(Kind kind, std::function<void()> step) {
  if (!step) return;
  Entry entry;
  entry.step = std::move(step);
  (kind == Kind::Hygiene ? m_hygiene : m_full).push_back(std::move(entry));
}

void CStoreSavePolicy::SetConnectionIdSource(std::function<int()> current_id) {
  m_current_id = std::move(current_id);
}

CStoreSavePolicy::Outcome CStoreSavePolicy::SaveAll(bool force, bool workers_may_touch_stores, CLogSimple& log) {
  const int64_t now = Now();
  if (!force && now <= m_timetosave) return Outcome::NotDue;
  ++m_count_save_forze;
  if (!force && m_count_save_forze <= kMaxPostponed && workers_may_touch_stores) return Outcome::Postponed;

  m_count_save_forze = 1;
  m_timetosave = now + kSaveEverySeconds;
  ++m_count_savedb;
  LogSave(log, 3, "Start Automatic Save");
  if (m_current_id && !WriteAntispamIdConnToDisk(m_current_id())) {
    LogSave(log, 1, "Error saving the connection counter countconn.dat");
  }

  if (m_count_savedb <= kFullSaveEvery && !force) {
    Run(m_hygiene, Kind::Hygiene, log);
    LogSave(log, 3, "Hygiene DB O.K.");
    LogSave(log, 3, "End Automatic Save");
    return Outcome::Hygiene;
  }
  m_count_savedb = 1;
  Run(m_full, Kind::Full, log);
  LogSave(log, 3, "Save DB O.K");
  LogSave(log, 3, "End Automatic Save");
  return Outcome::Full;
}

void CStoreSavePolicy::Run(const std::vector<Entry>& entries, Kind kind, CLogSimple& log) {
  for (const Entry& entry : entries) {
    if (entry.step) {
      entry.step();
      continue;
    }
    // A hygiene pass writes a store only when records expired, and reports 0
    // both for "nothing to purge" and for a failed write: only a full save
    // can tell a failure apart.
    if (kind == Kind::Hygiene) {
      entry.store->SanitaryAndSave();
    } else if (!entry.store->Save()) {
      String message;
      message.Format("Error saving the store %s", entry.name.GetData());
      LogSave(log, 1, message.GetData());
    }
  }
}
