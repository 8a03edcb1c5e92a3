/*
 * Gives administration scripts their native functions, each reaching the worker (CLauchAdmin)
 * through m_instance->m_proxy and returning 0, -1, "" or nothing when there is no instance or
 * worker. The cron functions act on the worker's scheduler and save its crontab after each change.
 * Plug-in install and uninstall find the plug-in's entry in its info.xml by uniqueID, run that
 * entry's script function in a nested instance and then update the plug-in registry. RunScript
 * runs "main" of another script the same nested way, and RegisterAdminScript exposes all of these
 * to an interpreter.
 */
#include "servers/admin/vx_admin_script.h"

#include <initializer_list>
#include <string>

#include "base/simplexmlparse.h"
#include "base/utility.h"
#include "core/engine_view.h"
#include "script/extern_class.h"
#include "script/interpreter.h"
#include "servers/admin/admin_instance.h"
#include "servers/admin/antispam_script_list.h"
#include "servers/admin/lauchadmin.h"
#include "servers/admin/plugin_registry.h"
#include "servers/admin/serveradmin.h"
#include "servers/cron/cron.h"

namespace {

// Logged when AddJob or DeleteJob changed the job list but Save failed; the change is not rolled
// back.
constexpr const char kCronTabNotSaved[] = "ERROR the crontab was not saved: the job list changed in memory only";

// The name with every piece of each kind removed, kinds in order. Empty
// when what is left is empty or starts with "." (".~." would become "..").
String Cleaned(const char* name, std::initializer_list<const char*> pieces) {
  // Example with pieces {"/", "\\", "..", "~"}: "../a~b" loses "/" to give "..a~b", then ".." to
  // give "a~b", then "~" to give "ab".
  String text(name);
  for (const char* piece : pieces) text.Replace(piece, "");
  if (text.IsEmpty() || text.GetData()[0] == '.') text.Empty();
  return text;
}

// Clears the error text and gathers the interpreter's logs; true when it
// logged no error.
bool NoErrors(Interpreter* script) {
  // Emptied first so that only errors gathered by this BuildAllLog call count.
  script->m_buffer_error.Empty();
  script->BuildAllLog();
  return script->m_buffer_error.IsEmpty();
}

}  // namespace

VX_ADMIN_SCRIPT::VX_ADMIN_SCRIPT(VX_ADMIN_INSTANCE* instance) : m_instance(instance) {}

VX_ADMIN_SCRIPT::~VX_ADMIN_SCRIPT() = default;

CLauchAdmin* VX_ADMIN_SCRIPT::Worker() const { return m_instance != nullptr ? m_instance->m_proxy : nullptr; }

CEngineView VX_ADMIN_SCRIPT::Engines() const {
  CLauchAdmin* worker = Worker();
  if (worker == nullptr) return CEngineView();
  // The engines come from the worker's core, but config and dns are swapped for the worker's own.
  CEngineView engines = EnginesOf(worker->m_core);
  engines.config = worker->m_pconfig;
  engines.dns = worker->m_resolver;
  return engines;
}

Interpreter* VX_ADMIN_SCRIPT::Caller() const { return m_instance != nullptr ? m_instance->m_script : nullptr; }

CCron* VX_ADMIN_SCRIPT::Cron() const {
  CLauchAdmin* worker = Worker();
  return worker != nullptr ? worker->m_cron : nullptr;
}

void VX_ADMIN_SCRIPT::Exit() {
  // The interpreter is only told to exit here; the worker closes the connection after the command
  // has finished.
  if (Interpreter* caller = Caller()) caller->exit();
  if (CLauchAdmin* worker = Worker()) worker->CloseAfterCommand();
}

void VX_ADMIN_SCRIPT::WriteLog(int loglevel, const char* msg, const char* family) {
  if (CLauchAdmin* worker = Worker()) WriteLogTo(worker->m_log, loglevel, msg, family, "ADMIN SCRIPT", 0);
}

void VX_ADMIN_SCRIPT::SetOldConfigRespose(CServerBrevantRespose*) {}

const char* VX_ADMIN_SCRIPT::GetClientIP() {
  CLauchAdmin* worker = Worker();
  // Scripts always get a string: "" stands for a missing worker and for an empty address.
  return worker != nullptr && worker->m_ip.GetData() != nullptr ? worker->m_ip.GetData() : "";
}

const char* VX_ADMIN_SCRIPT::GetClientReverseDns() {
  CLauchAdmin* worker = Worker();
  return worker != nullptr ? worker->ReverseDns() : "";
}

