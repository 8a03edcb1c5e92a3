#include "engines/dns/dns_client.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engines/dns/dns_socket_wait.h"

namespace {

using socket_wait::Clock;
using socket_wait::DeadlineOf;
using socket_wait::WaitReady;

constexpr unsigned long kNoAddress = 0xFFFFFFFFul;  // what a name that does not resolve gives

bool SamePeer(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

CDnsClient::CDnsClient() : s(-1), m_timeout(kDefaultTimeout), m_peer_named(false), m_connected(false) { Open(); }

CDnsClient::~CDnsClient() { Close(); }

bool CDnsClient::Open() {
  if (s != -1) return true;
  s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (s == -1) return false;
  if (m_peer_named) Connect();
  return true;
}

void CDnsClient::Close() {
  if (s == -1) return;
  close(s);
  s = -1;
  m_connected = false;
}

// Connected, the socket hears the kernel's "port unreachable" for the peer
// (ECONNREFUSED on the next read) instead of waiting out the whole wait.
// Where the peer cannot be connected to (a broadcast address), datagrams
// still go out one by one to it, and the socket is tied to no earlier peer.
void CDnsClient::Connect() {
  if (connect(s, dest, SockAddrIn::Size()) == 0) {
    m_connected = true;
    return;
  }
  Disconnect();
}

void CDnsClient::Disconnect() {
  if (!m_connected) return;
  m_connected = false;
  SockAddrIn local;
  socklen_t local_len = SockAddrIn::Size();
  const bool bound = getsockname(s, local, &local_len) == 0;
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  connect(s, &unspecified, sizeof unspecified);
  // Dissolving the connection may let go of the port the kernel chose, and
  // whoever was written to may answer there: keep it (where it was kept,
  // binding again fails harmlessly).
  if (bound && local.sin_port != 0) {
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(s, local, SockAddrIn::Size());
  }
}

bool CDnsClient::SetDestination(const char* host, unsigned short port) {
  dest.Clear();
  dest.sin_family = AF_INET;
  dest.sin_port = htons(port);
  unsigned long address = 0;
  if (host != nullptr && *host != '\0') address = SCOMM_GetIPAddress(host);
  dest.sin_addr.s_addr = htonl(static_cast<uint32_t>(address));
  m_peer_named = address != 0;
  if (s != -1) {
    if (m_peer_named) {
      Connect();
    } else {
      Disconnect();
    }
  }
  return address != kNoAddress || std::strcmp(host, "255.255.255.255") == 0;
}

int CDnsClient::Send(const void* data, int len) {
  if (s == -1) return -1;
  if (data == nullptr || len < 0) return -1;
  int timeout = m_timeout;
  const auto deadline = DeadlineOf(timeout);
  if (!WaitReady(s, POLLOUT, timeout, deadline)) return -1;
  const ssize_t sent = m_connected ? send(s, data, static_cast<size_t>(len), MSG_NOSIGNAL)
                                   : sendto(s, data, static_cast<size_t>(len), MSG_NOSIGNAL, dest, SockAddrIn::Size());
  return sent < 0 ? -1 : 1;
}

int CDnsClient::Send(const char* text) { return text == nullptr ? -1 : Send(text, static_cast<int>(strlen(text))); }

int CDnsClient::Read(void* buf, int len) {
  if (s == -1) return -1;
  if (buf == nullptr || len < 0) return -1;
  int timeout = m_timeout;
  const auto deadline = DeadlineOf(timeout);
  // Datagrams that are dropped (strangers' or empty ones) can keep the
  // socket readable without end: the deadline holds all the same.
  for (bool first = true;; first = false) {
    if (!first && timeout >= 0 && Clock::now() >= deadline) return 0;
    if (!WaitReady(s, POLLIN, timeout, deadline)) return 0;
    SockAddrIn from;
    socklen_t from_len = SockAddrIn::Size();
    const ssize_t got = recvfrom(s, buf, static_cast<size_t>(len), MSG_DONTWAIT, from, &from_len);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return -1;
    }
    if (got == 0) continue;  // an empty datagram carries nothing to read
    if (m_peer_named) {
      if (!SamePeer(from, dest)) {
        // Not our peer: leave none of its bytes behind, keep waiting.
        std::memset(buf, 0, static_cast<size_t>(got));
        continue;
      }
    } else {
      dest.Copy(from);
    }
    return static_cast<int>(got);
  }
}
