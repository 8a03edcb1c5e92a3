// The worker's own scripts as the receivers of its session events.
#include <memory>

#include "base/operatornotice.h"
#include "core/antispam_instance.h"
#include "core/lauchantispam.h"
#include "core/session_events.h"
#include "script/interpreter.h"

namespace {

class CScriptEvents : public CSessionEvents {
public:
  explicit CScriptEvents(CLauchAntispam* worker) : m_worker(worker) {}

  bool HasScripts() override { return Instance() != nullptr && Instance()->ScriptCount() > 0; }

  bool CheckScripts(CLogSimple& log, int id_conn) override {
    VX_PROXY_ANTISPAM_INSTANCE* instance = Instance();
    if (instance == nullptr) return true;
    bool core_script_good = true;
    for (int i = 0; i < instance->ScriptCount(); ++i) {
      Interpreter* script = instance->Script(i);
      script->BuildAllLog();
      if (script->m_buffer_error.IsEmpty() && script->IsGoodScript()) continue;
      const char* path = script->m_name.GetData() ? script->m_name.GetData() : "";
      String text;
      text.printf("-- ERROR SCRIPT: %s --", path);
      log.LogS(1, text, "lauchantispam.cpp", "CLauchAntispam::Run", "SCRIPT", id_conn);
      ReportWhy(log, id_conn, path, instance->WhyBad(i), instance->IsSetAside(i));
      log.Merge(&script->m_log, id_conn);
      script->SetGoodScript(false);
      if (VX_PROXY_ANTISPAM_INSTANCE::IsCoreScript(script->m_name)) core_script_good = false;
    }
    return core_script_good;
  }

  void MergeScriptErrors(CLogSimple& log) override {
    VX_PROXY_ANTISPAM_INSTANCE* instance = Instance();
    if (instance == nullptr) return;
    for (int i = 0; i < instance->ScriptCount(); ++i) {
      Interpreter* script = instance->Script(i);
      script->BuildAllLog();
      if (!script->m_buffer_error.IsEmpty()) log.Merge(&script->m_log, m_worker->ConnectionId());
    }
  }

  void MergeLastScriptLog(CLogSimple& log) override {
    VX_PROXY_ANTISPAM_INSTANCE* instance = Instance();
    if (instance != nullptr && instance->m_script != nullptr)
      log.Merge(&instance->m_script->m_log, m_worker->ConnectionId());
  }

  void SessionEnded() override {
    VX_PROXY_ANTISPAM_INSTANCE* instance = Instance();
    if (instance == nullptr || instance->ScriptCount() == 0) return;
    // A per-connection worker's scripts are reset for its next session
    // without this event, as fresh ones would be. A stopped worker's would
    // only fail at once: the session was cut, the event did not go wrong.
    if (m_worker->CachesScripts() && !m_worker->ScriptsStopped()) Reported(instance->run("OnDestroyThis"));
    // A script set aside during the session: the next session compiles all anew.
    if (instance->HasBadScript()) m_worker->DeleteScripts();
  }

  int Fire(const char* event) override { return Reported(Instance() ? Instance()->run(event) : 1); }
  int Fire(const char* event, int number) override {
    return Reported(Instance() ? Instance()->run(event, "int", &number) : 1);
  }
  int Fire(const char* event, const char* text) override {
    return Reported(Instance() ? Instance()->run(event, "string", text) : 1);
  }
  int Fire(const char* event, const char* first, const char* second) override {
    return Reported(Instance() ? Instance()->run(event, "string,string", first, second) : 1);
  }
  int Fire(const char* event, const char* text, int number) override {
    return Reported(Instance() ? Instance()->run(event, "string,int", text, &number) : 1);
  }

private:
  VX_PROXY_ANTISPAM_INSTANCE* Instance() const { return m_worker->m_instance; }

  // An event that failed in a script sets the script aside for the rest of
  // the session: the log says so at once; the operator hears it once per
  // script and load of the scripts, as later sessions may meet it again.
  int Reported(int result) {
    VX_PROXY_ANTISPAM_INSTANCE* instance = Instance();
    if (instance == nullptr) return result;
    for (const VX_PROXY_ANTISPAM_INSTANCE::RunFailure& failure : instance->TakeRunFailures()) {
      if (failure.timed_out) m_worker->EventRanTooLong();
      const String& path = instance->Script(failure.index)->m_name;
      String line;
      line.printf("Script %s: %s failed: %s", path.GetData() ? path.GetData() : "", failure.event.c_str(),
                  failure.why.IsEmpty() ? "no error text" : failure.why.GetData());
      m_worker->m_log.LogS(1, line, "lauchantispam.cpp", "CLauchAntispam::Run", "SCRIPT", m_worker->ConnectionId());
      const CEngineView engines = m_worker->Engines();
      if (engines.script_notices == nullptr) continue;
      // An event no longer fired is news even after another failure of
      // the same script.
      String about(failure.for_the_load ? "no longer fired:" : "run:");
      about += path;
      engines.script_notices->Notice(engines.script_generation, about.GetData(), line.GetData());
    }
    return result;
  }

  // Every session logs why a script is bad; the operator hears it once per
  // load of the scripts, as every session meets it again. A script set
  // aside for the load is out of every session alike: the log too says why
  // once per load.
  void ReportWhy(CLogSimple& log, int id_conn, const char* path, const String& why, bool once_per_load) {
    String line;
    line.printf("Script %s: %s", path, why.IsEmpty() ? "failed without an error text" : why.GetData());
    const CEngineView engines = m_worker->Engines();
    const bool first =
        engines.script_notices == nullptr || engines.script_notices->Notice(engines.script_generation, line.GetData());
    if (first || !once_per_load) log.LogS(1, line, "lauchantispam.cpp", "CLauchAntispam::Run", "SCRIPT", id_conn);
  }

  CLauchAntispam* m_worker;
};

}  // namespace

std::unique_ptr<CSessionEvents> CLauchAntispam::MakeScriptEvents(CLauchAntispam* worker) {
  return std::make_unique<CScriptEvents>(worker);
}

void CLauchAntispam::DeleteScripts() {
  delete m_instance;
  m_instance = nullptr;
}
