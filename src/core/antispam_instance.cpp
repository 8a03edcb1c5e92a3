/*
 * Keeps one script interpreter per configured script for a single worker and fires session events
 * through them. InitScript builds the interpreters, or, when they already exist and caching is on,
 * resets them between sessions. Each run fires an event in every script that takes it; AfterEvent
 * then either sets a failing script aside or passes the queued global values to the other scripts
 * through NotifyOthers. A time overrun of top-level code or of OnDestroyThis is recorded in the
 * shared CScriptOverruns under m_load, so other workers of the same load skip that script as well.
 * The per-script vectors are indexed by list position and sized together with m_script_all.
 */
#include "core/antispam_instance.h"

#include <cstdarg>
#include <cstring>

#include "base/utility.h"
#include "core/config.h"
#include "script/interpreter.h"
#include "script/script_stop.h"

namespace {

// The event a script defines to hear a value that another script set with SetGlobalVariable; it is
// called with the name and the value as two strings.
const char* const kNotification = "NotificationGlobalVariable";
// The one event whose time overrun is remembered for the whole load: once it is recorded, Takes
// stops firing it in that script.
const char* const kCleanUp = "OnDestroyThis";

}  // namespace

// Rejects only a component that is exactly "..": "a/../b" fails on its middle component, while
// "a..b" or "..x" pass. A trailing slash leaves an empty last component, and that is accepted.
bool IsScriptFileNameSafe(const char* name) {
  if (name == nullptr || name[0] == '\0' || name[0] == '/' || std::strchr(name, '\\') != nullptr) return false;
  for (const char* part = name; part != nullptr;) {
    const char* slash = std::strchr(part, '/');
    const size_t length = slash != nullptr ? static_cast<size_t>(slash - part) : std::strlen(part);
    if (length == 2 && part[0] == '.' && part[1] == '.') return false;
    // The walk ends after the component that has no slash behind it.
    part = slash != nullptr ? slash + 1 : nullptr;
  }
  return true;
}

VX_PROXY_ANTISPAM_INSTANCE::VX_PROXY_ANTISPAM_INSTANCE() = default;

VX_PROXY_ANTISPAM_INSTANCE::~VX_PROXY_ANTISPAM_INSTANCE() { DeleteScript(); }

// Returns the instance to its unbuilt state (m_count_script -1), so the next InitScript allocates
// afresh. The defines cache is cleared too, because a new build may define different events.
void VX_PROXY_ANTISPAM_INSTANCE::DeleteScript() {
  delete[] m_script_all;  // the last interpreter first
  m_script_all = nullptr;
  m_script = nullptr;
  m_count_script = -1;
  m_defines.clear();
  m_build_failures.clear();
  m_set_aside.clear();
  m_run_failures.clear();
  m_global_var_script.clear();
  m_global_var_script_to_notify.clear();
  m_domain_uses.Clear();
}

// Without cache, every call rebuilds. With cache and interpreters already present, the
// interpreters are only reset. A null config or an empty list leaves no interpreters.
void VX_PROXY_ANTISPAM_INSTANCE::InitScript(CConfig* pconfig, bool cache) {
  if (!cache) DeleteScript();
  if (pconfig == nullptr) return;
  CConfigSnapshot values = pconfig->Get();
  const CConfigList& list = values->vx_file_script;
  if (list.size() == 0) return;
  if (m_script_all == nullptr) {
    m_count_script = list.size();
    m_script_all = new Interpreter[m_count_script];
    m_defines.assign(m_count_script, {});
    m_build_failures.assign(m_count_script, String());
    m_set_aside.assign(m_count_script, false);
    for (int i = 0; i < m_count_script; ++i) {
      String file;
      SubString(file, list[i].GetData(), 1, '|');
      m_script_all[i].m_name = String(kScriptFolder) + file;
    }
    // Callers have a current script before any event has run.
    m_script = &m_script_all[0];
  } else if (cache) {
    // Each reset session starts with no registered and no queued global values.
    m_global_var_script.clear();
    m_global_var_script_to_notify.clear();
    for (int i = 0; i < m_count_script; ++i) {
      // Its top-level code would overrun again (it did here, or in another
      // worker of the same load).
      if (m_set_aside[i] || SetAsideIfOverran(i)) continue;
      Interpreter& script = m_script_all[i];
      // Objects made with `new` in the last session go; the top-level code
      // makes its own afresh, so a pooled worker does not grow per session.
      for (int c = 0; c < script.extern_classes.size(); ++c)
        script.extern_classes[c].extern_class->release_objects(&script);
      {
        // The guard covers only Reset, so a stop from another thread reaches the top-level code
        // while it reruns; CheckTopLevelTime then reads the result of that stop.
        CScriptStop::Running running(m_stop, &script);
        script.Reset();
      }
      CheckTopLevelTime(i);
    }
    // Domain configurations taken in the last session are dropped once the objects that used them
    // have been released.
    m_domain_uses.Clear();
  }
}

