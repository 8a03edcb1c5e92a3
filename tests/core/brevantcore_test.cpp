// The proxy core driven directly: what a reload pushes into the resolver
// and the listener, and when the listener is rebuilt.
#include "core/brevantcore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/loopback.h"
#include "base/scratch_dir.h"
#include "base/utility.h"
#include "core/config.h"
#include "engines/dns.h"
#include "engines/dnsbl.h"
#include "engines/statistics_brevant.h"
#include "engines/dnsmasq_server.h"

namespace {

std::string Text(const String& s) { return s.IsEmpty() ? std::string() : std::string(s.GetData()); }

// A core on a configuration held in memory, with its files in a scratch
// directory and its listener on a free loopback port.
class CoreFixture : public ::testing::Test {
protected:
  void SetUp() override {
    SetAppPath(dir.Root().c_str());
    Set("CONFIG", "listen_ip", "127.0.0.1");
    Set("CONFIG", "listen_port", port.Port());
    Set("CONFIG", "n_max_listen", "4");
  }

  void Set(const char* section, const char* key, const std::string& value) {
    config.WriteString(section, key, value.c_str());
  }

  CBrevantCore& Build() {
    config.ReadConfig();
    core = std::make_unique<CBrevantCore>(&config);
    return *core;
  }

  void Reload() {
    config.ReadConfig();
    core->m_log.m_logs.RemoveAll();
    core->ReloadConfig();
  }

  // The core's log lines at the given level, in order.
  std::vector<std::string> Lines(int level) {
    std::vector<std::string> lines;
    for (int i = 0; i < core->m_log.m_logs.GetSize(); ++i) {
      const auto& item = core->m_log.m_logs.ElementAt(i);
      if (item.loglevel == level) lines.push_back(Text(item.message));
    }
    return lines;
  }

  bool Accepts() {
    CSocketComm client;
    return client.ConnectTo("127.0.0.1", Text(core->m_listen_port).c_str());
  }