int VX_ADMIN_SCRIPT::IsAllowIpAdmin(const char* ip) {
  CLauchAdmin* worker = Worker();
  if (worker == nullptr || worker->m_core_admin == nullptr || ip == nullptr) return 0;
  return worker->m_core_admin->IsAllowIp(ip);
}

int VX_ADMIN_SCRIPT::SaveCronTab(CCron* cron) {
  // A failed save still leaves the added or deleted job in memory; only the return value and the
  // log show the failure.
  if (cron->Save()) return 1;
  if (CLauchAdmin* worker = Worker()) worker->m_log.LogS(1, kCronTabNotSaved, "vx_admin_script", "", "CRON", 0);
  return 0;
}

int VX_ADMIN_SCRIPT::AddCronJob(const char* job, const char* signature) {
  CCron* cron = Cron();
  if (cron == nullptr || job == nullptr || signature == nullptr) return 0;
  // An empty signature is passed as null, so the job is added with no signature; a refused add
  // skips the save.
  if (cron->AddJob(job, *signature != '\0' ? signature : nullptr) != 1) return 0;
  return SaveCronTab(cron);
}

int VX_ADMIN_SCRIPT::DeleteCronJob(const char* job, const char* signature) {
  CCron* cron = Cron();
  if (cron == nullptr || job == nullptr || signature == nullptr) return 0;
  if (cron->DeleteJob(job, *signature != '\0' ? signature : nullptr) != 1) return 0;
  return SaveCronTab(cron);
}

void VX_ADMIN_SCRIPT::ViewCronJob(VX_Array* array, const char* search, int where) {
  // A null search lists every job.
  CCron* cron = Cron();
  if (cron != nullptr && array != nullptr) cron->ViewJob(array, search, where);
}

bool VX_ADMIN_SCRIPT::RunPlugInFunction(const String& folder, const char* unique_id, const char* function) {
  CLauchAdmin* worker = Worker();
  // Example: folder "myplug" gives "/scripts/admin/plugin/myplug", and its descriptor is that path
  // plus "/info.xml".
  const std::string relative = std::string(kPlugInFolder) + folder.GetData();
  String absolute;
  MakeAppPath(absolute, relative.c_str());
  String info;
  MakeAppPath(info, (relative + "/info.xml").c_str());
  CSimpleXMLParse reader;
  if (reader.LoadFile(info.GetData(), nullptr, nullptr) == 0) return false;
  CSimpleXMLItmesChild* item = nullptr;
  // The loop stops at the first child whose uniqueID equals unique_id.
  for (int i = 0; i < reader.GetCountChild() && item == nullptr; ++i) {
    CSimpleXMLItmesChild* child = reader.GetChild(i);
    if (child != nullptr && std::string(child->GetValue("uniqueID")) == unique_id) item = child;
  }
  if (item == nullptr) return false;
  // The script name comes from the entry's install_unistall_script value, with path separators and
  // "~" removed.
  const String script_name = Cleaned(item->GetValue("install_unistall_script"), {"/", "\\", "~"});
  if (script_name.IsEmpty()) return false;
  VX_ADMIN_INSTANCE nested;
  // When the guard refuses entry, the plug-in script is not loaded and the call fails.
  CLauchAdmin::NestedRun running(worker, &nested);
  if (!running.Entered()) return false;
  worker->InitScript(&nested, (std::string("plugin/") + folder.GetData() + "/" + script_name.GetData()).c_str());
  Interpreter* script = nested.m_script;
  // Any load error, or a script without the requested function, ends the call before anything
  // runs.
  if (!NoErrors(script) || !script->isExist(function)) return false;
  // The function gets two strings: the absolute plug-in folder and the unique id.
  const int result = script->run(function, "string,string", absolute.GetData(), unique_id);
  // A run that failed also gives 0: its error text tells it apart.
  return NoErrors(script) && result == 0;
}

int VX_ADMIN_SCRIPT::PlugInInstall(const char* folder, const char* unique_id) {
  if (Worker() == nullptr || folder == nullptr || unique_id == nullptr || *unique_id == '\0') return 0;
  const String cleaned = Cleaned(folder, {"/", "\\", "..", "~"});
  if (cleaned.IsEmpty() || !RunPlugInFunction(cleaned, unique_id, "install")) return 0;
  // Example: unique id "abc" and folder "myplug" give the registry entry "abc|myplug", which
  // uninstall removes by the same text.
  const std::string entry = std::string(unique_id) + "|" + cleaned.GetData();
  return plugin_registry::Register(entry.c_str()) ? 1 : 0;
}

