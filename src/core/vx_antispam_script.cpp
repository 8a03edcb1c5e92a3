/*
 * Binds the antispam script class to its worker session: host functions reach the session and its
 * interpreter through the instance pointer handed to the constructor, and the engines, the parsed
 * message and the session log through that session. When the instance or its session is absent the
 * accessors give null, a default-built engine view or the shared natives' domain list, and the
 * functions here fall back to "", 0, the undecided Bayes value or doing nothing.
 * RegisterAntispamScript fills the interpreter's table of script names in a fixed order, mixing
 * this class's functions with the names every host shares, then hands the class to the
 * interpreter.
 */
#include "core/vx_antispam_script.h"

#include "bindings/class_binding.h"
#include "bindings/class_call.h"
#include "bindings/shared_names.h"
#include "core/antispam_instance.h"
#include "core/session_control.h"
#include "engines/dns/community.h"
#include "engines/mail/parsemail.h"
#include "engines/scoring/bayes.h"
#include "engines/scoring/bayes_words.h"
#include "engines/spf/spf.h"
#include "script/extern_class.h"
#include "script/interpreter.h"

// The instance may be null; it is only stored here, and the accessors below test it before reading
// the session, the interpreter or the domain list from it.
VX_ANTISPAM_SCRIPT::VX_ANTISPAM_SCRIPT(VX_PROXY_ANTISPAM_INSTANCE* instance) : m_instance(instance) {}

VX_ANTISPAM_SCRIPT::~VX_ANTISPAM_SCRIPT() = default;

// Null without an instance, which the functions below take as having no session and answer with
// their neutral value.
CSessionControl* VX_ANTISPAM_SCRIPT::Session() const { return m_instance != nullptr ? m_instance->m_proxy : nullptr; }

Interpreter* VX_ANTISPAM_SCRIPT::Caller() const { return m_instance != nullptr ? m_instance->m_script : nullptr; }

CEngineView VX_ANTISPAM_SCRIPT::Engines() const {
  CSessionControl* session = Session();
  return session != nullptr ? session->Engines() : CEngineView{};
}

// Without an instance the base class's list is used, so a caller always gets a reference to some
// domain list.
CDomainUses& VX_ANTISPAM_SCRIPT::DomainUses() {
  return m_instance != nullptr ? m_instance->m_domain_uses : VX_ENGINE_NATIVES::DomainUses();
}

// The running script is told to exit before the session ends; each step is skipped when its object
// is missing.
void VX_ANTISPAM_SCRIPT::Exit() {
  if (Interpreter* caller = Caller()) caller->exit();
  if (CSessionControl* session = Session()) session->EndSession();
}

// Lines go to the session's own log tagged "SCRIPT" with the connection id, so they sit with that
// connection's other lines; without a session the message is dropped.
void VX_ANTISPAM_SCRIPT::WriteLog(int loglevel, const char* msg, const char* family) {
  if (CSessionControl* session = Session())
    WriteLogTo(session->SessionLog(), loglevel, msg, family, "SCRIPT", session->ConnectionId());
}

const char* VX_ANTISPAM_SCRIPT::SPFResultString(int result) {
  return m_instance != nullptr ? CSPF::SPFResultString(result) : "";
}

// The test itself does not depend on the session; the session check only keeps the answer at 0
// when there is no instance.
int VX_ANTISPAM_SCRIPT::IsLanIp(const char* ip) {
  return Session() != nullptr && CCommunityBrevant::IsLanIp(ip) ? 1 : 0;
}

int VX_ANTISPAM_SCRIPT::BayesianCheck(const char* buffer) {
  CBayes* bayes = Engines().bayes;
  if (bayes == nullptr) return CBayes::kUndecided;
  CBayesWord words;
  bool built = false;
  // A null buffer means the session's message, which is already parsed.
  if (buffer == nullptr) {
    built = words.Elaborate(Mail());
  } else {
    CParseMail own;
    // A given buffer is parsed into a local message that lives only for this call; loading,
    // parsing and token building must each succeed, and the first failure stops the chain.
    built = own.LoadMail(buffer) && own.Parse() && words.Elaborate(&own);
  }
  // A failed parse and a failed token build both leave built false, and then the engine is not
  // consulted at all.
  return built ? bayes->IsSpam(&words, nullptr) : CBayes::kUndecided;
}

int VX_ANTISPAM_SCRIPT::AddToBayesianQuarantine(const char* from, const char* to, int bayes_res, CParseMail* email) {
  const CEngineView engines = Engines();
  if (engines.bayes == nullptr) return 0;
  // The session's own message is kept as the client sent it, not as parsed.
  if (email == nullptr) return Session()->KeepInQuarantine(from, to, bayes_res);
  // A given message goes to the engine's quarantine together with the engine view's statistics;
  // the engine's yes or no becomes 1 or 0.
  return engines.bayes->AddQuarantena(email, from, to, bayes_res, engines.stats) ? 1 : 0;
}

