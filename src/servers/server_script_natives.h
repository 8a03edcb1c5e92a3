#pragma once

#include "base/str.h"
#include "bindings/class_binding.h"
#include "bindings/creeq.h"
#include "bindings/shared_names.h"
#include "bindings/vx_inconde.h"
#include "bindings/vx_string.h"
#include "bindings/vx_tempo.h"
#include "engines/domain_uses.h"
#include "script/call_bindings.h"

class CBayes;
class CBrevantCore;
class CConfig;
class CDB_RAM;
class CDomainConf;
class CRules;
class Interpreter;
class VX_Array;

// The natives that the administration and the cron script classes share:
// the host functions they have in common with the antispam class (Format,
// Print, GetConfig, the DNS look-ups, GetDomain, the white-list and greylist
// views) and the configuration, local-domain, engine-store, community and
// phishing groups. A host class derives from it and tells where its core
// and its running interpreter are.
//
// Without a core (no instance) or with a null text, array or object
// argument, a native does nothing and gives "", 0 or -1 (InsertDomain).
class VX_SERVER_SCRIPT : public CREeq, public VX_Tempo, public VX_InConde, public VX_String {
public:
  VX_SERVER_SCRIPT() = default;
  ~VX_SERVER_SCRIPT() override;

  const char* Format(ExtraArgs& args, const char* str);
  void Print(const char* str);
  const char* GetConfig(const char* var, const char* key);
  int GetConfigToArray(VX_Array* array, const char* section);
  void SetConfig(const char* section, const char* key, const char* value);
  void DeleteFromConfig(const char* section, const char* key);
  void WaitForReplaceConfig();
  void SaveConfig();
  void SetLevelReBootConfig(int level);
  void SetRebootConfig(int flag);

  float DNSBL_Score(const char* ip);
  const char* DNSBL_Ns(const char* ip);
  const char* DNS_Reverse(const char* ip);
  const char* DNS_Resolve(const char* hostname);
  const char* DNS_MX(const char* hostname);
  const char* DNS_NS(const char* hostname);
  const char* DNS_TXT(const char* hostname);

  int InsertDomain(const char* domain);
  CDomainConf* GetDomain(const char* domain);
  int DeleteDomain(const char* domain);
  CDB_RAM* GetDBRamDomain();
  void SaveDomain();
  void LoadDomainConfig();
  void AddVarToDomainTemplate(const char* section, const char* key, const char* value);
  void DeleteVarFromDomainTemplate(const char* section, const char* key);

  CDB_RAM* GetDBRamSpamTrap();
  CDB_RAM* GetDBRamIpInferno();
  CDB_RAM* GetDBRamHelo();
  CRules* GetRulesDB();
  int SetHeloRefreshThread();
  CBayes* GetDBBayes();
  int ViewGreyListDB(VX_Array* arr, int allavota, int start, const char* search, int col);
  int ViewALWLDB(VX_Array* arr, int allavota, int start, const char* search, int col);
  void AddALWL(const char* from, const char* to);
  int IsALWL(const char* from, const char* to);
  void LoadALWL();

  int VCTest(const char* key);
  int VCRefreshServer();
  void VCGetServer(VX_Array* array);

  void ViewPhishingDB(VX_Array* array);
  int AddDomainPhishing(const char* domain);
  int UpDateDomainPhishing(const char* olddomain, const char* newdomain);
  int DeleteDomainPhishing(const char* domain);
  int UpDateDBPhishingFromWWW();
  void LoadDBPhishing();
  const char* GetDBPhishingDate();

  // The template of per-domain variables under the application directory.
  static constexpr const char* kDomainTemplate = "db/local_domain_add_config.vxtemplate";
  // Aliases DNS_Resolve follows before it gives "".
  static constexpr int kMaxAliasHops = 8;

  String m_buffer_format;
  String m_res;

protected:
  // The core of the run's instance, or null without one.
  virtual CBrevantCore* Core() const = 0;
  // The interpreter running the script, or null without an instance.
  virtual Interpreter* Caller() const = 0;

  CConfig* Config() const;

private:
  const char* Dns(const char* name, int type, bool all);
  // Changes one entry of the domain template when the template exists.
  void EditDomainTemplate(const char* section, const char* key, const char* value);

  // The domain configurations the script took, kept while it lives.
  CDomainUses m_domain_uses;
};

