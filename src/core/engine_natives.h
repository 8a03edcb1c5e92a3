#pragma once

#include "base/str.h"
#include "bindings/creeq.h"
#include "bindings/persistent.h"
#include "bindings/vx_inconde.h"
#include "bindings/vx_string.h"
#include "bindings/vx_tempo.h"
#include "core/engine_view.h"
#include "engines/stores/domain_uses.h"
#include "script/call_bindings.h"

class CDB_RAM;
class CLogSimple;
class CDomainConf;
class Interpreter;
class VX_Array;

// The natives through which every host script class (antispam,
// administration, cron) reaches the configuration and the engines, one
// implementation for all; each host registers the ones its table lists and
// tells where its engines and its running interpreter are.
//
// Natives never fail: without their context (no instance, so an empty
// engine view, or no such engine) or with a null text, array or object
// argument, a native does nothing and gives "", 0 or -1 (the two local-
// domain look-ups and InsertDomain), or the value named at it. A text result
// points into m_res or m_buffer_format (or into the engine's own buffer) and
// stays valid until the next call that writes the same place.
class VX_ENGINE_NATIVES : public CREeq, public VX_Tempo, public VX_InConde, public VX_String {
public:
  VX_ENGINE_NATIVES() = default;
  ~VX_ENGINE_NATIVES() override;

  // Host functions: formatting, output, configuration values, a domain's
  // settings, DNS and blocklist queries, persistent objects.
  const char* Format(ExtraArgs& args, const char* str);
  void Print(const char* str);
  const char* GetConfig(const char* var, const char* key);
  // Kept alive (with its lock given back after each event) by the host's
  // holder while the script may use it.
  CDomainConf* GetDomain(const char* domain);
  // The blocklist client: the listing zones' total weight and text.
  float DNSBL_Score(const char* ip);
  const char* DNSBL_Ns(const char* ip);
  const char* DNS_Reverse(const char* ip);
  const char* DNS_Resolve(const char* hostname);
  const char* DNS_MX(const char* hostname);
  const char* DNS_NS(const char* hostname);
  const char* DNS_TXT(const char* hostname);
  Variable GetPersistentOBJ(const char* name, const char* nameobj);
  Variable CreatePersistentOBJ(const char* name, const char* nameobj);
  void DeletePersistentOBJ(const char* name);

  // The local domains and the small address stores: -1 from the two domain
  // look-ups, total_score from RecalculatingScoreByUser, otherwise "" or 0
  // without the engine.
  int IsIpInferno(const char* ip);
  void AddIpInferno(const char* ip, int time_embargo);
  void AddALWL(const char* from, const char* to);
  int IsALWL(const char* from, const char* to);
  int ViewALWLDB(VX_Array* arr, int allavota, int start, const char* search, int col);
  int IsLocalDomainByRCPT_TO(const char* rcptto);
  int IsWhiteBlackList(const char* to, const char* from);
  int IsSpamLover(const char* to);
  float RecalculatingScoreByUser(float total_score, float config_spam_score, const char* rcptto);
  int IsSpamTrap(const char* rcptto);
  const char* GetSpamTrapResponse();

  // The range sets, today's statistics, the HELO store and the community
  // client; "NEUTRAL" from the score's name without the community client.
  int IsIpWhiteList(const char* ip);
  int IsRelayIp(const char* ip);
  int IsWhiteIpGreyList(const char* ip);
  void StatisticValue(const char* name_key, int family, int ord, float value, int oper_enum);
  int IsForgetHelo(const char* helo);
  int IsValidKeyVelkoCommunity();
  void VelkoCommunityAnnunce(const char* ip, const char* reverse_dns, const char* mfrom);
  float VelkoCommunityQuery(const char* ip, const char* reverse_dns, const char* mfrom);
  const char* VelkoCommunityGetEnumStringFormScore(float score);

  // The SPF result code of a sender; Neutral when an argument or the engine
  // is missing.
  int SPFQuery(const char* ip, const char* mailfrom, const char* helo);

  // Greylisting, counted in today's statistics.
  const char* PrepareTriplesGreyList(const char* to, const char* ip, const char* from, const char* helo,
                                     const char* revers_dns);
  int PassGreyList(const char* triples);
  void AddToGreyList(const char* triples);
  int GetForgedCountGreyList(const char* triples);
  void ResetForgedCountGreyList(const char* triples);
  int ViewGreyListDB(VX_Array* arr, int allavota, int start, const char* search, int col);

  // The configuration: its text in memory, its typed settings, its reload.
  int GetConfigToArray(VX_Array* array, const char* section);
  void SetConfig(const char* section, const char* key, const char* value);
  void DeleteFromConfig(const char* section, const char* key);
  void WaitForReplaceConfig();
  void SaveConfig();
  void SetLevelReBootConfig(int level);
  void SetRebootConfig(int flag);

  // The local domains and their template.
  int InsertDomain(const char* domain);
  int DeleteDomain(const char* domain);
  CDB_RAM* GetDBRamDomain();
  // 1 when the list was saved, else 0 (told).
  int SaveDomain();
  void LoadDomainConfig();
  // 1 when the template took the entry; 0 when it is absent or could not be
  // saved, or the name holds a blank, "=", "[" or a line end.
  int AddVarToDomainTemplate(const char* section, const char* key, const char* value);
  void DeleteVarFromDomainTemplate(const char* section, const char* key);

  // The engines' stores handed to scripts, and their refreshes.
  CDB_RAM* GetDBRamSpamTrap();
  CDB_RAM* GetDBRamIpInferno();
  CDB_RAM* GetDBRamHelo();
  CRules* GetRulesDB();
  CBayes* GetDBBayes();
  int SetHeloRefreshThread();
  void LoadALWL();

  // The community exchange and the phishing database.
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
  // Aliases DNS_Resolve follows before it gives "" (a loop of aliases in a
  // domain taken from mail must not hold the caller).
  static constexpr int kMaxAliasHops = 8;

  String m_buffer_format;
  String m_res;

protected:
  // The configuration and engines the natives use; empty without an
  // instance.
  virtual CEngineView Engines() const = 0;
  // The interpreter running the script; null without an instance.
  virtual Interpreter* Caller() const = 0;
  // Where GetDomain keeps the domains the script took: by default this
  // object, so they live as long as it does.
  virtual CDomainUses& DomainUses();

  // WriteLog into a host's log: with a message, one item of loglevel with
  // the running script as source file and family, or the host's
  // default_family when it is null, as type.
  void WriteLogTo(CLogSimple& log, int loglevel, const char* msg, const char* family, const char* default_family,
                  int id_conn);

private:
  using PersistentLookup = void* (VX_Brevant_kernel::*)(const char*, const char*, CPersistentUses*);

  const char* Dns(const char* name, int type, bool all);
  // The registry's object found (or made) by lookup, held for this object.
  Variable PersistentObject(PersistentLookup lookup, const char* name, const char* nameobj);
  // Changes one entry of the domain template when the template exists;
  // true when it was saved.
  bool EditDomainTemplate(const char* section, const char* key, const char* value);

  CDomainUses m_domain_uses;
  // Persistent objects the script took; they stay alive while this object
  // lives even when another thread deletes them from the registry.
  CPersistentUses m_persistent_uses;
};
