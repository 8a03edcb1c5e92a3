// The antispam script functions that act on the script's own session: its
// two connections, their queues, drops and closes, the session's counters
// and the marking of the held message.
#include "base/socketcomm.h"
#include "core/ipsession.h"
#include "core/session_control.h"
#include "core/vx_antispam_script.h"

// Most methods here look up Session() on each call and, when it is null, do nothing or return a
// default: "" for text and 0 for numbers and flags, with the session property as the one
// exception.
const char* VX_ANTISPAM_SCRIPT::GetClientIP() {
  CSessionControl* session = Session();
  return session != nullptr ? session->GetClientIP() : "";
}

const char* VX_ANTISPAM_SCRIPT::GetClientReverseDns() {
  CSessionControl* session = Session();
  return session != nullptr ? session->ClientReverseDns() : "";
}

const char* VX_ANTISPAM_SCRIPT::GetMTAIP() {
  CSessionControl* session = Session();
  unsigned long address = 0;
  // No session and a failed MtaAddress lookup both give "", so the caller cannot tell them apart.
  if (session == nullptr || !session->MtaAddress(address)) return "";
  // The text is built in the member m_res and the returned pointer points into it, so it is valid
  // only until m_res next changes.
  CSocketComm::GetIPFromLong(m_res, &address);
  return m_res.GetData();
}

// The session's answer is folded to exactly 1 or 0, with 0 also when there is no session.
int VX_ANTISPAM_SCRIPT::ClientIsRelay() {
  CSessionControl* session = Session();
  return session != nullptr && session->ClientIsRelay() ? 1 : 0;
}

// Unlike ConnectToMTA, the session's result is passed on as it is, not folded to 1 or 0.
int VX_ANTISPAM_SCRIPT::ConnectToDefaultMTA() {
  CSessionControl* session = Session();
  return session != nullptr ? session->ConnectToDefaultMTA() : 0;
}

// host and port go to the session's ConnectFriend unchanged; the result is 1 on success and 0 on
// failure or without a session.
int VX_ANTISPAM_SCRIPT::ConnectToMTA(const char* host, const char* port) {
  CSessionControl* session = Session();
  return session != nullptr && session->ConnectFriend(host, port) ? 1 : 0;
}

const char* VX_ANTISPAM_SCRIPT::GetNameServerMTA() {
  CSessionControl* session = Session();
  return session != nullptr ? session->MtaServerName() : "";
}

const char* VX_ANTISPAM_SCRIPT::GetReplaceNameServerMTA() {
  CSessionControl* session = Session();
  return session != nullptr ? session->MtaReplaceName() : "";
}

void VX_ANTISPAM_SCRIPT::InjectionExtensionMTA(const char* msg) {
  if (CSessionControl* session = Session()) session->InjectionExtensionMTA(msg);
}

void VX_ANTISPAM_SCRIPT::DropExtensionMTA(const char* msg) {
  if (CSessionControl* session = Session()) session->DropExtensionMTA(msg);
}

void VX_ANTISPAM_SCRIPT::SendToMTA(const char* msg) {
  if (CSessionControl* session = Session()) session->SendToMTA(msg);
}

void VX_ANTISPAM_SCRIPT::SendToClient(const char* msg) {
  if (CSessionControl* session = Session()) session->SendToClient(msg);
}

void VX_ANTISPAM_SCRIPT::CloseClientConnection() {
  if (CSessionControl* session = Session()) session->CloseClientConnection();
}

void VX_ANTISPAM_SCRIPT::CloseMTAConnection() {
  if (CSessionControl* session = Session()) session->CloseMTAConnection();
}

// Each close checks the session on its own, so with no session both do nothing; the client side is
// closed before the MTA side.
void VX_ANTISPAM_SCRIPT::CloseAllConnection() {
  CloseClientConnection();
  CloseMTAConnection();
}

void VX_ANTISPAM_SCRIPT::DropBufferToMTA() {
  if (CSessionControl* session = Session()) session->DropBufferToMTA();
}

void VX_ANTISPAM_SCRIPT::DropBufferToClient() {
  if (CSessionControl* session = Session()) session->DropBufferToClient();
}

void VX_ANTISPAM_SCRIPT::CloseClientConnAfterSendingQueue() {
  if (CSessionControl* session = Session()) session->CloseAfterSendingQueue();
}

// Works from the shared session table of Engines() rather than this script's session, so it
// answers even when Session() is null; a null ip or table gives 0.
int VX_ANTISPAM_SCRIPT::IsIpMaxSession(const char* ip) {
  CIP_Session* sessions = Engines().sessions;
  return sessions != nullptr && ip != nullptr && sessions->IsIpInMaxSession(ip) ? 1 : 0;
}

void VX_ANTISPAM_SCRIPT::RegisterSessionIp(const char* ip) {
  if (CSessionControl* session = Session()) session->RegisterSessionIp(ip);
}

int VX_ANTISPAM_SCRIPT::GetErrorCountRFC() {
  CSessionControl* session = Session();
  return session != nullptr ? session->ErrorCount() : 0;
}

void VX_ANTISPAM_SCRIPT::SetErrorCountRFC(int count) {
  if (CSessionControl* session = Session()) session->SetErrorCount(count);
}

// -1 marks a missing session, which keeps it apart from a session whose property is 0.
int VX_ANTISPAM_SCRIPT::GetSessionProperty() {
  CSessionControl* session = Session();
  return session != nullptr ? session->SessionProperty() : -1;
}

void VX_ANTISPAM_SCRIPT::RegisterSessionProperty(int property) {
  if (CSessionControl* session = Session()) session->AddSessionProperty(property);
}

void VX_ANTISPAM_SCRIPT::WriteHeaderMessages(const char* msg) {
  if (CSessionControl* session = Session()) session->WriteHeaderMessages(msg);
}

void VX_ANTISPAM_SCRIPT::ModifyHeaderSubject(const char* msg) {
  if (CSessionControl* session = Session()) session->ModifyHeaderSubject(msg);
}