// Registration of the shared natives, in the order both classes list them.
namespace server_natives {

template <class Host>
void AddFormat(ExternClass<Host>* cls) {
  cls->addClassFunction("Format", new ExternClassRest<Host, const char*, const char*>(
                                      [](Host* h, ExtraArgs& args, const char* str) { return h->Format(args, str); },
                                      ",..."));
}

// SetConfig, DeleteFromConfig, WaitForReplaceConfig, SaveConfig.
template <class Host>
void AddConfigEdits(ExternClass<Host>* cls) {
  using S = VX_SERVER_SCRIPT;
  Shared<&S::SetConfig>(cls, "SetConfig");
  Shared<&S::DeleteFromConfig>(cls, "DeleteFromConfig");
  Shared<&S::WaitForReplaceConfig>(cls, "WaitForReplaceConfig");
  Shared<&S::SaveConfig>(cls, "SaveConfig");
}

// The 44 base names, the DNS look-ups, SetLevelReBootConfig and
// SetRebootConfig.
template <class Host>
void AddBaseDnsAndReload(ExternClass<Host>* cls) {
  using S = VX_SERVER_SCRIPT;
  AddSharedNames(cls);
  Shared<&S::DNSBL_Score>(cls, "DNSBL_Score");
  Shared<&S::DNSBL_Ns>(cls, "DNSBL_Ns");
  Shared<&S::DNS_Reverse>(cls, "DNS_Reverse");
  Shared<&S::DNS_Resolve>(cls, "DNS_Resolve");
  Shared<&S::DNS_MX>(cls, "DNS_MX");
  Shared<&S::DNS_NS>(cls, "DNS_NS");
  Shared<&S::DNS_TXT>(cls, "DNS_TXT");
  Shared<&S::SetLevelReBootConfig>(cls, "SetLevelReBootConfig");
  Shared<&S::SetRebootConfig>(cls, "SetRebootConfig");
}

// InsertDomain to GetDBPhishingDate.
template <class Host>
void AddDomainsStoresCommunityPhishing(ExternClass<Host>* cls) {
  using S = VX_SERVER_SCRIPT;
  Shared<&S::InsertDomain>(cls, "InsertDomain");
  Shared<&S::GetDomain>(cls, "GetDomain");
  Shared<&S::DeleteDomain>(cls, "DeleteDomain");
  Shared<&S::GetDBRamDomain>(cls, "GetDBRamDomains");
  Shared<&S::SaveDomain>(cls, "SaveDomains");
  Shared<&S::LoadDomainConfig>(cls, "LoadDomainsConfig");
  Shared<&S::AddVarToDomainTemplate>(cls, "AddVarToDomainTemplate");
  Shared<&S::DeleteVarFromDomainTemplate>(cls, "DeleteVarFromDomainTemplate");
  Shared<&S::GetDBRamSpamTrap>(cls, "GetDBRamSpamTrap");
  Shared<&S::GetDBRamIpInferno>(cls, "GetDBRamIpInferno");
  Shared<&S::GetDBRamHelo>(cls, "GetDBRamHelo");
  Shared<&S::GetRulesDB>(cls, "GetRulesDB");
  Shared<&S::SetHeloRefreshThread>(cls, "SetHeloRefresh");
  Shared<&S::GetDBBayes>(cls, "GetDBBayes");
  Shared<&S::ViewGreyListDB>(cls, "ViewGreyListDB", ",100,0,0,0");
  Shared<&S::ViewALWLDB>(cls, "ViewALWLDB", ",100,0,0,0");
  Shared<&S::AddALWL>(cls, "AddALWL");
  Shared<&S::IsALWL>(cls, "IsALWL");
  Shared<&S::LoadALWL>(cls, "LoadALWL");
  Shared<&S::VCTest>(cls, "VCTest");
  Shared<&S::VCRefreshServer>(cls, "VCRefreshServer");
  Shared<&S::VCGetServer>(cls, "VCGetServer");
  Shared<&S::ViewPhishingDB>(cls, "ViewPhishingDB");
  Shared<&S::AddDomainPhishing>(cls, "AddDomainPhishing");
  Shared<&S::UpDateDomainPhishing>(cls, "UpDateDomainPhishing");
  Shared<&S::DeleteDomainPhishing>(cls, "DeleteDomainPhishing");
  Shared<&S::UpDateDBPhishingFromWWW>(cls, "UpDateDBPhishingFromWWW");
  Shared<&S::LoadDBPhishing>(cls, "LoadDBPhishing");
  Shared<&S::GetDBPhishingDate>(cls, "GetDBPhishingDate");
}

}  // namespace server_natives
