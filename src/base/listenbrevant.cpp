#include "base/listenbrevant.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/loop_wake.h"
#include "base/operatornotice.h"

namespace {

const char kFile[] = "listenbrevant";
constexpr unsigned int kDefaultPoolSize = 20;
constexpr unsigned int kLastConnectionId = 2147483647u;
constexpr int kBusyReplyWaitMs = 500;
constexpr int kPauseAfterFailureMs = 100;
// How long one accept wait lasts when the system gave no wake descriptor,
// before the run flag is looked at again.
constexpr int kAcceptSliceMs = 50;
// Every wait of the thread is bounded, and what it uses goes away once it
// is stopped: a stop waits for its end.
constexpr int kUntilEnded = -1;
constexpr const char kNotAPort[] = "not a port number";
constexpr const char kNotAnAddress[] = "not an IPv4 address";
// OpenListening's failures that have no errno.
constexpr int kNotAPortError = -1;
constexpr int kUnknownError = -2;
constexpr int kNotAnAddressError = -3;

bool IsIdle(const CSocketComm& slot) { return !slot.IsOpen() && slot.IsLibero(); }

}  // namespace

CListenBrevant::CListenBrevant() : m_maxlisten(kDefaultPoolSize), m_idconnection(0), m_pool_size(0) {
  SetFunction(ListenThreadProc, this);
}

CListenBrevant::~CListenBrevant() {
  // Owners call Stop first; this only makes sure no thread outlives the object.
  StopComm(kUntilEnded);
}

void* CListenBrevant::ListenThreadProc(void* argument) {
  static_cast<CListenBrevant*>(argument)->Run();
  return nullptr;
}

bool CListenBrevant::InitListen(const char* ip_listenTCP, const char* port_listenTCP, unsigned int maxlisten) {
  RememberOpenAddress();  // a re-initialisation without a stop closes it too
  m_ip_listenTCP = ip_listenTCP;
  m_port_listenTCP = port_listenTCP;
  m_maxlisten = maxlisten;
  if (m_port_listenTCP.GetLength() == 0) {
    m_log.LogS(1, "Port listen is Empty", kFile, "CListenBrevant::InitListen", "SYS", 0);
    ReportListenFailure(kNotAPort);
    return false;
  }
  StopComm(kUntilEnded);

  DropQueued();
  RetirePool();
  m_pCurListen_Server = std::make_unique<CSocketComm>();
  m_busy_Server = std::make_unique<CSocketComm>();
  m_child_server = std::make_unique<CSocketComm[]>(m_maxlisten);
  m_pool_size = m_maxlisten;

  m_log.LogS(4, "Init Listen OK", kFile, "CListenBrevant::InitListen", "DEBUG", 0);
  return StartNewListen();
}

// A service that cannot listen is deaf: said at every log level and to the
// operator, whatever the owner logs besides.
void CListenBrevant::ReportListenFailure(const char* reason) {
  String line;
  line.Format("Cannot listen on %s port %s: %s", m_ip_listenTCP.GetData(), m_port_listenTCP.GetData(), reason);
  TellOperator(line.GetData(), "CListenBrevant::StartNewListen");
}

bool CListenBrevant::StartNewListen() {
  if (!m_pCurListen_Server) return false;
  if (m_prepared && m_prepared_ip == m_ip_listenTCP && m_prepared_port == m_port_listenTCP) {
    m_pCurListen_Server = std::move(m_prepared);
  } else {
    m_prepared.reset();
    const int error = OpenListening(*m_pCurListen_Server, m_ip_listenTCP, m_port_listenTCP);
    if (error != 0 && !ReturnToLeftAddress(error)) return false;
  }
  m_has_left = false;
  // A burst larger than the pool waits in the kernel for the accept thread,
  // not in refused handshakes (the kernel caps it at its own maximum).
  if (m_maxlisten > SOMAXCONN) listen(m_pCurListen_Server->GetSocket(), static_cast<int>(m_maxlisten));
  return true;
}

// A move whose bind failed after the old socket was closed (the new address
// shares its port) goes back to the old address and port at once: a reload
// must not leave the service deaf. Nothing to go back to: the plain failure.
bool CListenBrevant::ReturnToLeftAddress(int error) {
  if (!m_has_left || (m_left_ip == m_ip_listenTCP && m_left_port == m_port_listenTCP)) {
    ReportListenFailure(ListenErrorText(error));
    return false;
  }
  m_has_left = false;
  const std::string refused = MoveRefusal(m_left_ip, m_left_port, m_ip_listenTCP, m_port_listenTCP, error);
  const int again = OpenListening(*m_pCurListen_Server, m_left_ip, m_left_port);
  String line;
  if (again != 0) {
    line.Format("%s; cannot listen on %s port %s again: %s; listening nowhere", refused.c_str(), m_left_ip.GetData(),
                m_left_port.GetData(), ListenErrorText(again));
    TellOperator(line.GetData(), "CListenBrevant::StartNewListen");
    return false;
  }
  m_ip_listenTCP = m_left_ip;
  m_port_listenTCP = m_left_port;
  String ip, port;
  ListeningOn(ip, port);
  line.Format("%s; still listening on %s port %s", refused.c_str(), ip.GetData(), port.GetData());
  TellOperator(line.GetData(), "CListenBrevant::StartNewListen");
  return true;
}

