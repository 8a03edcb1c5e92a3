/*
 * Implements the natives that the administration and cron script classes share. Every method
 * reaches its target through the host's Core() (Format and Print through Caller()) and follows one
 * pointer to the configuration, resolver, local-domain store, engine store, community or phishing
 * object. Most methods return "", 0, -1 or null, or do nothing, when that link or a needed
 * argument is null, while the DNS and GetConfig helpers receive the null and handle it themselves.
 * Text results come back through the object's own m_res or m_buffer_format, which each such call
 * hands to its helper. Edits of the domain template go through one process-wide mutex.
 */
#include "servers/server_script_natives.h"

#include <cstdio>
#include <mutex>

#include "base/fileini.h"
#include "base/utility.h"
#include "bindings/host_config.h"
#include "bindings/script_format.h"
#include "core/brevantcore.h"
#include "core/config.h"
#include "engines/autolightwhitelist.h"
#include "engines/bayes.h"
#include "engines/community.h"
#include "engines/dns.h"
#include "engines/dns_text_query.h"
#include "engines/dnsbl_text_query.h"
#include "engines/greylist.h"
#include "engines/helo_forget.h"
#include "engines/ip_imbargo.h"
#include "engines/localdomain.h"
#include "engines/phishing.h"
#include "engines/rules.h"
#include "engines/spam_trap.h"
#include "script/interpreter.h"

VX_SERVER_SCRIPT::~VX_SERVER_SCRIPT() = default;

CConfig* VX_SERVER_SCRIPT::Config() const {
  CBrevantCore* core = Core();
  return core != nullptr ? core->m_pconfig : nullptr;
}

const char* VX_SERVER_SCRIPT::Format(ExtraArgs& args, const char* str) {
  Interpreter* caller = Caller();
  // Without an interpreter or text the buffer is emptied too, so no earlier result is kept in it.
  if (caller == nullptr || str == nullptr) {
    m_buffer_format.Empty();
    return "";
  }
  // The calling interpreter's log is passed so that formatting can report to it.
  return ScriptFormat(m_buffer_format, str, args, caller->m_log);
}

void VX_SERVER_SCRIPT::Print(const char* str) {
  if (Caller() == nullptr || str == nullptr) return;
  // Output goes to the process's standard output and is flushed at once, so each Print shows up
  // immediately rather than when the stream's buffer fills.
  std::fputs(str, stdout);
  std::fflush(stdout);
}

const char* VX_SERVER_SCRIPT::GetConfig(const char* var, const char* key) {
  return HostGetConfig(Config(), m_res, var, key);
}

int VX_SERVER_SCRIPT::GetConfigToArray(VX_Array* array, const char* section) {
  CConfig* config = Config();
  if (config == nullptr || array == nullptr) return 0;
  // 1 means only that a configuration and an array were there, whatever the section holds.
  config->GetItemesKey(array, section);
  return 1;
}

void VX_SERVER_SCRIPT::SetConfig(const char* section, const char* key, const char* value) {
  CConfig* config = Config();
  if (config == nullptr || section == nullptr || key == nullptr || value == nullptr) return;
  config->WriteString(section, key, value);
}

void VX_SERVER_SCRIPT::DeleteFromConfig(const char* section, const char* key) {
  CConfig* config = Config();
  if (config == nullptr || section == nullptr || key == nullptr) return;
  config->DeleteKey(section, key);
}

void VX_SERVER_SCRIPT::WaitForReplaceConfig() {
  CConfig* config = Config();
  if (config == nullptr) return;
  // The configuration is read again first, and the application path is then set from the reloaded
  // values.
  config->ReadConfig();
  SetAppPath(config->Get()->app_path.GetData());
}

void VX_SERVER_SCRIPT::SaveConfig() {
  if (CConfig* config = Config()) config->SaveConfig();
}

void VX_SERVER_SCRIPT::SetLevelReBootConfig(int level) {
  if (CConfig* config = Config()) config->SetLevelReboot(level);
}

