// Who may use the administration server: READMIN enable x the allow list
// (empty, a range, a name pattern) x the peer's address, with the client
// bound to that address and a real name server answering the reverse and
// forward look-ups of the pattern.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "engines/dns/dns.h"
#include "tests/engines/dns/dnsmasq_server.h"
#include "tests/engines/udp_peer.h"
#include "tests/servers/admin/admin_server_fixture.h"

namespace {

using loopback::WaitFor;

constexpr const char* kDnsAddress = "127.0.0.58";

class AdminAccess : public AdminServerFixture {
protected:
  static void SetUpTestSuite() {
    s_dns_server =
        new DnsmasqServer(kDnsAddress, {
                                           "--local=/admin.test/",
                                           "--local=/0.0.127.in-addr.arpa/",
                                           // 127.0.0.2 is named in the pattern and its name leads back to it.
                                           "--host-record=ops.admin.test,127.0.0.2",
                                           // 127.0.0.3 claims a name in the pattern that leads elsewhere.
                                           "--ptr-record=3.0.0.127.in-addr.arpa,forged.admin.test",
                                           "--host-record=forged.admin.test,127.0.0.9",
                                           "--host-record=ready.admin.test,127.0.0.10",
                                       });
    if (DnsmasqServer::Available()) s_dns_server->Start();
  }

  static void TearDownTestSuite() {
    delete s_dns_server;
    s_dns_server = nullptr;
  }

  void SetUp() override {
    AdminServerFixture::SetUp();
    if (!s_dns_server->Running()) GTEST_SKIP() << "dnsmasq is not available";
    dns = std::make_unique<CDns>();
    dns->SetTimeOut(2000);
    ASSERT_TRUE(s_dns_server->AwaitReady(*dns, "ready.admin.test"));
  }

  void TearDown() override {
    AdminServerFixture::TearDown();
    dns.reset();
  }

  // True when a request from peer gets its answer; false when the
  // connection is closed without one.
  bool Served(const std::string& peer) {
    AdminWire wire;
    if (!wire.Connect(port.Port(), peer)) return false;
    if (!wire.Request(8, {})) return false;
    auto answer = wire.Answer();
    if (answer == nullptr) return false;
    EXPECT_EQ(Cell(*answer, 0, "c1"), peer);
    return true;
  }

  static DnsmasqServer* s_dns_server;
  std::unique_ptr<CDns> dns;
};

DnsmasqServer* AdminAccess::s_dns_server = nullptr;

TEST_F(AdminAccess, EnableListAndPeer) {
  struct Case {
    const char* enable;
    const char* allow;  // ip_allow_0; "" for an empty list
    bool local, two, three;
  } cases[] = {
      {"0", "", true, false, false},
      {"0", "127.0.0.2|127.0.0.2", true, false, false},
      {"0", "admin.test|x", true, false, false},
      {"1", "", true, false, false},
      {"1", "127.0.0.2|127.0.0.2", true, true, false},
      {"1", "127.0.0.2|127.0.0.3", true, true, true},
      {"1", "admin.test|x", true, true, false},  // .3's name is not confirmed
  };
  Start(dns.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("enable ") + c.enable + " allow [" + c.allow + "]");
    Set("enable", c.enable);
    Set("ip_allow_0", c.allow);
    Reload();
    EXPECT_EQ(Served("127.0.0.1"), c.local);
    EXPECT_EQ(Served("127.0.0.2"), c.two);
    EXPECT_EQ(Served("127.0.0.3"), c.three);
  }
  EXPECT_TRUE(Logged("Remote Admin is disable : Disallow Access  IP: 127.0.0.2 "));
  EXPECT_TRUE(Logged("Disallow Remote Admin Access  IP: 127.0.0.3"));
  EXPECT_TRUE(Logged("O.K Allow for Remote Admin IP: 127.0.0.2"));
  EXPECT_TRUE(Logged("Allow IP for RemoteAdmin: admin.test|x"));
}

