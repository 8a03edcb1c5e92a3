#pragma once

#include "base/str.h"
#include "bindings/creeq.h"
#include "bindings/persistent.h"
#include "bindings/vx_inconde.h"
#include "bindings/vx_string.h"
#include "bindings/vx_tempo.h"
#include "script/call_bindings.h"

class CBrevantCore;
class CDomainConf;
class CGreyList;
class CStatitiche_Brevant;
class VX_Array;
class CParseMail;
class CRulesResult;
class CLauchAntispam;
class VX_Array;
class Interpreter;
class VX_PROXY_ANTISPAM_INSTANCE;

// The script class through which the antispam scripts of an SMTP worker act
// on their session and reach the engines. A script makes its object with
// `new VX_ANTISPAM_SCRIPT($_this)`. Without an instance (a null argument)
// every function gives its neutral value; none throws.
//
// A text result points into one of the fields below and stays valid until
// the next call that writes the same field.
class VX_ANTISPAM_SCRIPT : public CREeq, public VX_Tempo, public VX_InConde, public VX_String {
public:
  // The name scripts construct it by.
  static constexpr const char* kScriptName = "VX_ANTISPAM_SCRIPT";

  explicit VX_ANTISPAM_SCRIPT(VX_PROXY_ANTISPAM_INSTANCE* instance);
  ~VX_ANTISPAM_SCRIPT() override;

  // Host functions shared with the administration and cron classes.
  const char* Format(ExtraArgs& args, const char* str);
  void Exit();
  void Print(const char* str);
  void WriteLog(int loglevel, const char* msg, const char* family);
  const char* GetConfig(const char* var, const char* key);
  CDomainConf* GetDomain(const char* domain);
  const char* DNS_Reverse(const char* ip);
  // The core's blocklist client: the listing zones' total weight and text.
  float DNSBL_Score(const char* ip);
  const char* DNSBL_Ns(const char* ip);
  const char* DNS_Resolve(const char* hostname);
  const char* DNS_MX(const char* hostname);
  const char* DNS_NS(const char* hostname);
  const char* DNS_TXT(const char* hostname);
  Variable GetPersistentOBJ(const char* name, const char* nameobj);
  Variable CreatePersistentOBJ(const char* name, const char* nameobj);
  void DeletePersistentOBJ(const char* name);

  // The local domains and the small address stores of the core.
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

  // The script's own session (its worker's connections, queues and marks).
  const char* GetClientIP();
  const char* GetClientReverseDns();
  const char* GetMTAIP();
  int ClientIsRelay();
  int ConnectToDefaultMTA();
  int ConnectToMTA(const char* host, const char* port);
  const char* GetNameServerMTA();
  const char* GetReplaceNameServerMTA();
  void InjectionExtensionMTA(const char* msg);
  void DropExtensionMTA(const char* msg);
  void SendToMTA(const char* msg);
  void SendToClient(const char* msg);
  void CloseClientConnection();
  void CloseMTAConnection();
  void CloseAllConnection();
  void DropBufferToMTA();
  void DropBufferToClient();
  void CloseClientConnAfterSendingQueue();
  int IsIpMaxSession(const char* ip);
  void RegisterSessionIp(const char* ip);
  int GetErrorCountRFC();
  void SetErrorCountRFC(int count);
  int GetSessionProperty();
  void RegisterSessionProperty(int property);
  void WriteHeaderMessages(const char* msg);
  void ModifyHeaderSubject(const char* msg);

  // The core's range sets and today's statistics; 0 or nothing without the
  // instance or the engine.
  int IsIpWhiteList(const char* ip);
  int IsRelayIp(const char* ip);
  int IsWhiteIpGreyList(const char* ip);
  void StatisticValue(const char* name_key, int family, int ord, float value, int oper_enum);

  // The HELO store and the community client; 0, nothing or "NEUTRAL"
  // without the instance or the engine.
  int IsForgetHelo(const char* helo);
  int IsLanIp(const char* ip);
  int IsValidKeyVelkoCommunity();
  void VelkoCommunityAnnunce(const char* ip, const char* reverse_dns, const char* mfrom);
  float VelkoCommunityQuery(const char* ip, const char* reverse_dns, const char* mfrom);
  const char* VelkoCommunityGetEnumStringFormScore(float score);

  // The session's parsed message (the worker's m_thismail); "" or 0 without
  // an instance.
  const char* GetEmailBody();
  const char* GetEmailHeader();
  const char* GetEmailSubject();
  const char* GetEmailMailFrom();
  const char* GetEmailMailTo();
  const char* GetEmailContentType();
  const char* GetEmailRaw();
  int GetEmailAttachmentCount();
  int GetEmailLen();
  const char* GetEmailAttachmentBuffer(int index);
  const char* GetEmailAttachmentContentType(int index);

  // The SPF result code of a sender (Neutral when an argument, the
  // instance or the engine is missing) and the name of a code.
  int SPFQuery(const char* ip, const char* mailfrom, const char* helo);
  const char* SPFResultString(int result);

  // Greylisting through the core's store, counted in today's statistics;
  // "", 0 or nothing without the instance or the engine.
  const char* PrepareTriplesGreyList(const char* to, const char* ip, const char* from, const char* helo,
                                     const char* revers_dns);
  int PassGreyList(const char* triples);
  void AddToGreyList(const char* triples);
  int GetForgedCountGreyList(const char* triples);
  void ResetForgedCountGreyList(const char* triples);
  int ViewGreyListDB(VX_Array* arr, int allavota, int start, const char* search, int col);

  // The Bayes verdict of buffer parsed as a message, or of the session's
  // message when buffer is null; 3 (undecided) without the instance or the
  // engine, or when no token list could be built.
  int BayesianCheck(const char* buffer);
  // Quarantines email, or the session's message when it is null, as kind
  // bayes_res.
  void AddToBayesianQuarantine(const char* from, const char* to, int bayes_res, CParseMail* email);

  // The rule score of email, or of the session's message when it is null,
  // with the matched rules in result when one is given; 0 without the
  // instance or the engine.
  float RegularExpressionCheck(CParseMail* email, CRulesResult* result);
  // 1 when email (or the session's message) imitates a protected domain,
  // judged with the session's SPF result and envelope sender; the domain
  // is kept for GetFakePhishingDomain.
  int IsPhishing(CParseMail* email);
  const char* GetFakePhishingDomain();

  // Global values shared between the worker's scripts.
  void RegisterGlobalVariable(const char* name);
  void SetGlobalVariable(const char* name, const char* value);

  // Aliases DNS_Resolve follows before it gives "" (a loop of aliases in a
  // domain taken from mail must not hold the worker).
  static constexpr int kMaxAliasHops = 8;

  VX_PROXY_ANTISPAM_INSTANCE* m_instance;
  String m_buffer_format;
  String m_res;
  String m_phishing_fake_domain;

private:
  CLauchAntispam* Worker() const;
  CBrevantCore* Core() const;
  CParseMail* Mail() const;
  CGreyList* GreyList() const;
  CStatitiche_Brevant* Stats() const;
  // The interpreter whose event is running; null without one.
  Interpreter* Caller() const;
  const char* Dns(const char* name, int type, bool all);

  // Persistent objects this object's script took; they stay alive while it
  // lives even when another thread deletes them from the registry.
  CPersistentUses m_persistent_uses;
};

// Registers the class with its functions in interp under kScriptName.
void RegisterAntispamScript(Interpreter* interp);
