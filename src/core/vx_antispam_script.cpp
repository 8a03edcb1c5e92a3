#include "core/vx_antispam_script.h"

#include <cstdio>

#include "bindings/class_binding.h"
#include "bindings/class_call.h"
#include "bindings/host_config.h"
#include "bindings/persistent_value.h"
#include "bindings/script_format.h"
#include "bindings/shared_names.h"
#include "core/antispam_instance.h"
#include "core/brevantcore.h"
#include "core/config.h"
#include "core/lauchantispam.h"
#include "engines/autolightwhitelist.h"
#include "engines/bayes.h"
#include "engines/bayes_words.h"
#include "engines/community.h"
#include "engines/dns_text_query.h"
#include "engines/dnsbl_text_query.h"
#include "engines/domain_uses.h"
#include "engines/greylist.h"
#include "engines/helo_forget.h"
#include "engines/ip_imbargo.h"
#include "engines/ipnet.h"
#include "engines/localdomain.h"
#include "engines/spam_trap.h"
#include "engines/spf.h"
#include "engines/parsemail.h"
#include "engines/statistics_brevant.h"
#include "script/extern_class.h"
#include "script/interpreter.h"

VX_ANTISPAM_SCRIPT::VX_ANTISPAM_SCRIPT(VX_PROXY_ANTISPAM_INSTANCE* instance) : m_instance(instance) {}

VX_ANTISPAM_SCRIPT::~VX_ANTISPAM_SCRIPT() = default;

CLauchAntispam* VX_ANTISPAM_SCRIPT::Worker() const { return m_instance != nullptr ? m_instance->m_proxy : nullptr; }

Interpreter* VX_ANTISPAM_SCRIPT::Caller() const { return m_instance != nullptr ? m_instance->m_script : nullptr; }

namespace {

CBrevantCore* CoreOf(CLauchAntispam* worker) { return worker != nullptr ? worker->m_core : nullptr; }

CCommunityBrevant* CommunityOf(CLauchAntispam* worker) {
  CBrevantCore* core = CoreOf(worker);
  return core != nullptr ? core->m_community : nullptr;
}

int InRangeSet(CIPNET* set, const char* ip) { return set != nullptr ? set->IsValidIPintheRange(ip) : 0; }

}  // namespace

const char* VX_ANTISPAM_SCRIPT::Format(ExtraArgs& args, const char* str) {
  Interpreter* caller = Caller();
  if (caller == nullptr) {
    m_buffer_format.Empty();
    return "";
  }
  return ScriptFormat(m_buffer_format, str, args, caller->m_log);
}

void VX_ANTISPAM_SCRIPT::Exit() {
  if (Interpreter* caller = Caller()) caller->exit();
  CLauchAntispam* worker = Worker();
  if (worker == nullptr) return;
  worker->m_closeconn_script = true;
  if (worker->Client.con != nullptr) worker->Client.con->CloseComm();
  if (worker->Friend.con != nullptr) worker->Friend.con->CloseComm();
}

void VX_ANTISPAM_SCRIPT::Print(const char* str) {
  if (str == nullptr) return;
  std::fputs(str, stdout);
  std::fflush(stdout);
}

void VX_ANTISPAM_SCRIPT::WriteLog(int loglevel, const char* msg, const char* family) {
  CLauchAntispam* worker = Worker();
  if (worker == nullptr || msg == nullptr) return;
  Interpreter* caller = Caller();
  worker->m_log.LogS(loglevel, msg, caller != nullptr ? caller->m_name.GetData() : "", "",
                     family != nullptr ? family : "SCRIPT", worker->m_id_conn);
}

const char* VX_ANTISPAM_SCRIPT::GetConfig(const char* var, const char* key) {
  CBrevantCore* core = CoreOf(Worker());
  return HostGetConfig(core != nullptr ? core->m_pconfig : nullptr, m_res, var, key);
}

