// A scripted name server on a loopback address for the resolver tests.
// Every query it receives is recorded and handed to a responder, which
// returns the datagrams to send back: from the server's own socket, or from
// another port or address to play a forger. On request it listens on TCP at
// the same address and port too (before that, a TCP connection is refused).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/engines/dns/dns_wire_builder.h"

// What a test reads of one received query.
struct SeenQuery {
  uint16_t id = 0;
  std::string name;  // dotted, as sent
  uint16_t type = 0;
  Wire::Bytes raw;  // the datagram as received
};

inline SeenQuery DecodeQuery(const Wire::Bytes& q) {
  SeenQuery seen;
  if (q.size() < 12) return seen;
  seen.id = static_cast<uint16_t>(q[0] << 8 | q[1]);
  size_t pos = 12;
  while (pos < q.size() && q[pos] != 0) {
    const size_t n = q[pos++];
    if (!seen.name.empty()) seen.name += '.';
    seen.name.append(reinterpret_cast<const char*>(&q[pos]), std::min(n, q.size() - pos));
    pos += n;
  }
  pos += 1;
  if (pos + 2 <= q.size()) seen.type = static_cast<uint16_t>(q[pos] << 8 | q[pos + 1]);
  return seen;
}

class FakeDnsServer {
public:
  enum Source { kServer, kOtherPort, kOtherAddress };
  struct Datagram {
    Wire::Bytes bytes;
    Source from = kServer;
    int delay_ms = 0;  // pause before sending this one
  };
  using Responder = std::function<std::vector<Datagram>(const SeenQuery&)>;

  // port 0: a free port chosen by the kernel.
  // The TCP port of the same number is held from the start (bound, not
  // listening, so connections are refused until ServeTcp): a chosen port
  // may otherwise be taken over TCP by a test running beside this one.
  FakeDnsServer(const std::string& address, uint16_t port) : m_address(address) {
    for (int attempt = 0; attempt < 50 && m_tcp_fd < 0; ++attempt) {
      if (m_fd >= 0) close(m_fd);
      m_fd = Bound(address, port);
      if (m_fd < 0) throw std::runtime_error("cannot bind " + address + ":" + std::to_string(port));
      sockaddr_in bound{};
      socklen_t len = sizeof bound;
      getsockname(m_fd, reinterpret_cast<sockaddr*>(&bound), &len);
      m_port = ntohs(bound.sin_port);
      m_tcp_fd = BoundTcp(address, m_port);
      if (port != 0) break;
    }
    m_thread = std::thread([this] { Serve(); });
  }
  ~FakeDnsServer() {
    m_run = false;
    m_thread.join();
    if (m_tcp_thread.joinable()) m_tcp_thread.join();
    close(m_fd);
    if (m_tcp_fd >= 0) close(m_tcp_fd);
  }

  // Listens on TCP too. Each connection's query (its 2-byte length read and
  // checked) goes to responder, whose byte runs are written as they are
  // (the test frames them, or not), then the connection is closed. A
  // responder returning nothing leaves the connection open and silent until
  // the asker gives up.
  void ServeTcp(Responder responder) {
    m_tcp_responder = std::move(responder);
    if (m_tcp_fd < 0 || listen(m_tcp_fd, 16) != 0)
      throw std::runtime_error("cannot listen on TCP " + m_address + ":" + std::to_string(m_port));
    m_tcp_thread = std::thread([this] { ServeTcpConnections(); });
  }
  int TcpCount() const { return m_tcp_count; }

  // A message with its 2-byte length in front, as TCP carries it.
  static Wire::Bytes Framed(const Wire::Bytes& message) {
    Wire::Bytes framed{static_cast<uint8_t>(message.size() >> 8), static_cast<uint8_t>(message.size())};
    framed.insert(framed.end(), message.begin(), message.end());
    return framed;
  }

  uint16_t Port() const { return m_port; }

  void Respond(Responder responder) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_responder = std::move(responder);
  }
  std::vector<SeenQuery> Seen() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_seen;
  }
  int Count() { return static_cast<int>(Seen().size()); }
  // Waits until at least n queries are recorded: one that got no reply may
  // still wait for the serving thread when its asker has given up.
  bool Received(int n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Count() < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

private:
  static int Bound(const std::string& address, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
  }

  // A TCP socket bound to the port, not yet listening; -1 when taken.
  static int BoundTcp(const std::string& address, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
  }

  // The socket a datagram leaves from; -1 when it cannot be made.
  int SourceSocket(Source from) {
    switch (from) {
      case kOtherPort: return Bound(m_address, 0);
      case kOtherAddress: return Bound(m_address == "127.0.0.1" ? "127.0.0.2" : "127.0.0.1", m_port);
      default: return m_fd;
    }
  }

  void Serve() {
    while (m_run) {
      pollfd pfd{m_fd, POLLIN, 0};
      if (poll(&pfd, 1, 20) <= 0) continue;
      uint8_t buf[1500];
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      const ssize_t got = recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &len);
      if (got <= 0) continue;
      SeenQuery seen = DecodeQuery(Wire::Bytes(buf, buf + got));
      seen.raw.assign(buf, buf + got);
      Responder responder;
      {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_seen.push_back(seen);
        responder = m_responder;
      }
      if (!responder) continue;
      for (const Datagram& d : responder(seen)) {
        if (d.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(d.delay_ms));
        const int fd = SourceSocket(d.from);
        if (fd < 0) continue;
        sendto(fd, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&peer), len);
        if (fd != m_fd) close(fd);
      }
    }
  }

  // Reads exactly n bytes, waiting while the server runs.
  bool ReadAll(int fd, uint8_t* buf, size_t n) {
    while (n > 0 && m_run) {
      pollfd pfd{fd, POLLIN, 0};
      if (poll(&pfd, 1, 20) <= 0) continue;
      const ssize_t got = recv(fd, buf, n, 0);
      if (got <= 0) return false;
      buf += got;
      n -= static_cast<size_t>(got);
    }
    return n == 0;
  }

  void ServeTcpConnections() {
    while (m_run) {
      pollfd pfd{m_tcp_fd, POLLIN, 0};
      if (poll(&pfd, 1, 20) <= 0) continue;
      const int conn = accept4(m_tcp_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      uint8_t prefix[2];
      Wire::Bytes query;
      if (ReadAll(conn, prefix, 2)) {
        query.resize(static_cast<size_t>(prefix[0] << 8 | prefix[1]));
        if (!ReadAll(conn, query.data(), query.size())) query.clear();
      }
      ++m_tcp_count;
      SeenQuery seen = DecodeQuery(query);
      seen.raw = query;
      const std::vector<Datagram> replies = query.empty() ? std::vector<Datagram>{} : m_tcp_responder(seen);
      for (const Datagram& d : replies) {
        if (d.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(d.delay_ms));
        send(conn, d.bytes.data(), d.bytes.size(), MSG_NOSIGNAL);
      }
      // Silence: hold the connection until the asker closes it.
      if (replies.empty()) {
        uint8_t byte;
        while (m_run && ReadAll(conn, &byte, 1)) {
        }
      }
      close(conn);
    }
  }

  std::string m_address;
  int m_fd = -1;
  int m_tcp_fd = -1;
  std::atomic<int> m_tcp_count{0};
  Responder m_tcp_responder;
  std::thread m_tcp_thread;
  uint16_t m_port = 0;
  std::atomic<bool> m_run{true};
  std::mutex m_mutex;
  Responder m_responder;
  std::vector<SeenQuery> m_seen;
  std::thread m_thread;
};
