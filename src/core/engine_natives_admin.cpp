// The natives the administration and cron scripts manage the daemon with:
// the configuration, the local domains and their template, the engines'
// stores, the community exchange and the phishing database.
#include <cstring>
#include <mutex>

#include "base/fileini.h"
#include "base/utility.h"
#include "core/config.h"
#include "core/engine_natives.h"
#include "engines/dns/community.h"
#include "engines/scoring/phishing.h"
#include "engines/stores/autolightwhitelist.h"
#include "engines/stores/helo_forget.h"
#include "engines/stores/ip_imbargo.h"
#include "engines/stores/localdomain.h"
#include "engines/stores/spam_trap.h"

int VX_ENGINE_NATIVES::GetConfigToArray(VX_Array* array, const char* section) {
  CConfig* config = Engines().config;
  if (config == nullptr || array == nullptr) return 0;
  // Returns 1 whenever the configuration and the array exist, whatever GetItemesKey fills in;
  // section is passed on even when null.
  config->GetItemesKey(array, section);
  return 1;
}

void VX_ENGINE_NATIVES::SetConfig(const char* section, const char* key, const char* value) {
  CConfig* config = Engines().config;
  if (config == nullptr || section == nullptr || key == nullptr || value == nullptr) return;
  // Changes only the configuration held in memory; SaveConfig writes it out.
  config->WriteString(section, key, value);
}

void VX_ENGINE_NATIVES::DeleteFromConfig(const char* section, const char* key) {
  CConfig* config = Engines().config;
  if (config == nullptr || section == nullptr || key == nullptr) return;
  config->DeleteKey(section, key);
}

// Re-reads the configuration, then points the application directory at the app_path now in force,
// so later MakeAppPath calls use the reloaded value.
void VX_ENGINE_NATIVES::WaitForReplaceConfig() {
  CConfig* config = Engines().config;
  if (config == nullptr) return;
  config->ReadConfig();
  SetAppPath(config->Get()->app_path.GetData());
}

void VX_ENGINE_NATIVES::SaveConfig() {
  if (CConfig* config = Engines().config) config->SaveConfig();
}

void VX_ENGINE_NATIVES::SetLevelReBootConfig(int level) {
  if (CConfig* config = Engines().config) config->SetLevelReboot(level);
}

void VX_ENGINE_NATIVES::SetRebootConfig(int flag) {
  CConfig* config = Engines().config;
  if (config == nullptr) return;
  // Flag 1 raises a negative level to 0 and sets the reboot flag; any other flag lowers a level of
  // 0 or more to -1 and clears it. For example, level 3 stays 3 with flag 1 and becomes -1 with
  // flag 0.
  if (flag == 1) {
    if (config->GetLevelReboot() < 0) config->SetLevelReboot(0);
    config->SetReboot(true);
  } else {
    if (config->GetLevelReboot() >= 0) config->SetLevelReboot(-1);
    config->SetReboot(false);
  }
}

namespace {

// One edit of the domain template at a time in the process: two scripts
// editing it at once must not lose either change.
std::mutex& DomainTemplateLock() {
  // A function-local static is constructed on its first call, thread-safe since C++11, and does
  // not depend on the order of static initialisation.
  static std::mutex lock;
  return lock;
}

}  // namespace

int VX_ENGINE_NATIVES::InsertDomain(const char* domain) {
  CLocalDomain* domains = Engines().domains;
  // -1 marks a missing engine or a null name, while DeleteDomain gives 0 in those cases.
  return domains != nullptr && domain != nullptr ? domains->InsertDomain(domain) : -1;
}

int VX_ENGINE_NATIVES::DeleteDomain(const char* domain) {
  CLocalDomain* domains = Engines().domains;
  return domains != nullptr && domain != nullptr ? domains->DeleteDomain(domain) : 0;
}

CDB_RAM* VX_ENGINE_NATIVES::GetDBRamDomain() { return Engines().domains; }

int VX_ENGINE_NATIVES::SaveDomain() {
  CLocalDomain* domains = Engines().domains;
  // 0 covers both a missing engine and a failed SuperSave.
  return domains != nullptr && domains->SuperSave() ? 1 : 0;
}

void VX_ENGINE_NATIVES::LoadDomainConfig() {
  // Reloads the domain list from its store; nothing happens without the engine.
  if (CLocalDomain* domains = Engines().domains) domains->SuperLoad();
}

bool VX_ENGINE_NATIVES::EditDomainTemplate(const char* section, const char* key, const char* value) {
  String path;
  MakeAppPath(path, kDomainTemplate);
  // The lock spans the load, the edit and the save. Two edits therefore never read the same old
  // file, and the second save cannot drop the first change.
  std::lock_guard<std::mutex> one_edit(DomainTemplateLock());
  CFileINI ini;
  // An absent template is never created.
  if (!ini.Load(path.GetData())) return false;
  // A null value means delete the key: AddVarToDomainTemplate passes a value and
  // DeleteVarFromDomainTemplate passes null.
  if (value != nullptr) {
    ini.WriteString(section, key, value);
  } else {
    ini.DeleteKey(section, key);
  }
  return ini.Save(path.GetData());
}