CBrevantCore* VX_ANTISPAM_SCRIPT::Core() const { return CoreOf(Worker()); }

// The configuration stays alive for the script's session through the
// instance's holder, whatever a reload or a delete does to the list.
CDomainConf* VX_ANTISPAM_SCRIPT::GetDomain(const char* domain) {
  CBrevantCore* core = Core();
  if (core == nullptr || core->m_local_domain == nullptr || domain == nullptr) return nullptr;
  return m_instance->m_domain_uses.Hold(core->m_local_domain->GetDomain(domain));
}

int VX_ANTISPAM_SCRIPT::IsIpInferno(const char* ip) {
  CBrevantCore* core = Core();
  return core != nullptr && core->m_ip_imbargo != nullptr ? core->m_ip_imbargo->IsIpImbargo(ip) : 0;
}

void VX_ANTISPAM_SCRIPT::AddIpInferno(const char* ip, int time_embargo) {
  CBrevantCore* core = Core();
  if (core != nullptr && core->m_ip_imbargo != nullptr) core->m_ip_imbargo->AddIP_Imbargo(ip, time_embargo);
}

void VX_ANTISPAM_SCRIPT::AddALWL(const char* from, const char* to) {
  CBrevantCore* core = Core();
  if (core != nullptr && core->m_alwl != nullptr) core->m_alwl->AddALWL(from, to);
}

int VX_ANTISPAM_SCRIPT::IsALWL(const char* from, const char* to) {
  CBrevantCore* core = Core();
  return core != nullptr && core->m_alwl != nullptr ? core->m_alwl->IsALWL(from, to) : 0;
}

int VX_ANTISPAM_SCRIPT::ViewALWLDB(VX_Array* arr, int allavota, int start, const char* search, int col) {
  CBrevantCore* core = Core();
  return core != nullptr && core->m_alwl != nullptr ? core->m_alwl->ViewALWLDB(arr, allavota, start, search, col)
                                                    : 0;
}

int VX_ANTISPAM_SCRIPT::IsLocalDomainByRCPT_TO(const char* rcptto) {
  CBrevantCore* core = Core();
  return core != nullptr && core->m_local_domain != nullptr ? core->m_local_domain->IsLocalDomainByRCPTO(rcptto)
                                                            : -1;
}

int VX_ANTISPAM_SCRIPT::IsWhiteBlackList(const char* to, const char* from) {
  CBrevantCore* core = Core();
  return core != nullptr && core->m_local_domain != nullptr ? core->m_local_domain->IsWhiteBlackList(to, from)
                                                            : -1;
}

int VX_ANTISPAM_SCRIPT::IsSpamLover(const char* to) {
  CBrevantCore* core = Core();
  return core != nullptr && core->m_local_domain != nullptr ? core->m_local_domain->IsSpamLover(to) : 0;
}

float VX_ANTISPAM_SCRIPT::RecalculatingScoreByUser(float total_score, float config_spam_score, const char* rcptto) {
  CBrevantCore* core = Core();
  if (core == nullptr || core->m_local_domain == nullptr) return total_score;
  return core->m_local_domain->RecalcolateScoreByUser(total_score, config_spam_score, rcptto);
}

int VX_ANTISPAM_SCRIPT::IsSpamTrap(const char* rcptto) {
  CBrevantCore* core = Core();
  return core != nullptr && core->m_spam_trap != nullptr ? core->m_spam_trap->IsSpamTrap(rcptto) : 0;
}

const char* VX_ANTISPAM_SCRIPT::GetSpamTrapResponse() {
  CBrevantCore* core = Core();
  return core != nullptr && core->m_spam_trap != nullptr ? core->m_spam_trap->GetRisposta() : "";
}