void VX_SERVER_SCRIPT::SetRebootConfig(int flag) {
  CConfig* config = Config();
  if (config == nullptr) return;
  // Only flag 1 turns reboot on, lifting a negative level to 0 and leaving 3 as 3; any other flag,
  // such as 2, turns it off and sets a non-negative level to -1.
  if (flag == 1) {
    if (config->GetLevelReboot() < 0) config->SetLevelReboot(0);
    config->SetReboot(true);
  } else {
    if (config->GetLevelReboot() >= 0) config->SetLevelReboot(-1);
    config->SetReboot(false);
  }
}

float VX_SERVER_SCRIPT::DNSBL_Score(const char* ip) {
  CBrevantCore* core = Core();
  return core != nullptr ? DnsBLScore(core->m_vx_dnsbl, ip) : 0;
}

const char* VX_SERVER_SCRIPT::DNSBL_Ns(const char* ip) {
  CBrevantCore* core = Core();
  return DnsBLZonesText(core != nullptr ? core->m_vx_dnsbl : nullptr, m_res, ip);
}

const char* VX_SERVER_SCRIPT::Dns(const char* name, int type, bool all) {
  CBrevantCore* core = Core();
  CDns* dns = core != nullptr ? core->m_vx_dns : nullptr;
  // The timeout is the resolver's own, or 0 when there is none; a null resolver is still handed to
  // the helper.
  return DnsAnswersText(dns, m_res, name, type, all, dns != nullptr ? dns->GetTimeOut() : 0);
}

const char* VX_SERVER_SCRIPT::DNS_Reverse(const char* ip) { return Dns(ip, DNS_PTR, false); }

const char* VX_SERVER_SCRIPT::DNS_Resolve(const char* hostname) {
  CBrevantCore* core = Core();
  CDns* dns = core != nullptr ? core->m_vx_dns : nullptr;
  return DnsResolveText(dns, m_res, hostname, kMaxAliasHops, dns != nullptr ? dns->GetTimeOut() : 0);
}

// The :: picks the record-type constant at global scope; unqualified, DNS_MX would name this
// member function.
const char* VX_SERVER_SCRIPT::DNS_MX(const char* hostname) { return Dns(hostname, ::DNS_MX, true); }

const char* VX_SERVER_SCRIPT::DNS_NS(const char* hostname) { return Dns(hostname, ::DNS_NS, true); }

const char* VX_SERVER_SCRIPT::DNS_TXT(const char* hostname) { return Dns(hostname, ::DNS_TXT, false); }

namespace {

CLocalDomain* DomainsOf(CBrevantCore* core) { return core != nullptr ? core->m_local_domain : nullptr; }

// One edit of the domain template at a time in the process: two scripts
// editing it at once must not lose either change.
std::mutex& DomainTemplateLock() {
  // A function-local static is built on first use, with thread-safe initialisation, and is shared
  // by every object in the process.
  static std::mutex lock;
  return lock;
}

}  // namespace

int VX_SERVER_SCRIPT::InsertDomain(const char* domain) {
  CLocalDomain* domains = DomainsOf(Core());
  // -1, not 0, marks a missing store or domain here; otherwise the store's own result is returned.
  return domains != nullptr && domain != nullptr ? domains->InsertDomain(domain) : -1;
}

CDomainConf* VX_SERVER_SCRIPT::GetDomain(const char* domain) {
  CLocalDomain* domains = DomainsOf(Core());
  if (domains == nullptr || domain == nullptr) return nullptr;
  return m_domain_uses.Hold(domains->GetDomain(domain));
}

int VX_SERVER_SCRIPT::DeleteDomain(const char* domain) {
  CLocalDomain* domains = DomainsOf(Core());
  return domains != nullptr && domain != nullptr ? domains->DeleteDomain(domain) : 0;
}

// The local-domain store is handed out as its CDB_RAM base.
CDB_RAM* VX_SERVER_SCRIPT::GetDBRamDomain() { return DomainsOf(Core()); }

