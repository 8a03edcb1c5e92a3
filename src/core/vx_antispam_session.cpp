// The antispam script functions that act on the script's own session: its
// two connections, their queues, drops and closes, the session's counters
// and the marking of the held message.
#include "core/brevantcore.h"
#include "core/ipsession.h"
#include "core/lauchantispam.h"
#include "core/vx_antispam_script.h"

const char* VX_ANTISPAM_SCRIPT::GetClientIP() {
  CLauchAntispam* worker = Worker();
  return worker != nullptr ? worker->GetClientIP() : "";
}

const char* VX_ANTISPAM_SCRIPT::GetClientReverseDns() {
  CLauchAntispam* worker = Worker();
  return worker != nullptr && worker->m_reverse_dns.GetData() ? worker->m_reverse_dns.GetData() : "";
}

const char* VX_ANTISPAM_SCRIPT::GetMTAIP() {
  CLauchAntispam* worker = Worker();
  if (worker == nullptr || worker->Friend.con == nullptr) return "";
  unsigned long address = worker->Friend.con->GetIP();
  CSocketComm::GetIPFromLong(m_res, &address);
  return m_res.GetData();
}

int VX_ANTISPAM_SCRIPT::ClientIsRelay() {
  CLauchAntispam* worker = Worker();
  return worker != nullptr && worker->m_relay ? 1 : 0;
}

int VX_ANTISPAM_SCRIPT::ConnectToDefaultMTA() {
  CLauchAntispam* worker = Worker();
  return worker != nullptr ? worker->ConnectToDefaultMTA() : 0;
}

int VX_ANTISPAM_SCRIPT::ConnectToMTA(const char* host, const char* port) {
  CLauchAntispam* worker = Worker();
  return worker != nullptr && worker->ConnectFriend(host, port) ? 1 : 0;
}

const char* VX_ANTISPAM_SCRIPT::GetNameServerMTA() {
  CLauchAntispam* worker = Worker();
  return worker != nullptr && worker->m_server_destinazione.GetData() ? worker->m_server_destinazione.GetData() : "";
}

const char* VX_ANTISPAM_SCRIPT::GetReplaceNameServerMTA() {
  CLauchAntispam* worker = Worker();
  return worker != nullptr && worker->m_server_replace.GetData() ? worker->m_server_replace.GetData() : "";
}

void VX_ANTISPAM_SCRIPT::InjectionExtensionMTA(const char* msg) {
  if (CLauchAntispam* worker = Worker()) worker->InjectionExtensionMTA(msg);
}

void VX_ANTISPAM_SCRIPT::DropExtensionMTA(const char* msg) {
  if (CLauchAntispam* worker = Worker()) worker->DropExtensionMTA(msg);
}

void VX_ANTISPAM_SCRIPT::SendToMTA(const char* msg) {
  if (CLauchAntispam* worker = Worker()) worker->SendToMTA(msg);
}

void VX_ANTISPAM_SCRIPT::SendToClient(const char* msg) {
  if (CLauchAntispam* worker = Worker()) worker->SendToClient(msg);
}

void VX_ANTISPAM_SCRIPT::CloseClientConnection() {
  if (CLauchAntispam* worker = Worker()) worker->CloseClientConnection();
}

void VX_ANTISPAM_SCRIPT::CloseMTAConnection() {
  if (CLauchAntispam* worker = Worker()) worker->CloseMTAConnection();
}

void VX_ANTISPAM_SCRIPT::CloseAllConnection() {
  CloseClientConnection();
  CloseMTAConnection();
}

void VX_ANTISPAM_SCRIPT::DropBufferToMTA() {
  if (CLauchAntispam* worker = Worker()) worker->DropBufferToMTA();
}

void VX_ANTISPAM_SCRIPT::DropBufferToClient() {
  if (CLauchAntispam* worker = Worker()) worker->DropBufferToClient();
}

void VX_ANTISPAM_SCRIPT::CloseClientConnAfterSendingQueue() {
  if (CLauchAntispam* worker = Worker()) worker->m_closeconn_script = true;
}

int VX_ANTISPAM_SCRIPT::IsIpMaxSession(const char* ip) {
  CLauchAntispam* worker = Worker();
  CIP_Session* sessions = worker != nullptr && worker->m_core != nullptr ? worker->m_core->m_session : nullptr;
  return sessions != nullptr && ip != nullptr && sessions->IsIpInMaxSession(ip) ? 1 : 0;
}

void VX_ANTISPAM_SCRIPT::RegisterSessionIp(const char* ip) {
  if (CLauchAntispam* worker = Worker()) worker->RegisterSessionIp(ip);
}

int VX_ANTISPAM_SCRIPT::GetErrorCountRFC() {
  CLauchAntispam* worker = Worker();
  return worker != nullptr ? worker->m_maxerror : 0;
}

void VX_ANTISPAM_SCRIPT::SetErrorCountRFC(int count) {
  if (CLauchAntispam* worker = Worker()) worker->m_maxerror = count;
}

int VX_ANTISPAM_SCRIPT::GetSessionProperty() {
  CLauchAntispam* worker = Worker();
  return worker != nullptr ? worker->m_property : -1;
}

void VX_ANTISPAM_SCRIPT::RegisterSessionProperty(int property) {
  if (CLauchAntispam* worker = Worker()) worker->m_property |= property;
}

void VX_ANTISPAM_SCRIPT::WriteHeaderMessages(const char* msg) {
  if (CLauchAntispam* worker = Worker()) worker->WriteHeaderMessages(msg);
}

void VX_ANTISPAM_SCRIPT::ModifyHeaderSubject(const char* msg) {
  if (CLauchAntispam* worker = Worker()) worker->ModifyHeaderSubject(msg);
}
