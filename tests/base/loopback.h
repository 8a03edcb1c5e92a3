// Helpers for tests that talk over real loopback sockets.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "socketcomm.h"

namespace loopback {

// A port on 127.0.0.1 that was free a moment ago (the kernel picked it).
inline std::string FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return std::to_string(ntohs(addr.sin_port));
}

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

// Polls `done` until it is true or `ms` milliseconds have passed.
inline bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Reads everything that arrives until the peer is quiet for `quiet_ms`.
inline std::string Drain(CSocketComm& sock, int quiet_ms = 50) {
    std::string got;
    char buf[65536];
    int n;
    while ((n = sock.Riceve(buf, sizeof(buf), quiet_ms)) > 0) got.append(buf, n);
    return got;
}

inline long ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

}  // namespace loopback