void VX_SERVER_SCRIPT::SaveDomain() {
  if (CLocalDomain* domains = DomainsOf(Core())) domains->SuperSave();
}

void VX_SERVER_SCRIPT::LoadDomainConfig() {
  if (CLocalDomain* domains = DomainsOf(Core())) domains->SuperLoad();
}

void VX_SERVER_SCRIPT::EditDomainTemplate(const char* section, const char* key, const char* value) {
  // The path is built before the lock; the lock then covers load, change and save, so each edit
  // reads the file as the previous edit left it.
  String path;
  MakeAppPath(path, kDomainTemplate);
  std::lock_guard<std::mutex> one_edit(DomainTemplateLock());
  CFileINI ini;
  // An absent template is never created.
  if (!ini.Load(path.GetData())) return;
  // A null value means delete; only DeleteVarFromDomainTemplate passes one, as
  // AddVarToDomainTemplate refuses a null value.
  if (value != nullptr) {
    ini.WriteString(section, key, value);
  } else {
    ini.DeleteKey(section, key);
  }
  ini.Save(path.GetData());
}

void VX_SERVER_SCRIPT::AddVarToDomainTemplate(const char* section, const char* key, const char* value) {
  // The core is not used by the edit, but without it the call does nothing, like the other natives
  // here.
  if (Core() == nullptr || section == nullptr || key == nullptr || value == nullptr) return;
  EditDomainTemplate(section, key, value);
}

void VX_SERVER_SCRIPT::DeleteVarFromDomainTemplate(const char* section, const char* key) {
  if (Core() == nullptr || section == nullptr || key == nullptr) return;
  EditDomainTemplate(section, key, nullptr);
}

CDB_RAM* VX_SERVER_SCRIPT::GetDBRamSpamTrap() {
  CBrevantCore* core = Core();
  return core != nullptr ? core->m_spam_trap : nullptr;
}

CDB_RAM* VX_SERVER_SCRIPT::GetDBRamIpInferno() {
  CBrevantCore* core = Core();
  return core != nullptr ? core->m_ip_imbargo : nullptr;
}

CDB_RAM* VX_SERVER_SCRIPT::GetDBRamHelo() {
  CBrevantCore* core = Core();
  return core != nullptr ? core->m_helo_forget : nullptr;
}

CRules* VX_SERVER_SCRIPT::GetRulesDB() {
  CBrevantCore* core = Core();
  return core != nullptr ? core->m_rules : nullptr;
}

CBayes* VX_SERVER_SCRIPT::GetDBBayes() {
  CBrevantCore* core = Core();
  return core != nullptr ? core->m_vx_bayes : nullptr;
}

int VX_SERVER_SCRIPT::SetHeloRefreshThread() {
  CBrevantCore* core = Core();
  if (core == nullptr || core->m_helo_forget == nullptr || core->m_pconfig == nullptr) return 0;
  // 0 while a refresh is already marked as running, so a second one is not started alongside it.
  if (core->m_helo_forget->IsRefresh.load()) return 0;
  // One snapshot of the configuration supplies both the public address and the name, so the two
  // come from the same reading.
  CConfigSnapshot values = core->m_pconfig->Get();
  Vector<String> names;
  // Without a local-domain store the list of names stays empty.
  if (core->m_local_domain != nullptr) names = core->m_local_domain->GetLocalDomainNames();
  return core->m_helo_forget->WhoIsI(values->myippub.GetData(), values->myname.GetData(), core->m_vx_dns, names) != 0
             ? 1
             : 0;
}

int VX_SERVER_SCRIPT::ViewGreyListDB(VX_Array* arr, int allavota, int start, const char* search, int col) {
  CBrevantCore* core = Core();
  if (core == nullptr || core->m_greylist == nullptr || arr == nullptr) return 0;
  // The greylist's own return value is passed back unchanged.
  return core->m_greylist->ViewGreyListDB(arr, allavota, start, search, col);
}

