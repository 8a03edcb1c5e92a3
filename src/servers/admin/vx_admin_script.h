#pragma once

#include "servers/server_native_tables.h"

class CCron;
class CLauchAdmin;
class CServerBrevantRespose;
class VX_ADMIN_INSTANCE;

// The script class of the administration scripts: the command scripts a
// worker runs, the plug-ins' install and uninstall scripts and the scripts
// started with RunScript. A script makes its object with
// `new VX_ADMIN_SCRIPT($_this)`. Without an instance every function gives
// its neutral value.
class VX_ADMIN_SCRIPT : public VX_ENGINE_NATIVES {
public:
  static constexpr const char* kScriptName = "VX_ADMIN_SCRIPT";
  // The plug-in folders under the application directory.
  static constexpr const char* kPlugInFolder = "/scripts/admin/plugin/";

  explicit VX_ADMIN_SCRIPT(VX_ADMIN_INSTANCE* instance);
  ~VX_ADMIN_SCRIPT() override;

  // Stops the script; its worker closes the connection once the command's
  // run has returned (the interpreter must outlive its own run).
  void Exit();
  // Appends an item to the worker's log; type "ADMIN SCRIPT" when null.
  void WriteLog(int loglevel, const char* msg, const char* family);
  // Takes a response object and does nothing with it.
  void SetOldConfigRespose(CServerBrevantRespose* response);
  // The peer of the worker's connection and its PTR name ("" when none).
  const char* GetClientIP();
  const char* GetClientReverseDns();
  // 1 when ip lies in the administration server's allow list.
  int IsAllowIpAdmin(const char* ip);

  // Scheduler jobs; an empty signature is none. Add and delete give 1 only
  // when the crontab was saved too.
  int AddCronJob(const char* job, const char* signature);
  int DeleteCronJob(const char* job, const char* signature);
  void ViewCronJob(VX_Array* array, const char* search, int where);

  // Run the plug-in's "install" or "uninstall" and register or unregister
  // it; 1 only when the function returned 0 without error and plugin.cfg
  // was saved.
  int PlugInInstall(const char* folder, const char* unique_id);
  int PlugInUninstall(const char* folder, const char* unique_id);
  void GetPlugInInstalled(VX_Array* array);

  // Edits of the antispam script list in the configuration text.
  int AddAntispamScript(const char* name, int order);
  int DeleteAntispamScript(const char* name);

  // Runs "main" of another administration script on this thread; its
  // result, or -1 when it did not run (no name, not loaded, no "main",
  // nested too deep, worker stopping).
  int RunScript(const char* name);

  VX_ADMIN_INSTANCE* m_instance;

protected:
  // The worker's core's engines, with the worker's own configuration and
  // resolver.
  CEngineView Engines() const override;
  Interpreter* Caller() const override;

private:
  CLauchAdmin* Worker() const;
  CCron* Cron() const;
  // 1 when the crontab was saved; otherwise a line in the worker's log, 0.
  int SaveCronTab(CCron* cron);
  // Runs function of the plug-in's script; true when it returned 0 and the
  // script logged no error. folder is the cleaned folder name.
  bool RunPlugInFunction(const String& folder, const char* unique_id, const char* function);
};

// Registers the class with its 105 functions in interp under kScriptName.
void RegisterAdminScript(Interpreter* interp);
