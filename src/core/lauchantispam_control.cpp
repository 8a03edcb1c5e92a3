// What the scripts do to their session: the two sides' queues, drops,
// closes, the MTA connection and the per-address session count.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/brevantcore.h"
#include "core/config.h"
#include "core/lauchantispam.h"
#include "core/smtpbilancimento.h"

namespace {

// Connects `fd` to `dest`, waiting at most timeout_ms for the MTA to accept.
bool ConnectWithin(int fd, const SockAddrIn& dest, int timeout_ms) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  if (connect(fd, dest, SockAddrIn::Size()) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return false;
    pollfd pfd{fd, POLLOUT, 0};
    int ready;
    do {
      ready = poll(&pfd, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t length = sizeof error;
    if (ready != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  }
  return fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

// A relayed line is written whole and answered before the next: waiting to
// fill a segment (Nagle) would only add a delayed-ACK pause to each step.
void SendWithoutDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool CLauchAntispam::ConnectFriend(const char* host, const char* port) {
  if (host == nullptr || port == nullptr) return false;
  IntiFriend();
  SockAddrIn dest;
  if (!dest.CreateFrom(host, port, AF_INET)) return false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == 0) {
    // Descriptor 0 reads as "no socket" to the socket object.
    fd = fcntl(0, F_DUPFD_CLOEXEC, 3);
    close(0);
  }
  if (fd < 0) return false;
  CConfigSnapshot config = m_core && m_core->m_pconfig ? m_core->m_pconfig->Get() : nullptr;
  bool ok = true;
  if (config && !config->adapter_ip.IsEmpty()) {
    SockAddrIn local;
    ok = local.CreateFrom(config->adapter_ip, "0", AF_INET) && bind(fd, local, SockAddrIn::Size()) == 0;
  }
  if (!ok || !ConnectWithin(fd, dest, kConnectTimeoutMs)) {
    close(fd);
    return false;
  }
  SendWithoutDelay(fd);
  Friend.con->SetHandle(fd);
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
  Client.function = 1;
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

int CLauchAntispam::ConnectToDefaultMTA() {
  if (m_core == nullptr || m_core->m_vx_server_smtp == nullptr) return 0;
  int old_conn = 0;
  int tries = 0;
  CSmtpBilancimento::SereverSMTP entry;
  String text;
  while (m_core->m_vx_server_smtp->GetSmtpServer(entry, m_id_conn, old_conn, tries)) {
    if (ConnectFriend(entry.server, entry.porta)) {
      text.printf("O.K. Connect To: %s port: %s", entry.server.GetData(), entry.porta.GetData());
      Log(1, text, "CBrevantCore::Run", "SYS");
      m_server_destinazione = entry.server;
      m_server_replace = entry.replace_server;
      text.printf("f2cooperative_[%s]", entry.server.GetData());
      CountStatistic(text, 2);
      return 1;
    }
    text.printf("FAILED to Connect a: %s port: %s", entry.server.GetData(), entry.porta.GetData());
    Log(1, text, "CBrevantCore::Run", "SYS");
    text.printf("f2cooperative_fail_[%s]", entry.server.GetData());
    CountStatistic(text, 2);
  }
  return 0;
}

void CLauchAntispam::RegisterSessionIp(const char* ip) {
  if (ip == nullptr || m_core == nullptr || m_core->m_session == nullptr) return;
  m_registrations.SetTable(m_core->m_session);
  m_registrations.Register(ip);
}

void CLauchAntispam::RemoveRegisteredSessions() {
  if (m_registrations.GetCount() == 0) return;
  m_registrations.RemoveAll();
  String text;
  text.printf("Remove Session ip:%s", m_ip.GetData() ? m_ip.GetData() : "");
  Log(1, text, "CLauchAntispam::Done", "SYS");
}
