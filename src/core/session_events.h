#pragma once

class CLogSimple;

// The scripts as the SMTP worker sees them: the session events it fires and
// the checks it makes at the start and end of a session. The worker's own
// scripts serve them; a test may put its own in their place.
class CSessionEvents {
public:
  virtual ~CSessionEvents() = default;

  // False when the configuration named no script.
  virtual bool HasScripts() = 0;
  // Logs every script that failed to build or turned bad and leaves it out
  // of the events; false when one of them is the core script (the session
  // must not start).
  virtual bool CheckScripts(CLogSimple& log, int id_conn) = 0;
  // Merges the logs of scripts that recorded errors into `log`.
  virtual void MergeScriptErrors(CLogSimple& log) = 0;
  // Merges the log of the script that ran last into `log`.
  virtual void MergeLastScriptLog(CLogSimple& log) = 0;
  // The session has ended: scripts kept for the next session hear it, and
  // scripts that turned bad are dropped so the next session builds them anew.
  virtual void SessionEnded() = 0;

  // The OR of the results of every script that defines the event.
  virtual int Fire(const char* event) = 0;
  virtual int Fire(const char* event, int number) = 0;
  virtual int Fire(const char* event, const char* text) = 0;
  virtual int Fire(const char* event, const char* first, const char* second) = 0;
  virtual int Fire(const char* event, const char* text, int number) = 0;
};
