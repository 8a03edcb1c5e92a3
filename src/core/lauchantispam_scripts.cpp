// The worker's antispam script set-up: builds the interpreters of its
// instance and compiles each script once per reload; later sessions of the
// worker reset the compiled scripts instead.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/utility.h"
#include "bindings/stdafx.h"
#include "core/antispam_instance.h"
#include "core/lauchantispam.h"
#include "core/vx_antispam_script.h"
#include "script/call_bindings.h"
#include "script/interpreter.h"

namespace {

// Compiles the script at a list position of the instance; errors stay in
// its log and error text and are reported when the session starts.
void CompileScript(int index, VX_PROXY_ANTISPAM_INSTANCE** instance_field) {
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
  String path(GetAppPath() != nullptr ? GetAppPath() : ".");
  path += script->m_name;
  std::unique_ptr<const char[]> text(script->PreProcessorRAM(path.GetData()));
  if (text == nullptr) {
    if (script->IsGoodScript() && script->m_log.m_logs.GetSize() == 0) {
      script->m_log.LogFormat("can't open script file \"%s\"", script->m_name.GetData());
      struct stat info;
      const bool missing = stat(path.GetData(), &info) != 0 && errno == ENOENT;
      // The file tried, with the application directory: the script's name
      // alone does not say where it was looked for.
      String why(missing ? "file not found: " : "file cannot be read: ");
      why += path;
      instance->SetBuildFailure(index, why.GetData());
    }
    script->SetGoodScript(false);
    script->BuildAllLog();
    return;
  }
  SetClassScript(script);
  script->addExternVariable("$_this", new ExternVariable<VX_PROXY_ANTISPAM_INSTANCE*>(instance_field));
  script->loadbyram(text.get());
  script->m_buffer_error.Empty();
  script->BuildAllLog();
}

}  // namespace

unsigned int CLauchAntispam::ScriptGeneration() const { return Engines().script_generation; }

void CLauchAntispam::PrepareScripts() {
  // Scripts compiled before the last reload give way to the current ones.
  if (m_instance != nullptr && m_instance_generation != ScriptGeneration()) DeleteScripts();
  if (m_cache_script && m_instance == nullptr) {
    // Built as the core's pool start builds a pooled worker's scripts.
    InitScript();
    if (m_instance != nullptr) m_instance->run("OnDestroyThis");
  }
  InitScript();
}

void CLauchAntispam::InitScript() {
  // A script set aside in the last session takes part again: all compile anew.
  if (m_instance != nullptr && m_instance->HasBadScript()) m_instance->DeleteScript();
  if (m_instance == nullptr) {
    m_instance = new VX_PROXY_ANTISPAM_INSTANCE();
    m_instance_generation = ScriptGeneration();
  }
  m_instance->m_proxy = this;
  // Kept interpreters are reset, new ones made from the script list.
  m_instance->InitScript(Engines().config, true);
  for (int i = 0; i < m_instance->ScriptCount(); ++i) {
    Interpreter* script = m_instance->Script(i);
    m_instance->m_script = script;
    if (script->m_caricato_class) continue;  // compiled for an earlier session
    CompileScript(i, &m_instance);
  }
  if (m_instance->ScriptCount() > 0) m_instance->m_script = m_instance->Script(0);
}