// Caches the interpreter's isExist answer per script and event name. The key is copied into a
// std::string, so the caller's pointer need not outlive the call.
bool VX_PROXY_ANTISPAM_INSTANCE::Defines(int index, const char* event) {
  auto& known = m_defines[index];
  auto found = known.find(event);
  if (found != known.end()) return found->second;
  const bool defined = m_script_all[index].isExist(event) != 0;
  known.emplace(event, defined);
  return defined;
}

bool VX_PROXY_ANTISPAM_INSTANCE::Takes(int index, const char* event) {
  // A set-aside script fails here as well, because SetAside clears its good flag.
  if (!m_script_all[index].IsGoodScript() || !Defines(index, event)) return false;
  // Only OnDestroyThis consults the overrun record; every other event fires whenever the script is
  // good and defines it.
  return std::strcmp(event, kCleanUp) != 0 || !Overran(index, CScriptOverruns::Part::OnDestroyThis);
}

bool VX_PROXY_ANTISPAM_INSTANCE::Overran(int index, CScriptOverruns::Part part) const {
  // Without a shared overrun store nothing counts as overrun, so only this instance's own
  // CheckTopLevelTime sets a script aside.
  return m_overruns != nullptr && m_overruns->Overran(m_load, part, m_script_all[index].m_name.GetData());
}

void VX_PROXY_ANTISPAM_INSTANCE::RecordOverrun(int index, CScriptOverruns::Part part) {
  if (m_overruns != nullptr) m_overruns->Record(m_load, part, m_script_all[index].m_name.GetData());
}

Interpreter* VX_PROXY_ANTISPAM_INSTANCE::Script(int index) { return &m_script_all[index]; }

// Set-aside scripts are also not good, so they are excluded explicitly: only a script that failed
// during a session counts.
bool VX_PROXY_ANTISPAM_INSTANCE::HasBadScript() const {
  for (int i = 0; i < m_count_script; ++i)
    if (!m_script_all[i].IsGoodScript() && !m_set_aside[i]) return true;
  return false;
}

bool VX_PROXY_ANTISPAM_INSTANCE::SetAsideIfOverran(int index) {
  if (!Overran(index, CScriptOverruns::Part::TopLevel)) return false;
  SetAside(index);
  return true;
}

bool VX_PROXY_ANTISPAM_INSTANCE::IsCoreScript(const String& path) {
  String name(path);
  return name.eq("/core.vx", 0);
}

void VX_PROXY_ANTISPAM_INSTANCE::SetBuildFailure(int index, const char* why) { m_build_failures[index] = why; }

String VX_PROXY_ANTISPAM_INSTANCE::WhyBad(int index) {
  if (!m_build_failures[index].IsEmpty()) return m_build_failures[index];
  Interpreter& script = m_script_all[index];
  // The interpreter logs a failed compilation as the line (after its number
  // when known), a line end and the failure, or, when it logged the
  // failure's detail just before, the line and a blank.
  String at_line;
  if (script.line_number > 0) at_line.Format("line %d: ", script.line_number);
  at_line.append(script.line);
  at_line.append("\n");
  String first;
  // The log entries are read while the log is held by this guard.
  CSessionGuard hold(script.m_log);
  // Stops at the first non-null message that is still non-empty after trimming; a message that
  // trims to nothing lets the loop go on.
  for (int i = 0; i < script.m_log.m_logs.GetSize() && first.IsEmpty(); ++i) {
    const char* message = script.m_log.m_logs.GetAt(i).message.GetData();
    if (message == nullptr) continue;
    // The prefix is stripped only when a source line exists, so a message is never cut by the bare
    // "\n" alone.
    if (script.line[0] != '\0' && std::strncmp(message, at_line.GetData(), at_line.size()) == 0)
      message += at_line.size();
    first = message;
    first.Replace("\n", " ");
    first.Trim();
  }
  String why;
  if (script.line[0] != '\0' && script.line_number > 0)
    why.Format("line %d \"%s\": ", script.line_number, script.line);
  else if (script.line[0] != '\0')
    why.Format("line \"%s\": ", script.line);
  why.append(first);
  return why;
}

int VX_PROXY_ANTISPAM_INSTANCE::run(const char* event) {
  // 1 both before any build (-1) and when there are no scripts.
  if (m_count_script <= 0) return 1;
  int result = 0;
  for (int i = 0; i < m_count_script; ++i) {
    if (!Takes(i, event)) continue;
    // m_script names the script now running, which is the one the host acts on during the event.
    m_script = &m_script_all[i];
    {
      CScriptStop::Running running(m_stop, m_script);
      // The results are ORed: a script returning 0 and another returning 2 give 2.
      result |= m_script->run(event);
    }
    AfterEvent(i, event);
  }
  return result;
}

int VX_PROXY_ANTISPAM_INSTANCE::run(const char* event, const char* format, ...) {
  if (m_count_script <= 0) return 1;
  int result = 0;
  va_list args;
  va_start(args, format);
  for (int i = 0; i < m_count_script; ++i) {
    if (!Takes(i, event)) continue;
    m_script = &m_script_all[i];
    va_list copy;
    va_copy(copy, args);  // every script gets the same arguments
    {
      CScriptStop::Running running(m_stop, m_script);
      result |= m_script->run(event, format, copy);
    }
    va_end(copy);
    AfterEvent(i, event);
  }
  va_end(args);
  return result;
}

