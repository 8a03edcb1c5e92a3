/*
 * Runs one DNS exchange over TCP on a non-blocking socket. Exchange connects, sends the query
 * behind its 2-byte length, reads the reply's length and then that many bytes. Every step waits
 * through socket_wait against one deadline taken at the start, so the whole exchange fits in
 * timeout_ms. Descriptor closes the socket on each return path.
 */
#include "engines/dns/dns_tcp.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engines/dns/dns_message.h"
#include "engines/dns/dns_socket_wait.h"

namespace dns_tcp {

namespace {

using socket_wait::Clock;

// Closes the descriptor on every way out.
struct Descriptor {
  explicit Descriptor(int d) : fd(d) {}
  ~Descriptor() {
    if (fd != -1) close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd;
};

bool Connected(int fd, const sockaddr_in& server, int timeout_ms, Clock::time_point deadline) {
  // A non-blocking connect usually reports EINPROGRESS. Writability then signals completion, and
  // SO_ERROR tells whether it succeeded.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0) return true;
  if (errno != EINPROGRESS && errno != EINTR) return false;
  if (!socket_wait::WaitReady(fd, POLLOUT, timeout_ms, deadline)) return false;
  int error = 0;
  socklen_t len = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

bool SendAll(int fd, const unsigned char* data, size_t len, int timeout_ms, Clock::time_point deadline) {
  while (len > 0) {
    if (!socket_wait::WaitReady(fd, POLLOUT, timeout_ms, deadline)) return false;
    // MSG_NOSIGNAL makes a closed peer give an error instead of SIGPIPE. A partial send loops for
    // the rest.
    const ssize_t sent = send(fd, data, len, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    data += sent;
    len -= static_cast<size_t>(sent);
  }
  return true;
}

bool ReadAll(int fd, unsigned char* data, size_t len, int timeout_ms, Clock::time_point deadline) {
  while (len > 0) {
    if (!socket_wait::WaitReady(fd, POLLIN, timeout_ms, deadline)) return false;
    const ssize_t got = recv(fd, data, len, 0);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    // recv returning 0 means the peer closed.
    if (got == 0) return false;  // closed before the whole message came
    data += got;
    len -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

int Exchange(const sockaddr_in& server, const unsigned char* query, int query_len, std::vector<unsigned char>& reply,
             int timeout_ms) {
  reply.clear();
  // The 2-byte length prefix cannot announce more than 0xFFFF bytes.
  if (query == nullptr || query_len < dns_wire::kHeaderSize || query_len > 0xFFFF) return 0;
  // DeadlineOf may rewrite timeout_ms (below -1 becomes 0) before the steps use it.
  const Clock::time_point deadline = socket_wait::DeadlineOf(timeout_ms);
  Descriptor socket_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
  const int fd = socket_fd.fd;
  if (fd == -1 || !Connected(fd, server, timeout_ms, deadline)) return 0;

  // Length prefix in network order: 300 bytes give 0x01 0x2C.
  std::vector<unsigned char> framed(static_cast<size_t>(query_len) + 2);
  framed[0] = static_cast<unsigned char>(query_len >> 8);
  framed[1] = static_cast<unsigned char>(query_len);
  std::copy(query, query + query_len, framed.begin() + 2);
  if (!SendAll(fd, framed.data(), framed.size(), timeout_ms, deadline)) return 0;

  unsigned char prefix[2];
  if (!ReadAll(fd, prefix, sizeof prefix, timeout_ms, deadline)) return 0;
  const size_t length = static_cast<size_t>(prefix[0]) << 8 | prefix[1];
  // A prefix such as 00 05 announces less than a header and ends the exchange.
  if (length < static_cast<size_t>(dns_wire::kHeaderSize)) return 0;
  reply.resize(length);
  if (!ReadAll(fd, reply.data(), length, timeout_ms, deadline)) {
    // A partial reply is dropped, so callers only ever see whole messages.
    reply.clear();
    return 0;
  }
  return static_cast<int>(length);
}

}  // namespace dns_tcp
