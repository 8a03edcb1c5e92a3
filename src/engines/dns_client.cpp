#include "engines/dns_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned long kNoAddress = 0xFFFFFFFFul;  // what a name that does not resolve gives

// Milliseconds left until deadline for poll(): -1 without limit. Rounded
// up: a wait cut short by the fraction would end before the deadline, and a
// caller sharing out a time budget would go on as if time were left.
int Remaining(int timeout_ms, Clock::time_point deadline) {
  if (timeout_ms < 0) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// 1 when fd is ready for events before the deadline, else 0.
int WaitReady(int fd, short events, int timeout_ms, Clock::time_point deadline) {
  pollfd pfd{fd, events, 0};
  for (;;) {
    const int rc = poll(&pfd, 1, Remaining(timeout_ms, deadline));
    if (rc > 0) return 1;
    if (rc == 0 || errno != EINTR) return 0;
  }
}

Clock::time_point DeadlineOf(int& timeout_ms) {
  if (timeout_ms < -1) timeout_ms = 0;
  return Clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
}

bool SamePeer(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

CDnsClient::CDnsClient() : s(-1), m_timeout(kDefaultTimeout), m_peer_named(false) { Open(); }

CDnsClient::~CDnsClient() { Close(); }

bool CDnsClient::Open() {
  if (s == -1) s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  return s != -1;
}

void CDnsClient::Close() {
  if (s == -1) return;
  close(s);
  s = -1;
}

bool CDnsClient::SetDestination(const char* host, unsigned short port) {
  dest.Clear();
  dest.sin_family = AF_INET;
  dest.sin_port = htons(port);
  unsigned long address = 0;
  if (host != nullptr && *host != '\0') address = SCOMM_GetIPAddress(host);
  dest.sin_addr.s_addr = htonl(static_cast<uint32_t>(address));
  m_peer_named = address != 0;
  return address != kNoAddress || std::strcmp(host, "255.255.255.255") == 0;
}

int CDnsClient::Send(const void* data, int len) {
  if (s == -1) return -1;
  if (data == nullptr || len < 0) return -1;
  int timeout = m_timeout;
  const auto deadline = DeadlineOf(timeout);
  if (!WaitReady(s, POLLOUT, timeout, deadline)) return -1;
  const ssize_t sent = sendto(s, data, static_cast<size_t>(len), MSG_NOSIGNAL, dest, SockAddrIn::Size());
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