int VX_ADMIN_SCRIPT::PlugInUninstall(const char* folder, const char* unique_id) {
  if (Worker() == nullptr || folder == nullptr || unique_id == nullptr || *unique_id == '\0') return 0;
  const String cleaned = Cleaned(folder, {"/", "\\", "..", "~"});
  if (cleaned.IsEmpty() || !RunPlugInFunction(cleaned, unique_id, "uninstall")) return 0;
  const std::string entry = std::string(unique_id) + "|" + cleaned.GetData();
  return plugin_registry::Unregister(entry.c_str()) ? 1 : 0;
}

void VX_ADMIN_SCRIPT::GetPlugInInstalled(VX_Array* array) { plugin_registry::List(array); }

int VX_ADMIN_SCRIPT::AddAntispamScript(const char* name, int order) {
  CConfig* config = Engines().config;
  return config != nullptr ? antispam_script_list::Add(*config, name, order) : 0;
}

int VX_ADMIN_SCRIPT::DeleteAntispamScript(const char* name) {
  CConfig* config = Engines().config;
  return config != nullptr ? antispam_script_list::Remove(*config, name) : 0;
}

// Separators, ".." and "~" are removed from the name; a name made only of these is refused with
// -1.
int VX_ADMIN_SCRIPT::RunScript(const char* name) {
  CLauchAdmin* worker = Worker();
  if (worker == nullptr || name == nullptr) return -1;
  String file(name);
  for (const char* piece : {"..", "~", "\\", "/"}) file.Replace(piece, "");
  if (file.IsEmpty()) return -1;
  VX_ADMIN_INSTANCE nested;
  CLauchAdmin::NestedRun running(worker, &nested);
  if (!running.Entered()) return -1;
  worker->InitScript(&nested, file.GetData());
  Interpreter* script = nested.m_script;
  if (!NoErrors(script) || !script->isExist("main")) return -1;
  // Cleared again so that the run's errors reach the log and are not mixed with errors from
  // loading.
  script->m_buffer_error.Empty();
  const int result = script->run("main");
  script->BuildAllLog();
  // The result of "main" is returned even when the run logged errors.
  return result;
}

void RegisterAdminScript(Interpreter* interp) {
  if (interp == nullptr) return;
  using S = VX_ADMIN_SCRIPT;
  namespace sn = server_natives;
  // Scripts construct the class with a VX_ADMIN_INSTANCE* argument, the $_this of the calling
  // script.
  auto* cls = new ExternClass1<S, VX_ADMIN_INSTANCE*>("");
  sn::AddFormat(cls);
  Method(cls, "Exit", &S::Exit);
  // Shared binds functions of the VX_ENGINE_NATIVES base rather than members of this class.
  Shared<&VX_ENGINE_NATIVES::Print>(cls, "Print");
  Method(cls, "WriteLog", &S::WriteLog);
  Shared<&VX_ENGINE_NATIVES::GetConfig>(cls, "GetConfig", ",0");
  Shared<&VX_ENGINE_NATIVES::GetConfigToArray>(cls, "GetConfigToArray", ",0");
  // The name seen by scripts is spelled "Response", unlike the member function.
  Method(cls, "SetOldConfigResponse", &S::SetOldConfigRespose);
  sn::AddConfigEdits(cls);
  sn::AddBaseDnsAndReload(cls);
  Method(cls, "GetClientIP", &S::GetClientIP);
  Method(cls, "GetClientReverseDns", &S::GetClientReverseDns);
  Method(cls, "IsAllowIpAdmin", &S::IsAllowIpAdmin);
  sn::AddDomainsStoresCommunityPhishing(cls);
  Method(cls, "AddCronJob", &S::AddCronJob);
  Method(cls, "DeleteCronJob", &S::DeleteCronJob);
  Method(cls, "ViewCronJob", &S::ViewCronJob, ",0,0");
  Method(cls, "PlugInInstall", &S::PlugInInstall);
  Method(cls, "PlugInUninstall", &S::PlugInUninstall);
  Method(cls, "GetPlugInInstalled", &S::GetPlugInInstalled);
  Method(cls, "AddAntispamScript", &S::AddAntispamScript);
  Method(cls, "DeleteAntispamScript", &S::DeleteAntispamScript);
  Method(cls, "RunScript", &S::RunScript);
  // The interpreter gets the class under kScriptName.
  interp->addExternClass(S::kScriptName, cls);
}