void VX_PROXY_ANTISPAM_INSTANCE::AfterEvent(int index, const char* event) {
  // A script that ended between StartSession and EndSession of a domain
  // must not leave it locked for every other worker.
  m_domain_uses.ReleaseLocks();
  Interpreter& script = m_script_all[index];
  // The buffer is emptied first, so only what this event logged decides the outcome.
  script.m_buffer_error.Empty();
  script.BuildAllLog();
  // A script that logged anything, or that the host stopped, is set aside.
  if (!script.m_buffer_error.IsEmpty() || !script.IsGoodScript()) {
    script.SetGoodScript(false);
    // A script that is not good but did not time out is described by its logged text instead.
    const bool timed_out = m_stop != nullptr && m_stop->TimedOut();
    String why(timed_out ? RanTooLong() : script.m_buffer_error);
    // Only a timed-out OnDestroyThis is kept for the load. Other failures stay in this instance,
    // where HasBadScript reports them.
    const bool for_the_load = timed_out && m_overruns != nullptr && std::strcmp(event, kCleanUp) == 0;
    if (for_the_load) {
      RecordOverrun(index, CScriptOverruns::Part::OnDestroyThis);
      why += "; no longer fired until the scripts are loaded again (the scripts are still reset for every session)";
    }
    why.Replace("\n", " ");
    why.Trim();
    m_run_failures.push_back(RunFailure{index, event, why, timed_out, for_the_load});
    // A failed script passes no queued values on.
    return;
  }
  if (m_global_var_script_to_notify.size() > 0) NotifyOthers(index);
}

std::vector<VX_PROXY_ANTISPAM_INSTANCE::RunFailure> VX_PROXY_ANTISPAM_INSTANCE::TakeRunFailures() {
  std::vector<RunFailure> taken;
  // Swapping leaves the member empty for the next batch.
  taken.swap(m_run_failures);
  return taken;
}

String VX_PROXY_ANTISPAM_INSTANCE::RanTooLong() {
  // With no m_stop the limit is -1 ms, printed as "0 s" because -1 / 1000 is 0 in integer
  // division; a limit of 5000 ms prints "5 s".
  const int limit_ms = m_stop != nullptr ? m_stop->TimeLimit() : -1;
  String why;
  why.Format("ran longer than timeout_client (%d s)", limit_ms / 1000);
  return why;
}

void VX_PROXY_ANTISPAM_INSTANCE::CheckTopLevelTime(int index) {
  if (m_stop == nullptr || !m_stop->TimedOut()) return;
  RecordOverrun(index, CScriptOverruns::Part::TopLevel);
  SetAside(index);
}

void VX_PROXY_ANTISPAM_INSTANCE::SetAside(int index) {
  String why("top-level code ");
  why += RanTooLong();
  why += "; set aside until the scripts are loaded again: ";
  // The wording depends on the script: the core script keeps every client at the busy reply, while
  // any other script is simply skipped.
  why +=
      IsCoreScript(m_script_all[index].m_name) ? "every client hears the busy reply" : "the sessions go on without it";
  SetBuildFailure(index, why.GetData());
  m_script_all[index].SetGoodScript(false);
  // This flag keeps the script out of HasBadScript, NotifyOthers and the next reset.
  m_set_aside[index] = true;
}

void VX_PROXY_ANTISPAM_INSTANCE::NotifyOthers(int index) {
  // The pass works on its own copy: a value set inside a notification is
  // queued for the next pass instead of changing the queue being walked.
  Map<String, String> queued;
  queued = m_global_var_script_to_notify;
  m_global_var_script_to_notify.clear();
  for (int j = 0; j < m_count_script; ++j) {
    // A script set aside for the load hears nothing, in whichever worker.
    if (j == index || m_set_aside[j] || !Defines(j, kNotification)) continue;
    m_script = &m_script_all[j];
    // One guard covers all queued values delivered to this script.
    CScriptStop::Running running(m_stop, m_script);
    // A null key or value is delivered as "".
    for (auto it = queued.begin(); it != queued.end(); ++it)
      m_script->run(kNotification, "string,string", it->key.GetData() ? it->key.GetData() : "",
                    it->data.GetData() ? it->data.GetData() : "");
  }
  // Restores the current script to the one whose event just ran.
  m_script = &m_script_all[index];
}

void VX_PROXY_ANTISPAM_INSTANCE::RegisterGlobalVariable(const char* name) {
  if (name == nullptr || name[0] == '\0') return;
  // The value starts empty; registering the same name again keeps it registered.
  m_global_var_script[String(name)] = "";
}

void VX_PROXY_ANTISPAM_INSTANCE::SetGlobalVariable(const char* name, const char* value) {
  if (name == nullptr || name[0] == '\0' || value == nullptr) return;
  // An unregistered name is ignored. Setting a name twice before a pass keeps only the last value.
  if (m_global_var_script.find(String(name)) == m_global_var_script.end()) return;
  m_global_var_script_to_notify[String(name)] = value;
}