void CListenBrevant::RememberOpenAddress() {
  if (!m_pCurListen_Server || !m_pCurListen_Server->IsOpen()) return;
  m_has_left = true;
  m_left_ip = m_ip_listenTCP;
  m_left_port = m_port_listenTCP;
}

int CListenBrevant::OpenListening(CSocketComm& socket, const char* ip, const char* port) {
  // A text that names no port would otherwise bind whatever its first
  // digits say, or a port the kernel picks; one that names no address, the
  // "no address" value itself.
  const unsigned short number = SCOMM_GetListenPort(port);
  if (number == 0) return kNotAPortError;
  const unsigned long address = SCOMM_GetListenAddress(ip);
  if (address == SCOMM_NO_ADDRESS) return kNotAnAddressError;
  in_addr bound{htonl(static_cast<uint32_t>(address))};
  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &bound, dotted, sizeof dotted);
  if (!socket.CreateSocket(std::to_string(number).c_str(), dotted, AF_INET, SOCK_STREAM, SO_REUSEADDR))
    return errno != 0 ? errno : kUnknownError;
  // The accept thread only accepts after poll() reported a connection; a
  // non-blocking descriptor keeps a vanished one from blocking it.
  const int fd = socket.GetSocket();
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return 0;
}

bool CListenBrevant::ListeningOn(String& ip, String& port) const {
  SockAddrIn bound;
  if (!m_pCurListen_Server || !m_pCurListen_Server->GetSockName(bound)) return false;
  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &bound.sin_addr, dotted, sizeof dotted);
  ip = dotted;
  port.Format("%u", static_cast<unsigned int>(ntohs(bound.sin_port)));
  return true;
}

const char* CListenBrevant::ListenErrorText(int error) {
  if (error == kNotAPortError) return kNotAPort;
  if (error == kNotAnAddressError) return kNotAnAddress;
  if (error == kUnknownError) return "unknown error";
  return std::strerror(error);
}

bool CListenBrevant::PrepareMove(const char* ip, const char* port, const Settings& settings) {
  m_prepared.reset();
  m_settings = settings;
  if (!IsStart() || !m_pCurListen_Server || !m_pCurListen_Server->IsOpen()) return true;
  const bool moves_ip = m_settings.ip_key != nullptr && m_ip_listenTCP != ip;
  if (!moves_ip && m_port_listenTCP == port) return true;
  auto socket = std::make_unique<CSocketComm>();
  const int error = OpenListening(*socket, ip, port);
  if (error == 0) {
    m_prepared = std::move(socket);
    m_prepared_ip = ip;
    m_prepared_port = port;
    return true;
  }
  // The port in use, spelt otherwise or on another address: the current
  // socket is what holds it.
  if (error == EADDRINUSE && SCOMM_GetListenPort(port) == SCOMM_GetListenPort(m_port_listenTCP)) return true;
  String in_use_ip, in_use_port;
  ListeningOn(in_use_ip, in_use_port);
  String line;
  line.Format("%s; still listening on %s port %s",
              MoveRefusal(m_ip_listenTCP, m_port_listenTCP, ip, port, error).c_str(), in_use_ip.GetData(),
              in_use_port.GetData());
  TellOperator(line.GetData(), "CListenBrevant::PrepareMove");
  return false;
}

std::string CListenBrevant::MoveRefusal(const String& from_ip, const String& from_port, const char* ip,
                                        const char* port, int error) const {
  const bool moves_ip = m_settings.ip_key != nullptr && from_ip != ip;
  const bool moves_port = from_port != port;
  std::string line = std::string(m_settings.section) + " ";
  if (moves_ip) line += std::string(m_settings.ip_key) + " \"" + ip + "\"" + (moves_port ? " and " : "");
  if (moves_port) line += std::string(m_settings.port_key) + " \"" + port + "\"";
  return line + " cannot be used: " + ListenErrorText(error);
}

void CListenBrevant::TellOperator(const std::string& line, const char* function) {
  m_log.LogS(0, line.c_str(), kFile, function, "SYS", 0);
  OperatorNotice("%s", line.c_str());
}