  ScratchDir dir;
  loopback::ReservedPort port{true};
  CConfig config;
  std::unique_ptr<CBrevantCore> core;
};

// Every dotted address is a name server, short ones included; host names
// shorter than 8 characters are not.
TEST_F(CoreFixture, NameServersTakeEveryDottedAddress) {
  Set("DNS", "nameserver_0", "8.8.8.8");
  Set("DNS", "nameserver_1", "ns.a");
  Set("DNS", "nameserver_2", "192.168.100.200");
  Set("DNS", "nameserver_3", "resolver.example.org");
  CBrevantCore& core = Build();
  std::vector<std::string> servers;
  String server;
  for (int i = 0; i < core.m_vx_dns->GetServerCount(); ++i) servers.push_back(core.m_vx_dns->GetNameSeverDNS(server, i));
  EXPECT_EQ(servers, (std::vector<std::string>{"8.8.8.8", "192.168.100.200", "resolver.example.org"}));
}

// The busy reply takes myname in place of the first "%s" only; any other
// "%" of the text stays as written.
TEST_F(CoreFixture, BusyReplyIsFilledAsPlainText) {
  Set("RFC", "rfc421", "421 <%s> busy %s %n %d");
  Set("CONFIG", "myname", "gw.example");
  CBrevantCore& core = Build();
  EXPECT_EQ(Text(core.m_vx_listen->m_421_response), "421 <gw.example> busy %s %n %d\r\n");
}

TEST_F(CoreFixture, ListenerRestartsOnlyWhenAddressPortOrSizeChange) {
  CBrevantCore& core = Build();
  ASSERT_TRUE(core.m_vx_listen->IsStart());
  EXPECT_TRUE(Accepts());

  Set("CONFIG", "trasp_2", "other.example");
  Reload();
  EXPECT_TRUE(Lines(1).empty());

  loopback::ReservedPort other(true);
  Set("CONFIG", "listen_port", other.Port());
  Reload();
  EXPECT_EQ(Lines(1), (std::vector<std::string>{
                          "Stop BREVANT PROXY ENGINE ip 127.0.0.1 port " + port.Port() + " max_listen:4",
                          "Start BREVANT PROXY ENGINE ip 127.0.0.1 port " + other.Port() + " max_listen:4"}));
  EXPECT_TRUE(Accepts());
}

// A port that cannot be taken leaves the daemon without SMTP until a later
// reload succeeds.
TEST_F(CoreFixture, FailedListenerIsRetriedAtEveryReload) {
  auto holder = std::make_unique<CSocketComm>();
  ASSERT_TRUE(holder->CreateSocket(port.Port().c_str(), "127.0.0.1", AF_INET, SOCK_STREAM, SO_REUSEADDR));
  CBrevantCore& core = Build();
  EXPECT_FALSE(core.m_vx_listen->IsStart());
  EXPECT_THAT(Lines(1),
              ::testing::Contains("FAILD !!! BREVANT PROXY ENGINE ip 127.0.0.1 port " + port.Port() + " max_listen:4"));
  holder.reset();
  Reload();
  EXPECT_TRUE(core.m_vx_listen->IsStart());
  EXPECT_TRUE(Accepts());
}

// A pool size below 1 is taken as 20, in the configuration too.
TEST_F(CoreFixture, PoolSizeBelowOneIsTwenty) {
  Set("CONFIG", "n_max_listen", "0");
  CBrevantCore& core = Build();
  EXPECT_EQ(core.m_max_conn, 20);
  EXPECT_EQ(config.Get()->MaxListen, 20);
}

// The built-in session limit: with max_session_ip=0 every connection would
// exceed it, unless the refusals are off or the address is a relay one.
TEST_F(CoreFixture, SessionLimitRefusesUnlessOffOrRelay) {
  struct Case {
    const char* name;
    const char* enable;
    const char* relay;
    bool refused;
  };
  for (const Case& c : {Case{"refusals on", "1", "", true}, Case{"refusals off", "0", "", false},
                        Case{"relay address", "1", "127.0.0.1|127.0.0.1", false}}) {
    SCOPED_TRACE(c.name);
    Set("VX_SCRIPT", "enable", c.enable);
    Set("FIREWALL", "max_session_ip", "0");
    Set("FIREWALL", "relayip_0", c.relay);
    Set("CONFIG", "myname", "gw.test");
    CBrevantCore& core = Build();
    core.m_log.m_logs.RemoveAll();

    CSocketComm client;
    ASSERT_TRUE(client.ConnectTo("127.0.0.1", port.Port().c_str()));
    ASSERT_TRUE(loopback::WaitFor([&] {
      core.Run();
      return core.m_threads.size() > 0 || !Lines(1).empty();
    }));
    std::string reply;
    char buffer[256];
    int got;
    while ((got = client.Riceve(buffer, sizeof buffer, 20000)) > 0) reply.append(buffer, got);
    if (c.refused) {
      EXPECT_EQ(reply, "421 <gw.test> Service not available, closing transmission channel\r\n");
      EXPECT_EQ(Lines(1), (std::vector<std::string>{"-COMPILED- Max Session from IP: 127.0.0.1"}));
      EXPECT_EQ(core.m_threads.size(), 0);
    } else {
      EXPECT_EQ(core.m_threads.size(), 1);
      EXPECT_EQ(reply.find("421 <gw.test>"), std::string::npos);
    }
    core.Stop();
    core.m_log.m_logs.RemoveAll();
    this->core.reset();
  }
}

// A connection the listener accepted but the core has not yet handed to a
// worker hears the busy reply when the listener goes, at a stop as at a
// rebuild for a new port.
TEST_F(CoreFixture, QueuedConnectionsHearTheBusyReplyWhenTheListenerGoes) {
  for (const bool rebuild : {false, true}) {
    SCOPED_TRACE(rebuild ? "rebuild" : "stop");
    Set("CONFIG", "listen_port", port.Port());
    Set("CONFIG", "myname", "gw.test");
    CBrevantCore& core = Build();
    CSocketComm client;
    ASSERT_TRUE(client.ConnectTo("127.0.0.1", port.Port().c_str()));
    ASSERT_TRUE(loopback::WaitFor([&] {
      core.m_vx_listen->Lock();
      const bool queued = core.m_vx_listen->m_conn.GetSize() > 0;
      core.m_vx_listen->UnLock();
      return queued;
    }));
    loopback::ReservedPort other(true);
    if (rebuild) {
      Set("CONFIG", "listen_port", other.Port());
      Reload();
    } else {
      core.Stop();
    }
    std::string reply;
    char buffer[256];
    int got;
    while ((got = client.Riceve(buffer, sizeof buffer, 20000)) > 0) reply.append(buffer, got);
    EXPECT_EQ(reply, "421 <gw.test> Service not available, closing transmission channel\r\n");
    core.Stop();
    this->core.reset();
  }
}

// The shutdown save writes every store of the policy whole, and the
// connection counter.
TEST_F(CoreFixture, ForcedSaveWritesEveryStoreOfThePolicy) {
  mkdir(dir.Path("db").c_str(), 0755);
  CBrevantCore& core = Build();
  const std::vector<std::string> files = {"db/cache_dns.db", "db/cache_dnsbl.db", "db/greylists.db", "db/spf.db",
                                          "countconn.dat"};
  for (const std::string& file : files) std::remove(dir.Path(file).c_str());
  core.SaveAll(true);
  for (const std::string& file : files) EXPECT_TRUE(dir.Exists(file)) << file;
}

// The blocklist refusal against a real name server listing 127.0.0.1 in
// two zones: refused at two hits, let through below maxhit or when the
// address is in the blocklist white ranges.
TEST_F(CoreFixture, BlocklistRefusesListedAddressesOnly) {
  if (!DnsmasqServer::Available()) GTEST_SKIP() << "dnsmasq is not available";
  DnsmasqServer server("127.0.0.56", {"--local=/a.example/", "--local=/b.example/",
                                      "--host-record=1.0.0.127.a.example,127.0.0.2",
                                      "--host-record=1.0.0.127.b.example,127.0.0.2"});
  server.Start();
  struct Case {
    const char* name;
    const char* maxhit;
    const char* white;
    bool refused;
  };
  for (const Case& c : {Case{"listed twice", "2", "", true}, Case{"fewer hits than maxhit", "3", "", false},
                        Case{"white range", "2", "127.0.0.1|127.0.0.1", false}}) {
    SCOPED_TRACE(c.name);
    Set("VX_SCRIPT", "enable", "1");
    Set("DNS", "nameserver_0", "127.0.0.56");
    Set("DNSBL", "nameserver_0", "a.example|1.0");
    Set("DNSBL", "nameserver_1", "b.example|1.0");
    Set("DNSBL", "maxhit", c.maxhit);
    Set("DNSBL", "wip_0", c.white);
    CBrevantCore& core = Build();
    ASSERT_TRUE(server.AwaitReady(*core.m_vx_dns, "probe.a.example"));
    core.m_vx_dnsbl->SetServerPort(server.Port());
    core.m_log.m_logs.RemoveAll();

    CSocketComm client;
    ASSERT_TRUE(client.ConnectTo("127.0.0.1", port.Port().c_str()));
    // Refused or dispatched, the connection is counted once. The worker
    // itself is no sign: with no script it ends the session at once and the
    // housekeeping may drop it before the test looks.
    ASSERT_TRUE(loopback::WaitFor([&] {
      core.Run();
      return core.m_stats->m_day.GetValueByName("f1tot_conn") >= 1;
    }));
    if (c.refused) {
      std::string reply;
      char buffer[256];
      int got;
      while ((got = client.Riceve(buffer, sizeof buffer, 20000)) > 0) reply.append(buffer, got);
      EXPECT_THAT(reply, ::testing::AnyOf("554 5.7.7 IP in the DNSBL a.example b.example \r\n\r\n",
                                          "554 5.7.7 IP in the DNSBL b.example a.example \r\n\r\n"));
      EXPECT_EQ(core.m_stats->m_day.GetValueByName("f6_dnsbl_[a.example]"), 1);
      EXPECT_EQ(core.m_stats->m_day.GetValueByName("f6_reject-dnsbl"), 1);
    } else {
      EXPECT_EQ(core.m_stats->m_day.GetValueByName("f6_reject-dnsbl"), 0);
      for (const std::string& line : Lines(1)) EXPECT_EQ(line.find("Drop connection DNSBL"), std::string::npos) << line;
    }
    core.Stop();
    this->core.reset();
  }
}

}  // namespace