int VX_SERVER_SCRIPT::ViewALWLDB(VX_Array* arr, int allavota, int start, const char* search, int col) {
  CBrevantCore* core = Core();
  if (core == nullptr || core->m_alwl == nullptr || arr == nullptr) return 0;
  return core->m_alwl->ViewALWLDB(arr, allavota, start, search, col);
}

void VX_SERVER_SCRIPT::AddALWL(const char* from, const char* to) {
  CBrevantCore* core = Core();
  if (core != nullptr && core->m_alwl != nullptr && from != nullptr && to != nullptr) core->m_alwl->AddALWL(from, to);
}

int VX_SERVER_SCRIPT::IsALWL(const char* from, const char* to) {
  CBrevantCore* core = Core();
  if (core == nullptr || core->m_alwl == nullptr || from == nullptr || to == nullptr) return 0;
  return core->m_alwl->IsALWL(from, to);
}

void VX_SERVER_SCRIPT::LoadALWL() {
  CBrevantCore* core = Core();
  if (core != nullptr && core->m_alwl != nullptr) core->m_alwl->Load();
}

namespace {

CCommunityBrevant* CommunityOf(CBrevantCore* core) { return core != nullptr ? core->m_community : nullptr; }

Cphishing* PhishingOf(CBrevantCore* core) { return core != nullptr ? core->m_phishing : nullptr; }

}  // namespace

int VX_SERVER_SCRIPT::VCTest(const char* key) {
  CCommunityBrevant* community = CommunityOf(Core());
  // 1 only when the community object exists, a key is given and the test succeeds.
  return community != nullptr && key != nullptr && community->CommunityTest(0, key) ? 1 : 0;
}

int VX_SERVER_SCRIPT::VCRefreshServer() {
  CCommunityBrevant* community = CommunityOf(Core());
  return community != nullptr && community->RefreshServerFromCommunity(0) != 0 ? 1 : 0;
}

void VX_SERVER_SCRIPT::VCGetServer(VX_Array* array) {
  CCommunityBrevant* community = CommunityOf(Core());
  // The array is filled only when both the community object and the array exist; nothing is
  // returned either way.
  if (community != nullptr && array != nullptr) community->PopolateForRADMIN(array);
}

void VX_SERVER_SCRIPT::ViewPhishingDB(VX_Array* array) {
  Cphishing* phishing = PhishingOf(Core());
  if (phishing != nullptr && array != nullptr) phishing->ViewPhishingDB(array);
}

int VX_SERVER_SCRIPT::AddDomainPhishing(const char* domain) {
  Cphishing* phishing = PhishingOf(Core());
  return phishing != nullptr && domain != nullptr ? phishing->AddDomainFromGui(domain) : 0;
}

int VX_SERVER_SCRIPT::UpDateDomainPhishing(const char* olddomain, const char* newdomain) {
  Cphishing* phishing = PhishingOf(Core());
  if (phishing == nullptr || olddomain == nullptr || newdomain == nullptr) return 0;
  return phishing->UpDateFromGui(olddomain, newdomain);
}

int VX_SERVER_SCRIPT::DeleteDomainPhishing(const char* domain) {
  Cphishing* phishing = PhishingOf(Core());
  return phishing != nullptr && domain != nullptr ? phishing->DeleteFromGui(domain) : 0;
}

int VX_SERVER_SCRIPT::UpDateDBPhishingFromWWW() {
  Cphishing* phishing = PhishingOf(Core());
  return phishing != nullptr ? phishing->UpdateDB() : 0;
}

void VX_SERVER_SCRIPT::LoadDBPhishing() {
  Cphishing* phishing = PhishingOf(Core());
  if (phishing == nullptr) return;
  phishing->ReloadDefaultDb();
  phishing->LoadDB();
}

const char* VX_SERVER_SCRIPT::GetDBPhishingDate() {
  Cphishing* phishing = PhishingOf(Core());
  const char* date = phishing != nullptr ? phishing->GetDBDate() : nullptr;
  // A missing phishing store or date gives "" so the script always receives text.
  return date != nullptr ? date : "";
}
