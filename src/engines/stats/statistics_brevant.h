// The daemon's statistics for today: the day's counters, their file
// "<application directory>/db/DAY_YYYY-MM-DD.stc" (local date), and the
// change of day, when the closing day's file is written a last time and the
// counters start again empty.
#pragma once

#include "base/str.h"
#include "engines/stats/statistics_day.h"

class CStatitiche_Brevant {
public:
  // The counter carried over from one day to the next.
  static constexpr const char* kRestartCounter = "f1n_restart_service";
  // A save within this many seconds after midnight still stamps the closing
  // day's file inside that day.
  static constexpr time_t kClosingStampBack = 600;

  explicit CStatitiche_Brevant(CStatitiche_Day::Clock clock = nullptr);
  // Saves once more.
  ~CStatitiche_Brevant();
  CStatitiche_Brevant(const CStatitiche_Brevant&) = delete;
  CStatitiche_Brevant& operator=(const CStatitiche_Brevant&) = delete;

  // Takes path as the application directory and loads today's file; a file
  // that cannot be read starts the day with no counters.
  void SetPathDB(const char* path);
  // Saves today's counters and, when the day has changed since the last
  // look, writes them to the closing day's file and starts the new day with
  // only the restart counter. Nothing before SetPathDB. False when the file
  // could not be written (it keeps its old content).
  bool SaveAll();
  // The local date of now as "YYYY-MM-DD.stc".
  void GetName(String& nome);
  // True when today's name differs from the remembered one, which becomes
  // today's.
  bool IsRotate();
  // The file of the day named name ("YYYY-MM-DD.stc").
  String DayPath(const char* name) const;

  CStatitiche_Day m_day;

private:
  String m_sAppPath;
  String m_time_rotate;
};
