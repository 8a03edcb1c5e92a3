// Helpers for tests that talk over real loopback sockets.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/socketcomm.h"

namespace loopback {

// A TCP port held on every address (the wildcard) by a bound socket that
// never listens, for as long as the object lives: connecting to it is
// refused, and neither the kernel's choice of a port for another socket nor
// another test can take it meanwhile, on 127.0.0.1 or any other loopback
// address (a port held on 127.0.0.1 alone could go to a peer or a client's
// source on 127.0.0.2, and a listener on every address would then fail to
// bind it). A shareable one (SO_REUSEADDR) lets a listener that also asks for
// SO_REUSEADDR take the port, and keeps it reserved between two of its
// listens.
class ReservedPort {
public:
  explicit ReservedPort(bool shareable = false) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    if (shareable) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof(addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = std::to_string(ntohs(addr.sin_port));
  }
  ~ReservedPort() { close(fd_); }
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;

  const std::string& Port() const { return port_; }

private:
  int fd_;
  std::string port_;
};

// The local port of an open socket object, as text.
inline std::string LocalPort(const CSocketComm& sock) {
  SockAddrIn addr;
  sock.GetSockName(addr);
  return std::to_string(ntohs(addr.sin_port));
}

// A connected TCP pair on 127.0.0.1: `client` made by ConnectTo, `server`
// holding the accepted descriptor.
struct Pair {
  CSocketComm listener;
  CSocketComm client;
  CSocketComm server;

  Pair() {
    listener.CreateSocket("0", "127.0.0.1", AF_INET, SOCK_STREAM, SO_REUSEADDR);
    client.ConnectTo("127.0.0.1", LocalPort(listener).c_str());
    server.SetHandle(CSocketComm::WaitForConnection(listener.GetSocket()));
  }
};

// Polls `done` until it is true or `ms` milliseconds have passed. The limit
// only ends a wait that a fault keeps from ever ending; a loaded machine
// must never reach it.
inline bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Reads everything that arrives until the peer is quiet for `quiet_ms`. Only
// for what has already arrived or for checking that nothing more comes: a
// short quiet spell is no proof that the sender is done.
inline std::string Drain(CSocketComm& sock, int quiet_ms = 50) {
  std::string got;
  char buf[65536];
  int n;
  while ((n = sock.Riceve(buf, sizeof(buf), quiet_ms)) > 0) got.append(buf, n);
  return got;
}

// Appends what arrives to `got` until it holds at least `total` bytes (more
// when they come in the same read), the peer closes, or nothing came for
// `wait_ms`. Returns `got`.
inline const std::string& ReadUntil(CSocketComm& sock, std::string& got, size_t total, int wait_ms = 20000) {
  char buf[65536];
  int n;
  while (got.size() < total && (n = sock.Riceve(buf, sizeof(buf), wait_ms)) > 0) got.append(buf, n);
  return got;
}

// The first `total` bytes (or more, see ReadUntil) that arrive.
inline std::string ReadAtLeast(CSocketComm& sock, size_t total, int wait_ms = 20000) {
  std::string got;
  return ReadUntil(sock, got, total, wait_ms);
}

inline long ElapsedMs(std::chrono::steady_clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

}  // namespace loopback
