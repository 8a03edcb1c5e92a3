// A real name server (dnsmasq) on a loopback address of its own and a free
// port, answering from the records given on its command line.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engines/dns/dns.h"
#include "tests/engines/free_udp_port.h"

extern char** environ;

class DnsmasqServer {
public:
  static constexpr const char* kProgram = "/usr/sbin/dnsmasq";

  // records: dnsmasq options such as "--host-record=mail.example.test,192.0.2.10".
  DnsmasqServer(const char* address, std::vector<std::string> records)
      : m_address(address), m_records(std::move(records)) {}
  ~DnsmasqServer() { Stop(); }
  DnsmasqServer(const DnsmasqServer&) = delete;
  DnsmasqServer& operator=(const DnsmasqServer&) = delete;

  static bool Available() { return access(kProgram, X_OK) == 0; }

  void Start() {
    m_port = FreeUdpPort(m_address);
    std::vector<std::string> args = {
        kProgram,
        "--keep-in-foreground",
        "--conf-file=/dev/null",
        "--no-resolv",
        "--no-hosts",
        "--pid-file=",
        "--user=root",
        "--bind-interfaces",
        std::string("--listen-address=") + m_address,
        "--port=" + std::to_string(m_port),
    };
    args.insert(args.end(), m_records.begin(), m_records.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, kProgram, nullptr, nullptr, argv.data(), environ) != 0) m_pid = 0;
  }

  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    m_pid = 0;
  }

  bool Running() const { return m_pid > 0; }
  const char* Address() const { return m_address; }
  uint16_t Port() const { return m_port; }

  // Points dns at the server and waits until it answers an A question for
  // probe (any answer, NXDOMAIN included). The server may still be starting,
  // or may have ended because another socket took its port between the
  // choice and its bind: then it is started again on another port.
  ::testing::AssertionResult AwaitReady(CDns& dns, const char* probe) {
    dns.ResetServerDNS();
    dns.AddNameServerDNS(m_address);
    dns.SetServerPort(m_port);
    CDnsRES_RECORD rec(CDnsRES_RECORD::kMinSize);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (dns.QueryDns(probe, &rec, DNS_A, 100) != 1) {
      if (std::chrono::steady_clock::now() > until) return ::testing::AssertionFailure() << "dnsmasq does not answer";
      if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = 0;
        Start();
        if (m_pid <= 0) return ::testing::AssertionFailure() << "dnsmasq cannot be started";
        dns.SetServerPort(m_port);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ::testing::AssertionSuccess();
  }

private:
  const char* m_address;
  std::vector<std::string> m_records;
  pid_t m_pid = 0;
  uint16_t m_port = 0;
};