const char* VX_ANTISPAM_SCRIPT::Dns(const char* name, int type, bool all) {
  CBrevantCore* core = CoreOf(Worker());
  CDns* dns = core != nullptr ? core->m_vx_dns : nullptr;
  return DnsAnswersText(dns, m_res, name, type, all, dns != nullptr ? dns->GetTimeOut() : 0);
}

const char* VX_ANTISPAM_SCRIPT::DNS_Reverse(const char* ip) { return Dns(ip, DNS_PTR, false); }

float VX_ANTISPAM_SCRIPT::DNSBL_Score(const char* ip) {
  CBrevantCore* core = CoreOf(Worker());
  return DnsBLScore(core != nullptr ? core->m_vx_dnsbl : nullptr, ip);
}

const char* VX_ANTISPAM_SCRIPT::DNSBL_Ns(const char* ip) {
  CBrevantCore* core = CoreOf(Worker());
  return DnsBLZonesText(core != nullptr ? core->m_vx_dnsbl : nullptr, m_res, ip);
}

const char* VX_ANTISPAM_SCRIPT::DNS_Resolve(const char* hostname) {
  CBrevantCore* core = CoreOf(Worker());
  CDns* dns = core != nullptr ? core->m_vx_dns : nullptr;
  return DnsResolveText(dns, m_res, hostname, kMaxAliasHops, dns != nullptr ? dns->GetTimeOut() : 0);
}

const char* VX_ANTISPAM_SCRIPT::DNS_MX(const char* hostname) { return Dns(hostname, ::DNS_MX, true); }

const char* VX_ANTISPAM_SCRIPT::DNS_NS(const char* hostname) { return Dns(hostname, ::DNS_NS, true); }

const char* VX_ANTISPAM_SCRIPT::DNS_TXT(const char* hostname) { return Dns(hostname, ::DNS_TXT, false); }

Variable VX_ANTISPAM_SCRIPT::GetPersistentOBJ(const char* name, const char* nameobj) {
  CBrevantCore* core = CoreOf(Worker());
  void* object = core != nullptr && core->m_kernel_objects != nullptr
                     ? core->m_kernel_objects->GetPersistentOBJ(name, nameobj, &m_persistent_uses)
                     : nullptr;
  return PersistentObjectValue(Caller(), object, nameobj);
}

Variable VX_ANTISPAM_SCRIPT::CreatePersistentOBJ(const char* name, const char* nameobj) {
  CBrevantCore* core = CoreOf(Worker());
  void* object = core != nullptr && core->m_kernel_objects != nullptr
                     ? core->m_kernel_objects->CreatePersistentOBJ(name, nameobj, &m_persistent_uses)
                     : nullptr;
  return PersistentObjectValue(Caller(), object, nameobj);
}

void VX_ANTISPAM_SCRIPT::DeletePersistentOBJ(const char* name) {
  CBrevantCore* core = CoreOf(Worker());
  if (core == nullptr || core->m_kernel_objects == nullptr || name == nullptr) return;
  core->m_kernel_objects->DeletePersistentOBJ(name);
}

int VX_ANTISPAM_SCRIPT::SPFQuery(const char* ip, const char* mailfrom, const char* helo) {
  CBrevantCore* core = CoreOf(Worker());
  if (core == nullptr || core->m_spf == nullptr || ip == nullptr || mailfrom == nullptr || helo == nullptr) {
    return CSPF_Algo::kNeutral;
  }
  return core->m_spf->GetSPFQuery(ip, mailfrom, helo);
}

const char* VX_ANTISPAM_SCRIPT::SPFResultString(int result) {
  return m_instance != nullptr ? CSPF::SPFResultString(result) : "";
}

int VX_ANTISPAM_SCRIPT::IsIpWhiteList(const char* ip) {
  CBrevantCore* core = CoreOf(Worker());
  return core != nullptr ? InRangeSet(core->m_white_ip, ip) : 0;
}

int VX_ANTISPAM_SCRIPT::IsRelayIp(const char* ip) {
  CBrevantCore* core = CoreOf(Worker());
  return core != nullptr ? InRangeSet(core->m_ip_relay, ip) : 0;
}

