#include "servers/web/web_worker.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "base/sender.h"
#include "base/socketcomm.h"
#include "servers/web/web_request.h"
#include "servers/web/web_site.h"

namespace {

constexpr const char* kLogFile = "serverweb";

// The request's header is there (or has outgrown its limit, which the
// parser turns into a drop). Only the bytes just received, and the three
// before them, are searched for the empty line.
bool HeaderArrived(const ClientConn& conn, int received) {
  if (!conn.header.IsEmpty()) return true;
  const int size = conn.ric_buffer.GetRealBufferSize();
  return size > web_limits::kMaxHeaderBytes || conn.ric_buffer.FindInTheBuffer("\r\n\r\n", size - received - 3) >= 0;
}

}  // namespace

CLauchWEB::CLauchWEB(CWebWorkerHost& host) : m_host(host), m_wake_fd(WakeDescriptor()) {
  SetFunction(LauchWEBThreadProc, this);
}

CLauchWEB::~CLauchWEB() {
  Stop();
  CloseAll();
}

void* CLauchWEB::LauchWEBThreadProc(void* argument) {
  static_cast<CLauchWEB*>(argument)->Run();
  return nullptr;
}

void CLauchWEB::Start() { WatchComm(); }

void CLauchWEB::Stop() {
  m_page_stop.Stop();
  StopComm(-1);
}

