// The worker's antispam script set-up: builds the interpreters of its
// instance and compiles each script once per reload, from the text read at
// that reload; later sessions of the worker reset the compiled scripts
// instead. A script whose top-level code overran its time limit in any
// worker is not compiled again until the next reload.
#include <cstring>
#include <memory>

#include "base/utility.h"
#include "bindings/stdafx.h"
#include "core/antispam_instance.h"
#include "core/lauchantispam.h"
#include "core/script_sources.h"
#include "core/vx_antispam_script.h"
#include "script/call_bindings.h"
#include "script/interpreter.h"
#include "script/script_stop.h"

namespace {

// Compiles the script at a list position of the instance from its text in
// `sources` (read at the last start or reload), else from its file as it is
// now; errors stay in its log and error text and are reported when the
// session starts.
void CompileScript(int index, VX_PROXY_ANTISPAM_INSTANCE** instance_field, const CScriptSources::Set* sources) {
  VX_PROXY_ANTISPAM_INSTANCE* instance = *instance_field;
  Interpreter* script = instance->Script(index);
  RegisterAntispamScript(script);
  script->m_caricato_class = true;  // also when the steps below fail
  const char* file = script->m_name.GetData() + std::strlen(VX_PROXY_ANTISPAM_INSTANCE::kScriptFolder);
  if (!IsScriptFileNameSafe(file)) {
    // The list is editable remotely: a name must not reach outside the folder.
    script->m_log.LogFormat("script file name \"%s\" is outside the scripts folder", file);
    script->SetGoodScript(false);
    script->BuildAllLog();
    return;
  }
  if (instance->SetAsideIfOverran(index)) return;
  const CScriptSource* loaded = nullptr;
  if (sources != nullptr) {
    const auto found = sources->find(script->m_name.GetData());
    if (found != sources->end()) loaded = &found->second;
  }
  CScriptSource read_now;
  if (loaded == nullptr) {
    read_now = ReadScriptSource(script->m_name);
    loaded = &read_now;
  }
  const CScriptSource& source = *loaded;
  if (!source.good) {
    for (const std::string& message : source.log) script->m_log.LogFormat("%s", message.c_str());
    if (!source.build_failure.IsEmpty()) instance->SetBuildFailure(index, source.build_failure.GetData());
    script->SetGoodScript(false);
    script->BuildAllLog();
    return;
  }
  for (const Interpreter::STR_ScriptImport& entry : source.imports) script->m_import.append(entry);
  SetClassScript(script);
  script->addExternVariable("$_this", new ExternVariable<VX_PROXY_ANTISPAM_INSTANCE*>(instance_field));
  {
    CScriptStop::Running running(instance->m_stop, script);  // the top-level code runs too
    script->loadbyram(source.text.c_str());
  }
  instance->CheckTopLevelTime(index);
  script->m_buffer_error.Empty();
  script->BuildAllLog();
}

}  // namespace

unsigned int CLauchAntispam::ScriptGeneration() const { return Engines().script_generation; }

void CLauchAntispam::PrepareScripts() {
  // Scripts compiled before the last reload give way to the current ones.
  if (m_instance != nullptr && m_instance_generation != ScriptGeneration()) DeleteScripts();
  // Built as the core's pool start builds a pooled worker's scripts.
  if (m_cache_script && m_instance == nullptr) BuildScripts();
  InitScript();
}

void CLauchAntispam::BuildScripts() {
  InitScript();
  // The worker's own scripts even where tests put their own events: this is
  // their set-up, not an event of a session.
  if (m_instance != nullptr) m_script_events->Fire("OnDestroyThis");
}

int CLauchAntispam::ScriptTimeLimit() const {
  CConfigSnapshot config = Settings();
  return config && config->timeout_client > 0 ? config->timeout_client * 1000 : -1;
}

void CLauchAntispam::InitScript() {
  // A script set aside in the last session takes part again: all compile anew.
  if (m_instance != nullptr && m_instance->HasBadScript()) m_instance->DeleteScript();
  if (m_instance == nullptr) {
    m_instance = new VX_PROXY_ANTISPAM_INSTANCE();
    m_instance_generation = ScriptGeneration();
  }
  const CEngineView engines = Engines();
  m_instance->m_proxy = this;
  m_instance->m_stop = &m_script_stop;
  m_instance->m_overruns = engines.script_overruns;
  m_instance->m_load = m_instance_generation;
  m_script_stop.SetTimeLimit(ScriptTimeLimit());
  // Kept interpreters are reset, new ones made from the script list.
  m_instance->InitScript(engines.config, true);
  const auto sources = engines.script_sources != nullptr ? engines.script_sources->Current() : nullptr;
  for (int i = 0; i < m_instance->ScriptCount(); ++i) {
    Interpreter* script = m_instance->Script(i);
    m_instance->m_script = script;
    if (script->m_caricato_class) continue;  // compiled for an earlier session
    CompileScript(i, &m_instance, sources.get());
  }
  if (m_instance->ScriptCount() > 0) m_instance->m_script = m_instance->Script(0);
}