int VX_ANTISPAM_SCRIPT::IsWhiteIpGreyList(const char* ip) {
  CBrevantCore* core = CoreOf(Worker());
  return core != nullptr ? InRangeSet(core->m_white_ip_grey, ip) : 0;
}

void VX_ANTISPAM_SCRIPT::StatisticValue(const char* name_key, int family, int ord, float value, int oper_enum) {
  CBrevantCore* core = CoreOf(Worker());
  if (core != nullptr && core->m_stats != nullptr) core->m_stats->m_day.AddItem(name_key, family, ord, value, oper_enum);
}

int VX_ANTISPAM_SCRIPT::IsForgetHelo(const char* helo) {
  CBrevantCore* core = CoreOf(Worker());
  return core != nullptr && core->m_helo_forget != nullptr && core->m_helo_forget->IsForgetHelo(helo) ? 1 : 0;
}

int VX_ANTISPAM_SCRIPT::IsLanIp(const char* ip) { return Worker() != nullptr && CCommunityBrevant::IsLanIp(ip) ? 1 : 0; }

int VX_ANTISPAM_SCRIPT::IsValidKeyVelkoCommunity() {
  CCommunityBrevant* community = CommunityOf(Worker());
  return community != nullptr && community->IsvalidKey() ? 1 : 0;
}

void VX_ANTISPAM_SCRIPT::VelkoCommunityAnnunce(const char* ip, const char* reverse_dns, const char* mfrom) {
  if (CCommunityBrevant* community = CommunityOf(Worker())) community->CommunityAnnunce(ip, reverse_dns, mfrom, 0);
}

float VX_ANTISPAM_SCRIPT::VelkoCommunityQuery(const char* ip, const char* reverse_dns, const char* mfrom) {
  CCommunityBrevant* community = CommunityOf(Worker());
  return community != nullptr ? community->CommunityQuery(ip, reverse_dns, mfrom, 0) : 0;
}

const char* VX_ANTISPAM_SCRIPT::VelkoCommunityGetEnumStringFormScore(float score) {
  CCommunityBrevant* community = CommunityOf(Worker());
  return community != nullptr ? community->GetResFromScore(score) : "NEUTRAL";
}

CGreyList* VX_ANTISPAM_SCRIPT::GreyList() const {
  CBrevantCore* core = CoreOf(Worker());
  return core != nullptr ? core->m_greylist : nullptr;
}

CStatitiche_Brevant* VX_ANTISPAM_SCRIPT::Stats() const {
  CBrevantCore* core = CoreOf(Worker());
  return core != nullptr ? core->m_stats : nullptr;
}

const char* VX_ANTISPAM_SCRIPT::PrepareTriplesGreyList(const char* to, const char* ip, const char* from,
                                                       const char* helo, const char* revers_dns) {
  CGreyList* grey = GreyList();
  if (grey == nullptr) {
    m_res.Empty();
    return "";
  }
  return grey->PrepareTriples(m_res, to, ip, from, helo, revers_dns);
}

int VX_ANTISPAM_SCRIPT::PassGreyList(const char* triples) {
  CGreyList* grey = GreyList();
  return grey != nullptr ? grey->ByPassGreyList(triples, Stats()) : 0;
}

void VX_ANTISPAM_SCRIPT::AddToGreyList(const char* triples) {
  if (CGreyList* grey = GreyList()) grey->AddGreyList(triples, Stats());
}

int VX_ANTISPAM_SCRIPT::GetForgedCountGreyList(const char* triples) {
  CGreyList* grey = GreyList();
  return grey != nullptr ? grey->GetForzeMoltiplicatore(triples) : 0;
}

void VX_ANTISPAM_SCRIPT::ResetForgedCountGreyList(const char* triples) {
  if (CGreyList* grey = GreyList()) grey->AzzeraMoltiplicatore(triples);
}