void CListenBrevant::Run() {
  while (IhaveToRun()) {
    int listen_fd = m_pCurListen_Server ? m_pCurListen_Server->GetSocket() : 0;
    if (listen_fd == 0) {  // started although the listening socket could not be made
      SleepWhileRunning(kPauseAfterFailureMs);
      continue;
    }
    if (!WaitForIncoming(listen_fd)) continue;

    int fd = WaitForConnection(listen_fd);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
      SleepWhileRunning(kPauseAfterFailureMs);
      if (IhaveToRun() && m_pCurListen_Server->IsOpen())
        m_log.LogS(4, "New Connection FAILED socket. Do not send event if we are closing", kFile, "CListenBrevant::Run",
                   "DEBUG", 0);
      continue;
    }
    if (CSocketComm* slot = DammiChild())
      QueueConnection(slot, fd);
    else
      SendBusyReply(fd);
  }
}

// Waits for a connection or a stop, without a period: a stop clears the run
// flag and then signals the thread's wake descriptor.
bool CListenBrevant::WaitForIncoming(int listen_fd) {
  const int wake_fd = WakeDescriptor();
  if (!IhaveToRun()) return false;
  pollfd waiting[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  if (poll(waiting, 2, wake_fd >= 0 ? -1 : kAcceptSliceMs) <= 0) return false;
  if ((waiting[1].revents & POLLIN) != 0) TakeWakeUps();
  return waiting[0].revents != 0;  // an error state is left to accept() to report
}

void CListenBrevant::QueueConnection(CSocketComm* slot, int descriptor) {
  slot->SetHandle(descriptor);
  slot->SetLibero(false);

  Lock();
  PiuPiu();
  conn record;
  record.id = m_idconnection;
  record.sc = slot;
  m_conn.Add(record);
  UnLock();

  m_log.LogS(4, "New job for you", kFile, "CListenBrevant::Run", "DEBUG", static_cast<int>(record.id));
  MainLoopWake().Notify();
}

// Each refusal is one line, as the services' other refusals: a flood costs
// the single accept thread an accept, a send and a close per line, and the
// owner takes the lines over at each turn of its loop.
void CListenBrevant::SendBusyReply(int descriptor) {
  Lock();
  std::string reply(m_421_response.GetLength() > 0 ? m_421_response.GetData() : "");
  UnLock();

  m_busy_Server->SetHandle(descriptor);
  unsigned long address = m_busy_Server->GetIP();
  String ip;
  CSocketComm::GetIPFromLong(ip, &address);
  String line;
  line.Format("All %u connection slots in use on port %s, busy reply to IP: %s", m_pool_size,
              m_port_listenTCP.GetData(), ip.GetData());
  m_log.LogS(1, line.GetData(), kFile, "CListenBrevant::Run", "SYS", 0);
  m_busy_Server->Send(reply.data(), static_cast<int>(reply.size()), kBusyReplyWaitMs);
  m_busy_Server->CloseComm();
}

bool CListenBrevant::IsNextAvailable() const { return DammiChild() != nullptr; }

CSocketComm* CListenBrevant::DammiChild() const {
  for (unsigned int i = 0; i < m_pool_size; ++i)
    if (IsIdle(m_child_server[i])) return &m_child_server[i];
  return nullptr;
}

void CListenBrevant::PiuPiu() {
  if (m_idconnection > kLastConnectionId - 1) m_idconnection = 0;
  ++m_idconnection;
}

void CListenBrevant::Lock() {
  m_session.WaitForSession();
  m_session.StartSession();
}

void CListenBrevant::UnLock() { m_session.EndSession(); }

// Queued records point into the pool; once the pool is closed or replaced
// they could only hand out a dead or reused slot, so they go.
void CListenBrevant::DropQueued() {
  Lock();
  while (m_conn.GetSize() > 0) {
    conn& record = m_conn.ElementAt(0);
    if (record.sc != nullptr) record.sc->CloseComm();
    m_conn.RemoveAt(0, 1);
  }
  m_conn.RemoveAll();
  UnLock();
}

void CListenBrevant::RetirePool() {
  if (!m_child_server) return;
  for (unsigned int i = 0; i < m_pool_size; ++i) m_child_server[i].CloseComm();
  m_retired_pools.push_back(std::move(m_child_server));
  m_pool_size = 0;
}

void CListenBrevant::Stop() {
  StopComm(kUntilEnded);
  RememberOpenAddress();
  DropQueued();
  for (unsigned int i = 0; i < m_pool_size; ++i) {
    m_child_server[i].CloseComm();
    m_child_server[i].SetLibero(true);
  }
  if (m_busy_Server) m_busy_Server->CloseComm();
  if (m_pCurListen_Server) m_pCurListen_Server->CloseComm();
}
