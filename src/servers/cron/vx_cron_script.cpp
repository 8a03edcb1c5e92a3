/*
 * Implements the cron script class: an object reaches its job thread through the instance's
 * m_proxy and its interpreter through m_script, and checks these links for null before use.
 * RegisterCronScript builds the class table from the shared natives plus Exit, WriteLog and
 * RunScript. RunScript loads another cron script into a stack-local instance on the same thread
 * and runs its "main" under a Running guard, so each nested run counts toward Depth.
 */
#include "servers/cron/vx_cron_script.h"

#include "core/engine_view.h"
#include "script/extern_class.h"
#include "script/interpreter.h"
#include "servers/cron/cron_thread.h"

VX_CRON_SCRIPT::VX_CRON_SCRIPT(VX_CRON_INSTANCE* instance) : m_instance(instance) {}

VX_CRON_SCRIPT::~VX_CRON_SCRIPT() = default;

CCronThread* VX_CRON_SCRIPT::Thread() const { return m_instance != nullptr ? m_instance->m_proxy : nullptr; }

CEngineView VX_CRON_SCRIPT::Engines() const {
  CCronThread* thread = Thread();
  return EnginesOf(thread != nullptr ? thread->m_core : nullptr);
}

Interpreter* VX_CRON_SCRIPT::Caller() const { return m_instance != nullptr ? m_instance->m_script : nullptr; }

void VX_CRON_SCRIPT::Exit() {
  if (Interpreter* caller = Caller()) caller->exit();
}

void VX_CRON_SCRIPT::WriteLog(int loglevel, const char* msg, const char* family) {
  if (CCronThread* thread = Thread()) WriteLogTo(thread->m_log, loglevel, msg, family, "CRON", 0);
}

int VX_CRON_SCRIPT::RunScript(const char* name) {
  CCronThread* thread = Thread();
  if (thread == nullptr || name == nullptr || *name == '\0') return -1;
  if (!thread->IhaveToRun()) return -1;
  // A script that runs itself must end before the native stack does.
  if (thread->Depth() > CCronThread::kMaxNesting) return -1;
  String file(name);
  // Strips path pieces so the name stays inside the cron folder: "../x/y" becomes "xy".
  file.Replace("..", "");
  file.Replace("~", "");
  file.Replace("\\", "");
  file.Replace("/", "");
  if (file.IsEmpty()) return -1;
  // The nested instance, and with it its interpreter, is destroyed on every return from here.
  VX_CRON_INSTANCE nested;
  thread->InitScript(&nested, file.GetData());
  Interpreter* script = nested.m_script;
  script->m_buffer_error.Empty();
  script->BuildAllLog();
  if (!script->m_buffer_error.IsEmpty() || !script->isExist("main")) return -1;
  script->m_buffer_error.Empty();
  int result = 0;
  {
    CCronThread::Running running(thread, script);
    result = script->run("main");
  }
  script->BuildAllLog();
  return result;
}

void RegisterCronScript(Interpreter* interp) {
  using S = VX_CRON_SCRIPT;
  namespace sn = server_natives;
  auto* cls = new ExternClass1<S, VX_CRON_INSTANCE*>("");
  sn::AddFormat(cls);
  Method(cls, "Exit", &S::Exit);
  Shared<&VX_ENGINE_NATIVES::Print>(cls, "Print");
  Method(cls, "WriteLog", &S::WriteLog);
  Shared<&VX_ENGINE_NATIVES::GetConfig>(cls, "GetConfig", ",0");
  Shared<&VX_ENGINE_NATIVES::GetConfigToArray>(cls, "GetConfigToArray", ",0");
  sn::AddConfigEdits(cls);
  sn::AddBaseDnsAndReload(cls);
  sn::AddDomainsStoresCommunityPhishing(cls);
  Shared<&VX_ENGINE_NATIVES::GetPersistentOBJ>(cls, "GetPersistentOBJ");
  Shared<&VX_ENGINE_NATIVES::CreatePersistentOBJ>(cls, "CreatePersistentOBJ");
  Shared<&VX_ENGINE_NATIVES::DeletePersistentOBJ>(cls, "DeletePersistentOBJ");
  Method(cls, "RunScript", &S::RunScript);
  interp->addExternClass(S::kScriptName, cls);
}