int VX_ANTISPAM_SCRIPT::ViewGreyListDB(VX_Array* arr, int allavota, int start, const char* search, int col) {
  CGreyList* grey = GreyList();
  return grey != nullptr ? grey->ViewGreyListDB(arr, allavota, start, search, col) : 0;
}

int VX_ANTISPAM_SCRIPT::BayesianCheck(const char* buffer) {
  CBrevantCore* core = CoreOf(Worker());
  if (core == nullptr || core->m_vx_bayes == nullptr) return CBayes::kUndecided;
  CBayesWord words;
  bool built = false;
  if (buffer == nullptr) {
    built = words.Elaborate(Mail());
  } else {
    CParseMail own;
    built = own.LoadMail(buffer) && own.Parse() && words.Elaborate(&own);
  }
  return built ? core->m_vx_bayes->IsSpam(&words, nullptr) : CBayes::kUndecided;
}

void VX_ANTISPAM_SCRIPT::AddToBayesianQuarantine(const char* from, const char* to, int bayes_res, CParseMail* email) {
  CBrevantCore* core = CoreOf(Worker());
  if (core == nullptr || core->m_vx_bayes == nullptr) return;
  core->m_vx_bayes->AddQuarantena(email != nullptr ? email : Mail(), from, to, bayes_res, core->m_stats);
}

void VX_ANTISPAM_SCRIPT::RegisterGlobalVariable(const char* name) {
  if (m_instance != nullptr) m_instance->RegisterGlobalVariable(name);
}

void VX_ANTISPAM_SCRIPT::SetGlobalVariable(const char* name, const char* value) {
  if (m_instance != nullptr) m_instance->SetGlobalVariable(name, value);
}

CParseMail* VX_ANTISPAM_SCRIPT::Mail() const {
  CLauchAntispam* worker = Worker();
  return worker != nullptr ? &worker->m_thismail : nullptr;
}

const char* VX_ANTISPAM_SCRIPT::GetEmailBody() { return Mail() != nullptr ? Mail()->GetBody() : ""; }
const char* VX_ANTISPAM_SCRIPT::GetEmailHeader() { return Mail() != nullptr ? Mail()->GetHeader() : ""; }
const char* VX_ANTISPAM_SCRIPT::GetEmailSubject() { return Mail() != nullptr ? Mail()->GetSubject() : ""; }
const char* VX_ANTISPAM_SCRIPT::GetEmailMailFrom() { return Mail() != nullptr ? Mail()->GetMailFrom() : ""; }
const char* VX_ANTISPAM_SCRIPT::GetEmailMailTo() { return Mail() != nullptr ? Mail()->GetMailTo() : ""; }
const char* VX_ANTISPAM_SCRIPT::GetEmailContentType() { return Mail() != nullptr ? Mail()->GetContentType() : ""; }
const char* VX_ANTISPAM_SCRIPT::GetEmailRaw() { return Mail() != nullptr ? Mail()->GetRawEmail() : ""; }
int VX_ANTISPAM_SCRIPT::GetEmailAttachmentCount() { return Mail() != nullptr ? Mail()->GetAttachmentCount() : 0; }
int VX_ANTISPAM_SCRIPT::GetEmailLen() { return Mail() != nullptr ? Mail()->GetLen() : 0; }

const char* VX_ANTISPAM_SCRIPT::GetEmailAttachmentBuffer(int index) {
  return Mail() != nullptr ? Mail()->GetAttachmentBuffer(index) : "";
}

const char* VX_ANTISPAM_SCRIPT::GetEmailAttachmentContentType(int index) {
  return Mail() != nullptr ? Mail()->GetAttachmentContentType(index) : "";
}

