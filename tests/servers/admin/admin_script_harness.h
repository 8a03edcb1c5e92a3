// An administration worker that is not started: the test thread stands in
// for its thread and runs administration scripts on it, over a scratch
// application directory, a configuration held in memory and an otherwise
// empty core; the worker's log read back as text.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "base/utility.h"
#include "core/brevantcore.h"
#include "core/config.h"
#include "script/interpreter.h"
#include "servers/admin/admin_instance.h"
#include "servers/admin/lauchadmin.h"
#include "servers/cron/cron.h"
#include "tests/base/scratch_dir.h"

// Every test script starts with this: the object and out(text), which
// writes one item to the worker's log.
inline const std::string kAdminHead =
    "VX_ADMIN_SCRIPT ad = new VX_ADMIN_SCRIPT($_this);\n"
    "int out(string text) { ad.WriteLog(1, text, 0); return 0; }\n";

class AdminScriptHarness {
public:
  AdminScriptHarness() {
    SetAppPath(dir.Root().c_str());
    for (const char* folder : {"scripts", "scripts/admin", "scripts/admin/plugin", "scripts/cron"})
      mkdir(dir.Path(folder).c_str(), 0700);
    config.LoadBuffer("[TEST]\ngo=0\n");
    config.ReadConfig();
    core.m_pconfig = &config;
    worker.m_core = &core;
    worker.m_pconfig = &config;
  }
  ~AdminScriptHarness() { worker.m_cron = nullptr; }

  // A scheduler over the crontab of the scratch directory, reached by the
  // worker's scripts.
  void WithCron() {
    cron = std::make_unique<CCron>(&config, &core);
    worker.m_cron = cron.get();
  }

  void Script(const std::string& name, const std::string& text) { dir.Put("scripts/admin/" + name, text); }

  // Runs "main" of the administration script `name` in the worker's own
  // instance, as a command's script runs; the worker's log, with the
  // script's error text (if any) after "ERROR:". The result of main stays
  // in `result`.
  std::string RunMain(const std::string& name) {
    worker.InitScript(worker.m_instance, name.c_str());
    Interpreter* script = worker.m_instance->m_script;
    script->m_buffer_error.Empty();
    script->BuildAllLog();
    if (script->m_buffer_error.IsEmpty()) {
      result = script->run("main");
      script->m_buffer_error.Empty();
      script->BuildAllLog();
    }
    std::string logged = Logged();
    if (!script->m_buffer_error.IsEmpty())
      logged += std::string(logged.empty() ? "" : "|") + "ERROR:" + script->m_buffer_error.GetData();
    worker.m_instance->DeleteScript();
    return logged;
  }

  // A script of kAdminHead and this body of main, run.
  std::string RunBody(const std::string& main_body) {
    Script("t.vx", "#import(class, HashArray)\n" + kAdminHead + "int main() {\n" + main_body + "\nreturn 0; }\n");
    return RunMain("t.vx");
  }

  // Every message of the worker's log so far, "|"-separated; the log is
  // emptied.
  std::string Logged() {
    CSessionGuard guard(worker.m_log);
    std::string all;
    for (int i = 0; i < worker.m_log.m_logs.GetSize(); ++i) {
      const char* message = worker.m_log.m_logs.GetAt(i).message.GetData();
      all += (i ? "|" : "") + std::string(message != nullptr ? message : "");
    }
    worker.m_log.m_logs.RemoveAll();
    return all;
  }

  ScratchDir dir;
  CConfig config;
  CBrevantCore core;
  CLauchAdmin worker;
  std::unique_ptr<CCron> cron;
  int result = 0;
};