int VX_ENGINE_NATIVES::AddVarToDomainTemplate(const char* section, const char* key, const char* value) {
  // The local domain engine must exist even though only the template file is edited.
  if (Engines().domains == nullptr || section == nullptr || key == nullptr || value == nullptr) return 0;
  // The file reads a name back without its blanks and cut at "=", and a
  // "[" or a line end would not survive the writing: such a name is refused
  // rather than changed into another.
  if (*key == '\0' || std::strpbrk(key, " =[\r\n") != nullptr) return 0;
  // For example, a key "max score" is refused for its blank, and "a=b" for its "=".
  return EditDomainTemplate(section, key, value) ? 1 : 0;
}

void VX_ENGINE_NATIVES::DeleteVarFromDomainTemplate(const char* section, const char* key) {
  if (Engines().domains == nullptr || section == nullptr || key == nullptr) return;
  // Whether the template was found and saved is not reported.
  EditDomainTemplate(section, key, nullptr);
}

CDB_RAM* VX_ENGINE_NATIVES::GetDBRamSpamTrap() { return Engines().spam_trap; }

CDB_RAM* VX_ENGINE_NATIVES::GetDBRamIpInferno() { return Engines().ip_embargo; }

CDB_RAM* VX_ENGINE_NATIVES::GetDBRamHelo() { return Engines().helo; }

CRules* VX_ENGINE_NATIVES::GetRulesDB() { return Engines().rules; }

CBayes* VX_ENGINE_NATIVES::GetDBBayes() { return Engines().bayes; }

int VX_ENGINE_NATIVES::SetHeloRefreshThread() {
  const CEngineView engines = Engines();
  if (engines.helo == nullptr || engines.config == nullptr) return 0;
  // While a refresh is running, 0 is returned and no second one starts.
  if (engines.helo->IsRefresh.load()) return 0;
  CConfigSnapshot values = engines.config->Get();
  Vector<String> names;
  // Without the domain engine the name list stays empty and WhoIsI still runs.
  if (engines.domains != nullptr) names = engines.domains->GetLocalDomainNames();
  // The two configured values are read from the snapshot taken just above, and any nonzero result
  // from WhoIsI becomes 1.
  return engines.helo->WhoIsI(values->myippub.GetData(), values->myname.GetData(), engines.dns, names) != 0 ? 1 : 0;
}

void VX_ENGINE_NATIVES::LoadALWL() {
  if (CAutoLightWhiteList* alwl = Engines().alwl) alwl->Load();
}

int VX_ENGINE_NATIVES::VCTest(const char* key) {
  CCommunityBrevant* community = Engines().community;
  // 1 only when the engine exists, the key is not null and the test succeeds.
  return community != nullptr && key != nullptr && community->CommunityTest(0, key) ? 1 : 0;
}

int VX_ENGINE_NATIVES::VCRefreshServer() {
  CCommunityBrevant* community = Engines().community;
  // A nonzero refresh result becomes 1, and a missing engine gives 0.
  return community != nullptr && community->RefreshServerFromCommunity(0) != 0 ? 1 : 0;
}

void VX_ENGINE_NATIVES::VCGetServer(VX_Array* array) {
  CCommunityBrevant* community = Engines().community;
  if (community != nullptr && array != nullptr) community->PopolateForRADMIN(array);
}

void VX_ENGINE_NATIVES::ViewPhishingDB(VX_Array* array) {
  Cphishing* phishing = Engines().phishing;
  if (phishing != nullptr && array != nullptr) phishing->ViewPhishingDB(array);
}

int VX_ENGINE_NATIVES::AddDomainPhishing(const char* domain) {
  Cphishing* phishing = Engines().phishing;
  return phishing != nullptr && domain != nullptr ? phishing->AddDomainFromGui(domain) : 0;
}

int VX_ENGINE_NATIVES::UpDateDomainPhishing(const char* olddomain, const char* newdomain) {
  Cphishing* phishing = Engines().phishing;
  if (phishing == nullptr || olddomain == nullptr || newdomain == nullptr) return 0;
  // The engine's own result is returned unchanged; a missing engine or a null name gives 0.
  return phishing->UpDateFromGui(olddomain, newdomain);
}

int VX_ENGINE_NATIVES::DeleteDomainPhishing(const char* domain) {
  Cphishing* phishing = Engines().phishing;
  return phishing != nullptr && domain != nullptr ? phishing->DeleteFromGui(domain) : 0;
}

int VX_ENGINE_NATIVES::UpDateDBPhishingFromWWW() {
  Cphishing* phishing = Engines().phishing;
  return phishing != nullptr ? phishing->UpdateDB() : 0;
}

void VX_ENGINE_NATIVES::LoadDBPhishing() {
  Cphishing* phishing = Engines().phishing;
  if (phishing == nullptr) return;
  // The default database is reloaded first, then LoadDB runs.
  phishing->ReloadDefaultDb();
  phishing->LoadDB();
}

const char* VX_ENGINE_NATIVES::GetDBPhishingDate() {
  Cphishing* phishing = Engines().phishing;
  const char* date = phishing != nullptr ? phishing->GetDBDate() : nullptr;
  // A null date from the engine, or no engine at all, becomes "", so a script never receives a
  // null text.
  return date != nullptr ? date : "";
}