void RegisterAntispamScript(Interpreter* interp) {
  using S = VX_ANTISPAM_SCRIPT;
  auto* cls = new ExternClass1<S, VX_PROXY_ANTISPAM_INSTANCE*>("");
  // The script functions in the order of the class's table, one line each.
  // A function that comes with a later engine or with the worker's session
  // control goes in at the place its comment line holds now.
  cls->addClassFunction("Format", new ExternClassRest<S, const char*, const char*>(
                                      [](S* s, ExtraArgs& args, const char* str) { return s->Format(args, str); },
                                      ",..."));
  Method(cls, "Exit", &S::Exit);
  Method(cls, "Print", &S::Print);
  Method(cls, "WriteLog", &S::WriteLog);
  Method(cls, "GetConfig", &S::GetConfig, ",0");
  Method(cls, "GetDomain", &S::GetDomain);
  Method(cls, "RegisterGlobalVariable", &S::RegisterGlobalVariable);
  Method(cls, "SetGlobalVariable", &S::SetGlobalVariable);
  AddSharedNames(cls);  // the 44 inherited names, SubStr to $5
  Method(cls, "DNSBL_Score", &S::DNSBL_Score);
  Method(cls, "DNSBL_Ns", &S::DNSBL_Ns);
  Method(cls, "DNS_Reverse", &S::DNS_Reverse);
  Method(cls, "DNS_Resolve", &S::DNS_Resolve);
  Method(cls, "DNS_MX", &S::DNS_MX);
  Method(cls, "DNS_NS", &S::DNS_NS);
  Method(cls, "DNS_TXT", &S::DNS_TXT);
  Method(cls, "GetClientIP", &S::GetClientIP);
  Method(cls, "GetClientReverseDns", &S::GetClientReverseDns);
  Method(cls, "GetMTAIP", &S::GetMTAIP);
  Method(cls, "IsIpInferno", &S::IsIpInferno);
  Method(cls, "AddIpInferno", &S::AddIpInferno);
  Method(cls, "IsIpWhiteList", &S::IsIpWhiteList);
  Method(cls, "IsIpMaxSession", &S::IsIpMaxSession);
  Method(cls, "RegisterSessionIp", &S::RegisterSessionIp);
  Method(cls, "ConnectToDefaultMTA", &S::ConnectToDefaultMTA);
  Method(cls, "ConnectToMTA", &S::ConnectToMTA);
  Method(cls, "GetNameServerMTA", &S::GetNameServerMTA);
  Method(cls, "GetReplaceNameServerMTA", &S::GetReplaceNameServerMTA);
  Method(cls, "InjectionExtensionMTA", &S::InjectionExtensionMTA);
  Method(cls, "DropExtensionMTA", &S::DropExtensionMTA);
  Method(cls, "IsRelayIp", &S::IsRelayIp);
  Method(cls, "IsLanIp", &S::IsLanIp);
  Method(cls, "ClientIsRelay", &S::ClientIsRelay);
  Method(cls, "SendToMTA", &S::SendToMTA);
  Method(cls, "SendToClient", &S::SendToClient);
  Method(cls, "CloseClientConnection", &S::CloseClientConnection);
  Method(cls, "CloseMTAConnection", &S::CloseMTAConnection);
  Method(cls, "CloseAllConnection", &S::CloseAllConnection);
  Method(cls, "DropBufferToMTA", &S::DropBufferToMTA);
  Method(cls, "DropBufferToClient", &S::DropBufferToClient);
  Method(cls, "CloseClientConnAfterSendingQueue", &S::CloseClientConnAfterSendingQueue);
  Method(cls, "AddALWL", &S::AddALWL);
  Method(cls, "IsALWL", &S::IsALWL);
  Method(cls, "ViewALWLDB", &S::ViewALWLDB, ",100,0,0,0");
  Method(cls, "StatisticValue", &S::StatisticValue);
  Method(cls, "IsForgetHelo", &S::IsForgetHelo);
  Method(cls, "SPFQuery", &S::SPFQuery);
  Method(cls, "SPFResultString", &S::SPFResultString);
  Method(cls, "GetErrorCountRFC", &S::GetErrorCountRFC);
  Method(cls, "SetErrorCountRFC", &S::SetErrorCountRFC);
  Method(cls, "IsLocalDomainByRCPT_TO", &S::IsLocalDomainByRCPT_TO);
  Method(cls, "IsWhiteBlackList", &S::IsWhiteBlackList);
  Method(cls, "IsSpamLover", &S::IsSpamLover);
  Method(cls, "GetSessionProperty", &S::GetSessionProperty);
  Method(cls, "RegisterSessionProperty", &S::RegisterSessionProperty);
  Method(cls, "RecalculatingScoreByUser", &S::RecalculatingScoreByUser);
  Method(cls, "IsSpamTrap", &S::IsSpamTrap);
  Method(cls, "GetSpamTrapResponse", &S::GetSpamTrapResponse);
  Method(cls, "IsValidKeyVelkoCommunity", &S::IsValidKeyVelkoCommunity);
  Method(cls, "VelkoCommunityAnnunce", &S::VelkoCommunityAnnunce);
  Method(cls, "VelkoCommunityQuery", &S::VelkoCommunityQuery);
  Method(cls, "VelkoCommunityGetEnumStringFormScore", &S::VelkoCommunityGetEnumStringFormScore);
  Method(cls, "IsWhiteIpGreyList", &S::IsWhiteIpGreyList);
  Method(cls, "PrepareTriplesGreyList", &S::PrepareTriplesGreyList);
  Method(cls, "PassGreyList", &S::PassGreyList);
  Method(cls, "GetForgedCountGreyList", &S::GetForgedCountGreyList);
  Method(cls, "ResetForgedCountGreyList", &S::ResetForgedCountGreyList);
  Method(cls, "AddToGreyList", &S::AddToGreyList);
  Method(cls, "ViewGreyListDB", &S::ViewGreyListDB, ",100,0,0,0");
  Method(cls, "BayesianCheck", &S::BayesianCheck, "0");
  Method(cls, "AddToBayesianQuarantine", &S::AddToBayesianQuarantine, ",,,0");
  Method(cls, "IsPhishing", &S::IsPhishing, "0");
  Method(cls, "GetFakePhishingDomain", &S::GetFakePhishingDomain);
  Method(cls, "GetEmailBody", &S::GetEmailBody);
  Method(cls, "GetEmailHeader", &S::GetEmailHeader);
  Method(cls, "GetEmailSubject", &S::GetEmailSubject);
  Method(cls, "GetEmailMailFrom", &S::GetEmailMailFrom);
  Method(cls, "GetEmailMailTo", &S::GetEmailMailTo);
  Method(cls, "GetEmailContentType", &S::GetEmailContentType);
  Method(cls, "GetEmailRaw", &S::GetEmailRaw);
  Method(cls, "GetEmailAttachmentCount", &S::GetEmailAttachmentCount);
  Method(cls, "GetEmailLen", &S::GetEmailLen);
  Method(cls, "GetEmailAttachmentBuffer", &S::GetEmailAttachmentBuffer);
  Method(cls, "GetEmailAttachmentContentType", &S::GetEmailAttachmentContentType);
  Method(cls, "RegularExpressionCheck", &S::RegularExpressionCheck, "0,0");
  Method(cls, "GetPersistentOBJ", &S::GetPersistentOBJ);
  Method(cls, "CreatePersistentOBJ", &S::CreatePersistentOBJ);
  Method(cls, "DeletePersistentOBJ", &S::DeletePersistentOBJ);
  Method(cls, "WriteHeaderMessage", &S::WriteHeaderMessages);
  Method(cls, "ModifyHeaderSubject", &S::ModifyHeaderSubject);
  interp->addExternClass(S::kScriptName, cls);
}