// Both global-variable calls forward to the instance and do nothing without one.
void VX_ANTISPAM_SCRIPT::RegisterGlobalVariable(const char* name) {
  if (m_instance != nullptr) m_instance->RegisterGlobalVariable(name);
}

void VX_ANTISPAM_SCRIPT::SetGlobalVariable(const char* name, const char* value) {
  if (m_instance != nullptr) m_instance->SetGlobalVariable(name, value);
}

// The address of the session's own message object, so the getters below read it in place.
CParseMail* VX_ANTISPAM_SCRIPT::Mail() const {
  CSessionControl* session = Session();
  return session != nullptr ? &session->Mail() : nullptr;
}

// Each getter asks Mail() again rather than keeping a pointer, so it follows the session's current
// message; "" or 0 without a session.
const char* VX_ANTISPAM_SCRIPT::GetEmailBody() { return Mail() != nullptr ? Mail()->GetBody() : ""; }
const char* VX_ANTISPAM_SCRIPT::GetEmailHeader() { return Mail() != nullptr ? Mail()->GetHeader() : ""; }
const char* VX_ANTISPAM_SCRIPT::GetEmailSubject() { return Mail() != nullptr ? Mail()->GetSubject() : ""; }
const char* VX_ANTISPAM_SCRIPT::GetEmailMailFrom() { return Mail() != nullptr ? Mail()->GetMailFrom() : ""; }
const char* VX_ANTISPAM_SCRIPT::GetEmailMailTo() { return Mail() != nullptr ? Mail()->GetMailTo() : ""; }
const char* VX_ANTISPAM_SCRIPT::GetEmailContentType() { return Mail() != nullptr ? Mail()->GetContentType() : ""; }
const char* VX_ANTISPAM_SCRIPT::GetEmailRaw() { return Mail() != nullptr ? Mail()->GetRawEmail() : ""; }
int VX_ANTISPAM_SCRIPT::GetEmailAttachmentCount() { return Mail() != nullptr ? Mail()->GetAttachmentCount() : 0; }
int VX_ANTISPAM_SCRIPT::GetEmailLen() { return Mail() != nullptr ? Mail()->GetLen() : 0; }

// The index is passed to the parsed message as given.
const char* VX_ANTISPAM_SCRIPT::GetEmailAttachmentBuffer(int index) {
  return Mail() != nullptr ? Mail()->GetAttachmentBuffer(index) : "";
}

const char* VX_ANTISPAM_SCRIPT::GetEmailAttachmentContentType(int index) {
  return Mail() != nullptr ? Mail()->GetAttachmentContentType(index) : "";
}

void RegisterAntispamScript(Interpreter* interp) {
  using S = VX_ANTISPAM_SCRIPT;
  // The second template argument matches the constructor's parameter, so a script's `new
  // VX_ANTISPAM_SCRIPT($_this)` reaches the constructor above with the instance.
  auto* cls = new ExternClass1<S, VX_PROXY_ANTISPAM_INSTANCE*>("");
  // The script functions in the order of the class's table, one line each.
  // A function that comes with a later engine or with the worker's session
  // control goes in at the place its comment line holds now.
  cls->addClassFunction("Format",
                        new ExternClassRest<S, const char*, const char*>(
                            [](S* s, ExtraArgs& args, const char* str) { return s->Format(args, str); }, ",..."));
  Method(cls, "Exit", &S::Exit);
  Method(cls, "Print", &S::Print);
  Method(cls, "WriteLog", &S::WriteLog);
  Method(cls, "GetConfig", &S::GetConfig, ",0");
  Method(cls, "GetDomain", &S::GetDomain);
  Method(cls, "RegisterGlobalVariable", &S::RegisterGlobalVariable);
  Method(cls, "SetGlobalVariable", &S::SetGlobalVariable);
  // The shared names are inserted here, between this class's own entries, to keep the table's
  // order.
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
  // The trailing text has one comma-separated entry per parameter: "0" lets a script omit the
  // buffer and check the session's message, as ",,,0" does for the quarantined message and "0,0"
  // for both pointers of RegularExpressionCheck.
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
  // Scripts call it by the singular name; the C++ method is WriteHeaderMessages.
  Method(cls, "WriteHeaderMessage", &S::WriteHeaderMessages);
  Method(cls, "ModifyHeaderSubject", &S::ModifyHeaderSubject);
  // Registered under kScriptName, the name scripts construct it by.
  interp->addExternClass(S::kScriptName, cls);
}
