#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/map.h"
#include "base/str.h"
#include "core/script_overruns.h"
#include "engines/stores/domain_uses.h"

class CConfig;
class CScriptStop;
class CSessionControl;
class Interpreter;

// The antispam scripts of one SMTP worker: one interpreter per script of the
// VX_SCRIPT list, in list order. Fires the session events in every script
// that defines them, sets aside a script that fails, and passes the shared
// global values between the scripts.
//
// Belongs to one worker: InitScript runs on the core's thread while the
// worker is parked, every event on the worker's thread. No lock.
class VX_PROXY_ANTISPAM_INSTANCE {
public:
  // The folder under the application directory that holds the scripts.
  static constexpr const char* kScriptFolder = "/scripts/antispam/";

  VX_PROXY_ANTISPAM_INSTANCE();
  virtual ~VX_PROXY_ANTISPAM_INSTANCE();
  VX_PROXY_ANTISPAM_INSTANCE(const VX_PROXY_ANTISPAM_INSTANCE&) = delete;
  VX_PROXY_ANTISPAM_INSTANCE& operator=(const VX_PROXY_ANTISPAM_INSTANCE&) = delete;

  // Creates the interpreters from the configuration's script list, or, with
  // `cache` and interpreters kept from the last session, resets them.
  void InitScript(CConfig* pconfig, bool cache);
  void DeleteScript();

  // Fires an event in every good script that defines it and returns the OR
  // of their results; 1 when there are no scripts. `format` names the
  // argument types as the interpreter's typed run does ("int" by pointer,
  // "string" as a text).
  int run(const char* event);
  int run(const char* event, const char* format, ...);

  void RegisterGlobalVariable(const char* name);
  void SetGlobalVariable(const char* name, const char* value);

  // The interpreter at a list position (0 .. m_count_script - 1).
  Interpreter* Script(int index);
  int ScriptCount() const { return m_count_script < 0 ? 0 : m_count_script; }
  // True when some script has been set aside during a session (the pool
  // then rebuilds); a script set aside for the whole load does not count.
  bool HasBadScript() const;
  // The script at a list position is out until the scripts are loaded
  // again: its top-level code overran its time limit.
  bool IsSetAside(int index) const { return m_set_aside[index]; }
  // Sets the script at a list position aside, uncompiled, when its
  // top-level code overran in this load (in another worker); true if so.
  bool SetAsideIfOverran(int index);
  // The path of the script without which no session can go on.
  static bool IsCoreScript(const String& path);
  // What kept the script at a list position from being built, when its
  // interpreter cannot tell (a file that cannot be read).
  void SetBuildFailure(int index, const char* why);
  // Why the script at a list position is bad, in one line: its build
  // failure, else the first failure its interpreter recorded, after the
  // number and the text of the source line the compiler stopped at; ""
  // when nothing tells.
  String WhyBad(int index);

  // An event that failed in a script, which was set aside for it.
  struct RunFailure {
    int index;          // the script's list position
    std::string event;  // the event's function
    String why;         // the error text, in one line
    bool timed_out;     // stopped by the time limit of m_stop
    bool for_the_load;  // the event is no longer fired until the next load
  };
  // The failures since the last call, oldest first.
  std::vector<RunFailure> TakeRunFailures();
  // Why a run stopped by the time limit of m_stop failed, with the limit.
  String RanTooLong();
  // After the top-level code of the script at a list position ran: when
  // the time limit stopped it, the script is set aside for the load and
  // says so.
  void CheckTopLevelTime(int index);

  CSessionControl* m_proxy = nullptr;  // the session the scripts act on
  // Where a stop from another thread reaches the running script; null: none.
  CScriptStop* m_stop = nullptr;
  // Where the overruns of the load the scripts were compiled for (m_load)
  // are kept for every worker; null: each instance learns on its own.
  CScriptOverruns* m_overruns = nullptr;
  unsigned int m_load = 0;
  Interpreter* m_script = nullptr;
  Interpreter* m_script_all = nullptr;
  int m_count_script = -1;
  Map<String, String> m_global_var_script;
  Map<String, String> m_global_var_script_to_notify;
  // The domain configurations the scripts took (GetDomain): kept until the
  // scripts' objects go, their locks released after every event.
  CDomainUses m_domain_uses;

private:
  // Whether each script defines an event, looked up once per script and
  // event name (the names are the host's own constants).
  bool Defines(int index, const char* event);
  // The script at a list position takes the event: it is good, defines it,
  // and the event did not overrun there in this load.
  bool Takes(int index, const char* event);
  bool Overran(int index, CScriptOverruns::Part part) const;
  void RecordOverrun(int index, CScriptOverruns::Part part);
  // Out, with why, until the scripts are loaded again.
  void SetAside(int index);
  // After script `index`'s event function: set it aside when it logged
  // anything or was stopped (a run failure); otherwise pass the queued
  // values on.
  void AfterEvent(int index, const char* event);
  void NotifyOthers(int index);

  std::vector<std::map<std::string, bool>> m_defines;  // per script: event name -> defined
  std::vector<String> m_build_failures;                // per script: see SetBuildFailure
  std::vector<bool> m_set_aside;                       // per script: see IsSetAside
  std::vector<RunFailure> m_run_failures;              // see TakeRunFailures
};

// True for a script file name that stays inside the scripts folder: not
// empty, not absolute, no ".." component and no backslash.
bool IsScriptFileNameSafe(const char* name);
