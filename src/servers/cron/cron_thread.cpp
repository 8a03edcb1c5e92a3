#include "servers/cron/cron_thread.h"

#include <algorithm>
#include <memory>

#include "base/utility.h"
#include "bindings/stdafx.h"
#include "script/call_bindings.h"
#include "script/interpreter.h"
#include "servers/cron/vx_cron_script.h"

VX_CRON_INSTANCE::~VX_CRON_INSTANCE() { DeleteScript(); }

void VX_CRON_INSTANCE::InitScript() {
  DeleteScript();
  m_script = new Interpreter();
}

void VX_CRON_INSTANCE::DeleteScript() {
  delete m_script;
  m_script = nullptr;
}

CCronThread::CCronThread(CBrevantCore* core, const char* script_name)
    : m_core(core), m_instance(new VX_CRON_INSTANCE()), m_script_name(script_name != nullptr ? script_name : "") {}

CCronThread::~CCronThread() {
  // The thread uses the instance: it must be gone first.
  StopComm(-1);
  delete m_instance;
}

bool CCronThread::Start() {
  SetFunction(CronThreadProc, this);
  SetLavorando(true);
  if (WatchComm()) return true;
  SetLavorando(false);
  return false;
}

CCronThread::Running::Running(CCronThread* thread, Interpreter* script) : m_thread(thread) {
  m_thread->m_running.push_back(script);
}

CCronThread::Running::~Running() { m_thread->m_running.pop_back(); }

void CCronThread::InitScript(VX_CRON_INSTANCE* instance, const char* script_name) {
  instance->InitScript();
  instance->m_proxy = this;
  Interpreter* script = instance->m_script;
  // In place before any script code runs, top-level code included.
  script->setThreadFunctionPramn(this);
  script->setThreadFunction(CronSleep);
  RegisterCronScript(script);
  script->m_caricato_class = true;
  if (script_name == nullptr || *script_name == '\0') return;
  script->m_name = kScriptFolder;
  script->m_name += script_name;
  String path;
  MakeAppPath(path, script->m_name.GetData());
  std::unique_ptr<const char[]> text(script->PreProcessorRAM(path.GetData()));
  if (text == nullptr) {
    if (script->m_log.m_logs.GetSize() == 0)
      script->m_log.LogFormat("can't open script file \"%s\"", script->m_name.GetData());
    script->SetGoodScript(false);
    script->BuildAllLog();
    return;
  }
  SetClassScript(script);
  script->addExternVariable("$_this", new ExternVariable<VX_CRON_INSTANCE*>(&instance->m_self));
  Running running(this, script);
  script->loadbyram(text.get());
}

void CCronThread::Run() {
  InitScript(m_instance, m_script_name.GetData());
  Interpreter* script = m_instance->m_script;
  script->m_buffer_error.Empty();
  script->BuildAllLog();
  if (script->m_buffer_error.IsEmpty()) {
    {
      Running running(this, script);
      script->run("main");
    }
    script->BuildAllLog();
  }
  if (!script->m_buffer_error.IsEmpty()) {
    // A job that cannot be read, compiled or run is a failure the operator
    // must see by the job's name, at the level that logs failures.
    String why(script->m_buffer_error);
    why.Replace("\n", " ");
    why.Trim();
    String line;
    line.printf("Cron job %s failed: %s", m_script_name.GetData(), why.GetData());
    m_log.LogS(1, line, "cron_thread.cpp", "CCronThread::Run", "CRON", 0);
    m_log.Merge(&script->m_log, 0);
  }
  // The script's objects go on the thread that used them (they release the
  // locks this thread took through them).
  m_instance->DeleteScript();
  SetLavorando(false);
}

void* CCronThread::CronThreadProc(void* param) {
  if (param != nullptr) static_cast<CCronThread*>(param)->Run();
  return nullptr;
}

void CCronThread::Sleep() {
  if (!IhaveToRun()) {
    for (Interpreter* script : m_running) script->requestStop();
  }
  if (++m_sleep > 1000) {
    MySleep(1);
    m_sleep = 0;
  }
}

void CronSleep(void* param) {
  if (param != nullptr) static_cast<CCronThread*>(param)->Sleep();
}
