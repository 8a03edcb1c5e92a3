#pragma once

#include <ctime>

#include "base/str.h"
#include "servers/cron/cron_clock.h"

class CCronThread;

// One crontab line: five time fields and the name of a cron script, plus the
// signature by which administration scripts name the job.
//
// Belongs to the scheduler's job list and is used under its lock.
class CCronJob {
public:
  // The line and the signature (null: none) as given; the time is read from
  // clock (the system clock when null).
  CCronJob(const char* jobcmd, const char* signature, const CCronClock* clock = nullptr);
  ~CCronJob() = default;
  CCronJob(const CCronJob&) = delete;
  CCronJob& operator=(const CCronJob&) = delete;

  // Whether the job is due at the current local minute; keeps the script
  // name of the line for GetScriptName.
  bool CalcolateJob();

  // Whether one time field matches value. Forms, in this order: "*"; a
  // step "*/S" at the end of the field (low, low + S, ... up to high; a
  // step below 1 counts as 1); a number; a comma list (not starting with a
  // comma), read piece by piece up to an empty piece; a range "A-B" whose
  // start counts as 0 from wrap upward. Numbers too large saturate.
  static bool Macro(const String& field, int low, int high, int wrap, int value);

  const char* GetJob() const { return Text(m_jobcmd); }
  const char* GetSignature() const { return Text(m_signature); }
  const char* GetScriptName() const { return Text(m_script_name); }
  void RefreshTime();

  CCronThread* m_cronth = nullptr;  // owned while set

private:
  static const char* Text(const String& text) { return text.GetData() != nullptr ? text.GetData() : ""; }

  const CCronClock* m_clock;
  String m_jobcmd;
  struct tm m_stm {};
  String m_script_name;
  String m_signature;
};