void CLauchWEB::Add(CSender* sender, CListenBrevant::conn* record) {
  if (sender == nullptr || record == nullptr || record->sc == nullptr) return;
  auto conn = std::make_unique<ClientConn>();
  conn->sender = sender;
  conn->con = record->sc;
  conn->id_conn = record->id;
  // Answers leave in chunks of buffer_out bytes: without this, the last
  // short chunk waits for the peer's delayed acknowledgement (about 40 ms).
  const int on = 1;
  setsockopt(record->sc->GetSocket(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  unsigned long ip = record->sc->GetIP();
  CSocketComm::GetIPFromLong(conn->ip, &ip);
  // The sender tells the worker when an answer is out, so that the
  // connection closes (and frees its slot) at once.
  sender->AddSender(static_cast<int>(conn->id_conn), conn->con, m_wake_fd);
  conn->last_time = m_host.Now();
  {
    auto held = ScopedLock();
    m_workman.push_back(std::move(conn));
  }
  Wake();
}

int CLauchWEB::ConnectionCount() {
  auto held = ScopedLock();
  return static_cast<int>(m_workman.size());
}

// `format` holds one "%s", for the peer's address.
void CLauchWEB::Log(int level, const char* format, const char* ip) {
  String line;
  line.Format(format, ip);
  m_log.LogS(level, line.GetData(), kLogFile, "", "WEB", 0);
}

void CLauchWEB::Run() {
  while (IhaveToRun()) Pass();
}

// The pass's budget as the per-connection waits add up: the larger of the
// budget and n times the minimum; without connections, no limit. New
// connections, answers sent out and a stop end the wait through the wake-up
// descriptor.
int CLauchWEB::PassWait(const std::vector<ClientConn*>& conns) const {
  const int n = static_cast<int>(conns.size());
  if (n == 0) return m_wake_fd >= 0 ? -1 : m_host.GetMaxSelSocket();
  return std::max(m_host.GetMaxSelSocket(), n * m_host.GetMinSelSocket());
}

void CLauchWEB::Pass() {
  std::vector<ClientConn*> conns;
  {
    auto held = ScopedLock();
    for (auto& conn : m_workman) conns.push_back(conn.get());
  }
  std::vector<pollfd> fds;
  fds.push_back(pollfd{m_wake_fd, POLLIN, 0});
  for (ClientConn* conn : conns) {
    const int fd = conn->con->GetSocket();
    fds.push_back(pollfd{fd > 0 ? fd : -1, POLLIN, 0});
  }
  if (poll(fds.data(), fds.size(), PassWait(conns)) > 0 && (fds[0].revents & POLLIN) != 0) TakeWakeUps();
  for (size_t i = 0; i < conns.size() && IhaveToRun(); ++i) {
    const bool readable = (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    if (!Step(*conns[i], readable)) Done(conns[i]);
  }
  {
    auto held = ScopedLock();
    if (m_workman.empty()) m_workman.shrink_to_fit();
  }
}

bool CLauchWEB::Step(ClientConn& conn, bool readable) {
  const long now = m_host.Now();
  int received = 0;
  if (!conn.con->IsOpen()) return false;
  if (readable) {
    char buffer[kReceiveChunk];
    received = conn.con->Riceve(buffer, kReceiveChunk, 0);
    if (received < 0) return false;
    conn.ric_buffer.AppendBuffer(buffer, received);
  }
  if (received > 0 && HeaderArrived(conn, received)) {
    switch (ParseWebRequest(conn)) {
      case WebRequestState::kComplete:
        if (!Answer(conn)) return false;
        break;
      case WebRequestState::kDrop: Log(3, "Connection Close Invalid request ip: %s ", conn.ip.GetData()); return false;
      case WebRequestState::kIncomplete: break;
    }
  }
  // Drop rule: a request (or its absence) that has not completed in time,
  // or a buffer that has grown too large.
  const bool partial = conn.ric_buffer.GetRealBufferSize() > 0 || !conn.webdone;
  if ((partial && now - conn.last_time > kStallSeconds) ||
      conn.ric_buffer.GetRealBufferSize() >= web_limits::kMaxBuffer) {
    Log(3, "Connection Close Invalid request ip: %s ", conn.ip.GetData());
    return false;
  }
  if (!conn.webdone) return true;
  const int id = static_cast<int>(conn.id_conn);
  const bool sent = conn.sender->SiHaFinitoIlSend(id);
  if (!sent) {
    const long long count = conn.sender->SentCount(id);
    if (count != conn.sent_seen) {
      conn.sent_seen = count;
      conn.sent_time = now;
    } else if (now - conn.sent_time > kStallSeconds) {
      Log(3, "Connection Close Send Stalled ip: %s ", conn.ip.GetData());
      return false;
    }
  }
  // Keep-alive idle rule.
  if (conn.keep_alive && !conn.close_after_send && received == 0 && conn.last_time > 0 &&
      now - conn.last_time > m_host.GetKeepAlive()) {
    if (sent) {
      Log(3, "Connection KeepAlive Close ip: %s ", conn.ip.GetData());
      return false;
    }
    conn.last_time = now;
  }
  // Close after the answer.
  if ((!conn.keep_alive || conn.close_after_send) && sent) {
    Log(3, "Connection Close ip: %s", conn.ip.GetData());
    return false;
  }
  return true;
}

bool CLauchWEB::Answer(ClientConn& conn) {
  conn.ric_buffer.Empty();  // requests are not pipelined
  if (!m_host.Site().SendRespose(conn, m_log, &m_page_stop)) {
    Log(3, "Connection Close Invalid Response ip: %s ", conn.ip.GetData());
    return false;
  }
  String line;
  line.Format("WEB Send %d to ip: %s [%s]", conn.res_code, conn.ip.GetData(), conn.request_url.GetData());
  m_log.LogS(4, line.GetData(), kLogFile, "", "WEB", 0);
  conn.ResetCall();
  const int id = static_cast<int>(conn.id_conn);
  conn.sender->Send(conn.risposta.GetData(), id, conn.risposta.GetRealBufferSize());
  // The answer is the sender's now: its storage goes at once rather than
  // being cleared byte by byte.
  conn.risposta.FreeExtra();
  conn.last_time = m_host.Now();
  conn.sent_seen = conn.sender->SentCount(id);
  conn.sent_time = conn.last_time;
  // An answer that says "Connection: close" ends the connection once sent.
  if (!conn.keep_alive || conn.res_code == 302) conn.close_after_send = true;
  conn.ResetRes();
  conn.webdone = true;
  return true;
}

void CLauchWEB::Done(ClientConn* conn) {
  int index = -1;
  {
    auto held = ScopedLock();
    for (size_t i = 0; i < m_workman.size(); ++i)
      if (m_workman[i].get() == conn) index = static_cast<int>(i);
  }
  if (index >= 0) DoneByIndex(index);
}

void CLauchWEB::DoneByIndex(int index) {
  std::unique_ptr<ClientConn> conn;
  {
    auto held = ScopedLock();
    if (index < 0 || index >= static_cast<int>(m_workman.size())) return;
    conn = std::move(m_workman[static_cast<size_t>(index)]);
    m_workman.erase(m_workman.begin() + index);
  }
  if (conn == nullptr) return;
  conn->sender->RemoveSend(static_cast<int>(conn->id_conn));
  conn->con->CloseComm();
  conn->con->SetLibero(true);
  conn->ric_buffer.FreeExtra();
  conn->FreeCall();
  conn->FreeRes();
}

void CLauchWEB::CloseAll() {
  while (ConnectionCount() > 0) DoneByIndex(0);
}