// Of three queued connections the first is refused: the step ends there,
// and the next step hands the other two over.
TEST_F(AdminAccess, RefusalEndsTheStepAndTheRestWait) {
  Start(dns.get(), false, false);
  AdminWire refused, second, third;
  int queued = 0;
  for (auto [wire, peer] : {std::pair{&refused, "127.0.0.2"}, {&second, "127.0.0.1"}, {&third, "127.0.0.1"}}) {
    ASSERT_TRUE(wire->Connect(port.Port(), peer));
    ++queued;
    ASSERT_TRUE(WaitFor([&] { return server->GetQueuedCount() == queued; }));
  }
  ASSERT_TRUE(second.Request(1, {{"2"}}));
  ASSERT_TRUE(third.Request(1, {{"3"}}));
  server->Run();
  EXPECT_EQ(server->GetQueuedCount(), 2);
  EXPECT_EQ(server->GetWorkerCount(), 0);
  EXPECT_TRUE(refused.ClosedWithin());
  server->Run();
  EXPECT_EQ(server->GetQueuedCount(), 0);
  EXPECT_EQ(server->GetWorkerCount(), 2);
  for (auto [wire, cell] : {std::pair{&second, "2"}, {&third, "3"}}) {
    auto answer = wire->Answer();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(Cell(*answer, 0, "c1"), cell);
  }
}

// The worker looks the peer's name up only when a script asks for it, and
// gives it as the PTR record says: a name whose address leads elsewhere is
// not confirmed here (unlike the allow list's patterns).
TEST_F(AdminAccess, ScriptSeesThePeersName) {
  Set("enable", "1");
  Set("ip_allow_0", "127.0.0.2|127.0.0.4");
  config.ReadConfig();
  Start(dns.get());
  const struct {
    const char* peer;
    const char* name;
  } cases[] = {
      {"127.0.0.2", "[ops.admin.test]"},     // leads back to the peer
      {"127.0.0.3", "[forged.admin.test]"},  // leads to 127.0.0.9
      {"127.0.0.4", "[]"},                   // no PTR record
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer);
    AdminWire wire;
    ASSERT_TRUE(wire.Connect(port.Port(), c.peer));
    ASSERT_TRUE(wire.Request(8, {}));
    auto answer = wire.Answer();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(Cell(*answer, 0, "c1"), c.peer);
    EXPECT_EQ(Cell(*answer, 0, "c2"), c.name);
  }
}

// A peer outside the ranges that only a name pattern could admit is refused
// once the reverse look-up has failed; against a silent name server that
// takes the resolver's time-out (figure printed for the notes).
TEST_F(AdminAccess, PatternLookupAgainstASilentNameServer) {
  UdpPeer silent("127.0.0.59");
  CDns mute;
  mute.ResetServerDNS();
  mute.AddNameServerDNS("127.0.0.59");
  mute.SetServerPort(silent.port);
  mute.SetTimeOut(200);
  Set("enable", "1");
  Set("ip_allow_0", "admin.test|x");
  config.ReadConfig();
  Start(&mute);
  AdminWire wire;
  ASSERT_TRUE(wire.Connect(port.Port(), "127.0.0.2"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(wire.ClosedWithin());
  const long stall = loopback::ElapsedMs(start);
  std::printf("refusal of a pattern peer with a silent name server (200 ms time-out): %ld ms\n", stall);
  EXPECT_LT(stall, 10000);
  EXPECT_TRUE(Logged("Disallow Remote Admin Access  IP: 127.0.0.2"));
}

// A name pattern in the allow list is asked on the worker: a silent name
// server holds up the peer it is asked about, not the main loop's step,
// and the peer it cannot name is refused as before.
TEST_F(AdminServerFixture, SilentNameServerDoesNotHoldUpTheStep) {
  UdpPeer silent("127.0.0.61");
  CDns resolver;
  resolver.AddNameServerDNS("127.0.0.61");
  resolver.SetServerPort(silent.port);
  constexpr int kResolverWaitMs = 3000;
  resolver.SetTimeOut(kResolverWaitMs);
  Set("enable", "1");
  Set("ip_allow_0", "admin.test|x");
  config.ReadConfig();
  Start(&resolver, false, false);
  AdminWire wire;
  ASSERT_TRUE(wire.Connect(port.Port(), "127.0.0.2"));
  ASSERT_TRUE(WaitFor([&] { return server->GetQueuedCount() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  server->Run();
  const long step_ms = loopback::ElapsedMs(start);
  EXPECT_LT(step_ms, kResolverWaitMs / 2);
  EXPECT_TRUE(wire.ClosedWithin());
  EXPECT_TRUE(WaitFor([&] {
    server->Run();
    for (const std::string& line : Lines())
      if (line == "Disallow Remote Admin Access  IP: 127.0.0.2") return true;
    return false;
  }));
  // The workers use the resolver: they go first.
  server.reset();
}

}  // namespace
