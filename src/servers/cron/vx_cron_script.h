#pragma once

#include "servers/server_native_tables.h"

class CCronThread;
class VX_CRON_INSTANCE;

// The script class of the cron scripts the scheduler runs. A script makes
// its object with `new VX_CRON_SCRIPT($_this)`. Without an instance every
// function gives its neutral value.
class VX_CRON_SCRIPT : public VX_ENGINE_NATIVES {
public:
  static constexpr const char* kScriptName = "VX_CRON_SCRIPT";

  explicit VX_CRON_SCRIPT(VX_CRON_INSTANCE* instance);
  ~VX_CRON_SCRIPT() override;

  // Stops the running script only.
  void Exit();
  // Appends an item to the job thread's log; type "CRON" when null.
  void WriteLog(int loglevel, const char* msg, const char* family);
  // Runs "main" of another cron script on this thread; its result, or -1
  // when it did not run (no name, not loaded, no "main", nested too deep).
  int RunScript(const char* name);

  VX_CRON_INSTANCE* m_instance;

protected:
  // The job thread's core's engines.
  CEngineView Engines() const override;
  Interpreter* Caller() const override;

private:
  CCronThread* Thread() const;
};

// Registers the class with its 96 functions in interp under kScriptName.
void RegisterCronScript(Interpreter* interp);
