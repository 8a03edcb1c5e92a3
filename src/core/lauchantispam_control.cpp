// What the scripts do to their session: the two sides' queues, drops,
// closes, the MTA connection and the per-address session count.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/config.h"
#include "core/lauchantispam.h"
#include "core/replytemplate.h"
#include "core/smtpbilancimento.h"
#include "engines/stores/ipnet.h"

// A relayed line is written whole and answered before the next: waiting to
// fill a segment (Nagle) would only add a delayed-ACK pause to each step.
void SendWithoutDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool CLauchAntispam::ConnectFriend(const char* host, const char* port) {
  if (host == nullptr || port == nullptr) return false;
  IntiFriend();
  CConfigSnapshot config = Settings();
  const char* adapter = config && !config->adapter_ip.IsEmpty() ? config->adapter_ip.GetData() : nullptr;
  if (!Friend.con->ConnectTo(host, port, AF_INET, SOCK_STREAM, adapter, m_connect_timeout_ms)) return false;
  SendWithoutDelay(Friend.con->GetSocket());
  Friend.con->SetLibero(false);
  return true;
}

void CLauchAntispam::SendToClient(const char* text) {
  if (text == nullptr || Client.con == nullptr) return;
  Client.out.append(text);
  m_doingrespose = true;
}

void CLauchAntispam::SendToMTA(const char* text) {
  if (text != nullptr && Friend.con != nullptr) Friend.out.append(text);
}

void CLauchAntispam::InjectionExtensionMTA(const char* lines) {
  if (lines != nullptr) m_InjectionExtension.append(lines);
}

void CLauchAntispam::DropExtensionMTA(const char* items) {
  if (items != nullptr) m_DropExtension.append(items);
}

void CLauchAntispam::DropBufferToMTA() {
  m_DoingLine.Empty();
  Friend.out.Empty();
  Friend.in.Empty();
  Client.function = ConnSmtp::kCommandPhase;
}

void CLauchAntispam::DropBufferToClient() {
  Client.out.Empty();
  Client.in.Empty();
}

void CLauchAntispam::CloseClientConnection() {
  if (Client.con != nullptr) Client.con->CloseComm();
}

void CLauchAntispam::CloseMTAConnection() {
  if (Friend.con != nullptr) Friend.con->CloseComm();
}

const char* CLauchAntispam::GetClientIP() {
  if (Client.con == nullptr) return "";
  if (m_ip.IsEmpty()) {
    unsigned long address = Client.con->GetIP();
    if (address != 0) CSocketComm::GetIPFromLong(m_ip, &address);
  }
  return m_ip.GetData() ? m_ip.GetData() : "";
}

bool CLauchAntispam::MtaAddress(unsigned long& address) const {
  if (Friend.con == nullptr) return false;
  address = Friend.con->GetIP();
  return true;
}

void CLauchAntispam::EndSession() {
  m_closeconn_script = true;
  if (Client.con != nullptr) Client.con->CloseComm();
  if (Friend.con != nullptr) Friend.con->CloseComm();
}

CEngineView CLauchAntispam::Engines() const { return EnginesOf(m_core); }

CConfigSnapshot CLauchAntispam::Settings() const {
  CConfig* config = Engines().config;
  return config != nullptr ? config->Get() : nullptr;
}

int CLauchAntispam::ConnectToDefaultMTA() {
  // A session already refused (or closing) reaches for no MTA.
  if (m_closeconn_script) return 0;
  CSmtpBilancimento* balancer = Engines().balancer;
  if (balancer == nullptr) return 0;
  int old_conn = 0;
  int tries = 0;
  CSmtpBilancimento::SereverSMTP entry;
  String text;
  // Format, not printf: printf appends, and each text here stands alone.
  while (balancer->GetSmtpServer(entry, m_id_conn, old_conn, tries)) {
    if (ConnectFriend(entry.server, entry.porta)) {
      text.Format("O.K. Connect To: %s port: %s", entry.server.GetData(), entry.porta.GetData());
      Log(1, text, "CBrevantCore::Run", "SYS");
      m_server_destinazione = entry.server;
      m_server_replace = entry.replace_server;
      text.Format("f2cooperative_[%s]", entry.server.GetData());
      CountStatistic(text, 2);
      return 1;
    }
    text.Format("FAILED to Connect a: %s port: %s", entry.server.GetData(), entry.porta.GetData());
    Log(1, text, "CBrevantCore::Run", "SYS");
    text.Format("f2cooperative_fail_[%s]", entry.server.GetData());
    CountStatistic(text, 2);
  }
  // No MTA to relay to: the client hears it instead of a silent close.
  Log(1, "No MTA reachable, close connection", "CBrevantCore::Run", "SYS");
  EndWithBusyReply();
  return 0;
}

void CLauchAntispam::RegisterSessionIp(const char* ip) {
  const CEngineView engines = Engines();
  if (ip == nullptr || engines.sessions == nullptr) return;
  m_registrations.SetTable(engines.sessions);
  // The limit holds where the core's own check does: with the compiled
  // refusals on, and never for the relay ranges.
  CConfigSnapshot config = Settings();
  const bool limited =
      config && config->vx_enable && !(engines.relay_ips != nullptr && engines.relay_ips->IsValidIPintheRange(ip) == 1);
  // Checked and counted in one step: sessions of a burst all pass the
  // core's check before any of them has registered.
  if (m_registrations.Register(ip, limited)) return;
  String text;
  text.Format("-COMPILED- Max Session from IP: %s", ip);
  Log(1, text, "CLauchAntispam::RegisterSessionIp", "FIREWALL");
  CountStatistic("f3fw_session_max_ip", 3);
  EndWithBusyReply();
}

void CLauchAntispam::EndWithBusyReply() {
  CConfigSnapshot config = Settings();
  if (Client.con != nullptr && config) {
    String reply;
    SendOnce(Client.con, FillReplyTemplate(reply, config->rfc_421.GetData(), config->myname.GetData()));
  }
  // Nothing more is read; the session ends at its next pass.
  m_closeconn_script = true;
  Client.out.Empty();
}

bool CLauchAntispam::ClientHeardNothing() const {
  return !m_client_answered && Client.out.IsEmpty() && !m_closeconn_script && Client.con != nullptr &&
         Client.con->IsOpen();
}

void CLauchAntispam::EndUnconnectedSession() {
  Log(1, "No script connected the MTA, close connection", "CLauchAntispam::Run", "SYS");
  EndWithBusyReply();
}

void CLauchAntispam::EndOnMtaClose() {
  Log(1, "Connection is closed from Friend", "CLauchAntispam::Run", "SYS");
  if (ClientHeardNothing()) EndWithBusyReply();
  Done();
}

void CLauchAntispam::RemoveRegisteredSessions() {
  if (m_registrations.GetCount() == 0) return;
  m_registrations.RemoveAll();
  String text;
  text.printf("Remove Session ip:%s", m_ip.GetData() ? m_ip.GetData() : "");
  Log(1, text, "CLauchAntispam::Done", "SYS");
}
