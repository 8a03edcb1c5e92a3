/*
 * Ties the daemon's current day of counters to a dated file under the application's db folder.
 * SetPathDB must come first: it records the folder and loads today's file. Each SaveAll then
 * writes the counters there and, once the local date has changed, closes that day and starts an
 * empty one that keeps only the restart counter.
 */
#include "engines/stats/statistics_brevant.h"

CStatitiche_Brevant::CStatitiche_Brevant(CStatitiche_Day::Clock clock) : m_day(std::move(clock)) {}

// With no application folder set, SaveAll returns at once, so nothing is written.
CStatitiche_Brevant::~CStatitiche_Brevant() { SaveAll(); }

void CStatitiche_Brevant::GetName(String& nome) {
  const time_t now = m_day.Now();
  struct tm local {};
  localtime_r(&now, &local);
  nome.Format("%04d-%02d-%02d.stc", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

bool CStatitiche_Brevant::IsRotate() {
  String today;
  GetName(today);
  // The remembered name is replaced even when unchanged, so only the first call after midnight
  // reports a change.
  const bool changed = today != m_time_rotate;
  m_time_rotate = today;
  return changed;
}

String CStatitiche_Brevant::DayPath(const char* name) const {
  String path(m_sAppPath);
  path += "/db/DAY_";
  path += name;
  while (path.Find("//") >= 0) path.Replace("//", "/");
  return path;
}

void CStatitiche_Brevant::SetPathDB(const char* path) {
  CSessionGuard hold(m_day);
  // The file to load is picked by the date at this moment, and that name becomes the remembered
  // day for later rotation checks.
  GetName(m_time_rotate);
  m_sAppPath = path;
  if (m_sAppPath.IsEmpty()) {
    m_day.Reset();
    return;
  }
  if (m_day.Load(DayPath(m_time_rotate.GetData()).GetData()) != 1) m_day.Reset();
}

bool CStatitiche_Brevant::SaveAll() {
  if (m_sAppPath.IsEmpty()) return true;
  float restarts = 0;
  bool saved = true;
  {
    CSessionGuard hold(m_day);
    // Taken before IsRotate, which overwrites m_time_rotate with the new day's name; the counters
    // still belong to the day named here.
    const String current(m_time_rotate);
    const bool rotate = IsRotate();
    // On a change of day the stamp is pulled back kClosingStampBack seconds, e.g. a save at 00:04
    // is stamped 23:54 of the closing day.
    m_day.SetDate(rotate ? m_day.Now() - kClosingStampBack : m_day.Now());
    // A day without counters has nothing to write.
    saved = m_day.GetCount() == 0 || m_day.SaveAs(DayPath(current.GetData()).GetData()) == 1;
    if (!rotate) return saved;
    // Read before Reset empties the set, so the value survives into the new day.
    restarts = m_day.GetValueByName(kRestartCounter);
    m_day.Reset();
  }
  // Set after the guard is released; AddItem takes the lock itself.
  m_day.AddItem(kRestartCounter, 1, 0, restarts, STAT_SET);
  return saved;
}
