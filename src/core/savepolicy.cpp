/*
 * Decides when the registered stores and steps reach the disk, and runs them. SaveAll compares the
 * clock with m_timetosave, counts postponed attempts in m_count_save_forze and picks hygiene or
 * full by m_count_savedb. Run then walks the matching list in registration order and gathers the
 * names of the entries that failed. AddStore and both AddStep forms only append to one of the two
 * lists, so an entry takes part only in the saves after it was registered.
 */
#include "core/savepolicy.h"

#include <utility>

#include "base/db_ram.h"
#include "base/operatornotice.h"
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
  Add(kind, std::move(entry));
}

void CStoreSavePolicy::AddStep(Kind kind, std::function<void()> step) {
  if (!step) return;
  // A step that cannot fail reports success, so it is never named as unsaved.
  AddStep(kind, "", [step = std::move(step)] {
    step();
    return true;
  });
}

void CStoreSavePolicy::AddStep(Kind kind, const char* name, std::function<bool()> step) {
  if (!step) return;
  Entry entry;
  entry.name = name != nullptr ? name : "";
  entry.step = std::move(step);
  Add(kind, std::move(entry));
}

void CStoreSavePolicy::Add(Kind kind, Entry entry) {
  (kind == Kind::Hygiene ? m_hygiene : m_full).push_back(std::move(entry));
}

void CStoreSavePolicy::SetConnectionIdSource(std::function<int()> current_id) { m_current_id = std::move(current_id); }

CStoreSavePolicy::Outcome CStoreSavePolicy::SaveAll(bool force, bool workers_may_touch_stores, CLogSimple& log) {
  const int64_t now = Now();
  if (!force && now <= m_timetosave) return Outcome::NotDue;
  ++m_count_save_forze;
  // A postponed attempt leaves m_timetosave as it is, so the next call is due again. The counter
  // goes from 2 to 999 over 998 postponed attempts, and the next attempt saves even with busy
  // workers.
  if (!force && m_count_save_forze <= kMaxPostponed && workers_may_touch_stores) return Outcome::Postponed;

  m_count_save_forze = 1;
  m_timetosave = now + kSaveEverySeconds;
  ++m_count_savedb;
  LogSave(log, 3, "Start Automatic Save");
  if (m_current_id && !WriteAntispamIdConnToDisk(m_current_id())) {
    LogSave(log, 1, "Error saving the connection counter countconn.dat");
  }

  // The counter starts at 1, so saves that bring it to 2 through 10 are the nine hygiene saves.
  // The one that brings it to 11 is full and sets it back to 1; a forced save is full and restarts
  // the cycle too.
  const bool hygiene = m_count_savedb <= kFullSaveEvery && !force;
  if (!hygiene) m_count_savedb = 1;
  m_unsaved = Run(hygiene ? m_hygiene : m_full, hygiene ? Kind::Hygiene : Kind::Full);
  if (m_unsaved.IsEmpty()) {
    LogSave(log, 3, hygiene ? "Hygiene DB O.K." : "Save DB O.K");
  } else {
    String message;
    message.Format("Error saving the stores: %s", m_unsaved.GetData());
    LogSave(log, 1, message.GetData());
    OperatorNotice("%s", message.GetData());
  }
  LogSave(log, 3, "End Automatic Save");
  return hygiene ? Outcome::Hygiene : Outcome::Full;
}

String CStoreSavePolicy::Run(const std::vector<Entry>& entries, Kind kind) {
  String unsaved;
  for (const Entry& entry : entries) {
    bool saved = true;
    if (entry.step) {
      saved = entry.step();
    } else if (kind == Kind::Hygiene) {
      // Written only when records expired.
      saved = entry.store->MarkExpired() == 0 || entry.store->Save();
    } else {
      saved = entry.store->Save();
    }
    if (saved) continue;
    if (!unsaved.IsEmpty()) unsaved += ", ";
    unsaved += entry.name.GetData();
  }
  return unsaved;
}
