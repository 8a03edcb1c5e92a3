// The proxy core driven directly: what a reload pushes into the resolver
// and the listener, and when the listener is rebuilt.
#include "core/brevantcore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/utility.h"
#include "core/config.h"
#include "core/lauchantispam.h"
#include "engines/dns/community.h"
#include "engines/dns/dns.h"
#include "engines/dns/dnsbl.h"
#include "engines/mail/parsemail.h"
#include "engines/scoring/phishing.h"
#include "engines/scoring/rules.h"
#include "engines/stats/statistics_brevant.h"
#include "engines/stores/address_list.h"
#include "engines/stores/autolightwhitelist.h"
#include "engines/stores/ip_imbargo.h"
#include "engines/stores/localdomain.h"
#include "engines/stores/spam_trap.h"
#include "tests/base/loopback.h"
#include "tests/base/scratch_dir.h"
#include "tests/base/stderr_capture.h"
#include "tests/core/smtp_peers.h"
#include "tests/engines/dns/dnsmasq_server.h"
#include "tests/engines/free_udp_port.h"
#include "tests/engines/udp_peer.h"

namespace {

std::string Text(const String& s) { return s.IsEmpty() ? std::string() : std::string(s.GetData()); }

// A phishing database protecting the given domains (comma-separated), with
// one rule of each kind: a message "From:" a protected domain whose text
// links elsewhere is phishing only while the link heuristic is on.
std::string PhishingDb(const std::vector<std::string>& domains) {
  std::string text = "[DOMAIN]\r\n";
  for (size_t i = 0; i < domains.size(); ++i) text += "D" + std::to_string(i) + "=" + domains[i] + "\r\n";
  return text + "count=" + std::to_string(domains.size()) +
         "\r\n[VERIFY_TXT]\r\ncount=1\r\nR0=From:[^\\r\\n]*@#D#\r\nR0n=1\r\nR0e=i\r\n"
         "[VERIFY_HTML]\r\ncount=1\r\nR0=<a href=\"([^\"]+)\">[^<]*#D#\r\nR0c=1\r\nR0n=1\r\nR0e=is\r\n"
         "[FAKE_HTML]\r\ncount=1\r\nR0=^http://(?!www\\.#D#)\r\nR0n=1\r\nR0e=i\r\n"
         "[FAKE_TXT]\r\ncount=1\r\nR0=login-#D#-now\r\nR0n=1\r\nR0e=i\r\n"
         "[SETTING]\r\nfirm=1\r\ndate=day1\r\nURL=\r\n";
}

int PhishingVerdict(Cphishing& phishing) {
  const std::string raw =
      "From: a@bank.example\r\nSubject: account\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
      "see http://evil.example/x now\r\n";
  CParseMail mail;
  mail.LoadMail(raw.c_str());
  mail.Parse();
  String fake;
  return phishing.IsPhishing(&mail, fake, 4, nullptr);
}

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

  // Connects a client, turns the core until the connection is counted
  // (refused or dispatched: a dispatched one's worker has no script and may
  // be gone again at once) and returns what the client heard until closed.
  std::string ConnectAndHear(CBrevantCore& core) {
    CSocketComm client;
    if (!client.ConnectTo("127.0.0.1", port.Port().c_str())) return "<no connection>";
    const bool counted = loopback::WaitFor([&] {
      core.Run();
      return core.m_stats->m_day.GetValueByName("f1tot_conn") >= 1;
    });
    if (!counted) return "<never counted>";
    std::string reply;
    char buffer[256];
    int got;
    while ((got = client.Riceve(buffer, sizeof buffer, 20000)) > 0) reply.append(buffer, got);
    return reply;
  }

  // Waits until the listener has queued a connection for the core.
  static bool AwaitQueued(CBrevantCore& core) {
    return loopback::WaitFor([&] {
      core.m_vx_listen->Lock();
      const bool queued = core.m_vx_listen->m_conn.GetSize() > 0;
      core.m_vx_listen->UnLock();
      return queued;
    });
  }

  // Turns the core until a level-1 line has reached its log (a worker's
  // lines come with the housekeeping pass).
  bool Logged(CBrevantCore& core, const std::string& line) {
    return loopback::WaitFor([&] {
      core.Run();
      const std::vector<std::string> lines = Lines(1);
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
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
  for (int i = 0; i < core.m_vx_dns->GetServerCount(); ++i)
    servers.push_back(core.m_vx_dns->GetNameSeverDNS(server, i));
  EXPECT_EQ(servers, (std::vector<std::string>{"8.8.8.8", "192.168.100.200", "resolver.example.org"}));
}

// Name servers and blocklist zones are read without the blanks around them
// (and around a zone's bar); every entry that cannot work as written, a
// zone the numbering skips and more zones than maxreplies are told once per
// load at level 0 and on standard error, with key and text. The resolver and
// the blocklist client still take what they took before.
TEST_F(CoreFixture, DnsEntriesThatCannotWorkAreTold) {
  const std::string off = "No usable [DNS] name server: every DNS check (blocklists, SPF, reverse names) is off";
  const std::string no_bar = "no \"|\" and weight after the zone, the listing weighs 0";
  const struct {
    const char* name;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> servers;
    std::vector<std::pair<std::string, float>> zones;  // zone, its weight (-1: not configured)
    std::vector<std::string> told;
  } cases[] = {
      {"blanks around addresses",
       {{"DNS", "nameserver_0", " 127.0.0.53"}, {"DNS", "nameserver_2", "127.0.0.54 "}},
       {"127.0.0.53", "127.0.0.54"},
       {},
       {}},
      {"a port",
       {{"DNS", "nameserver_0", "127.0.0.53:53"}},
       {},
       {},
       {"[DNS] nameserver_0 \"127.0.0.53:53\" cannot be used: a port where an IPv4 address alone is needed (port "
        "53 is asked)",
        off}},
      {"a leading zero",
       {{"DNS", "nameserver_1", "127.0.0.053"}},
       {},
       {},
       {"[DNS] nameserver_1 \"127.0.0.053\" cannot be used: not a dotted IPv4 address of four decimal numbers", off}},
      {"names beside an address",
       {{"DNS", "nameserver_0", "dns.test"}, {"DNS", "nameserver_1", "ns.a"}, {"DNS", "nameserver_3", "127.0.0.53"}},
       {"dns.test", "127.0.0.53"},
       {},
       {"[DNS] nameserver_0 \"dns.test\" cannot be used: not an IPv4 address (a name where an address is needed)",
        "[DNS] nameserver_1 \"ns.a\" cannot be used: not an IPv4 address (a name where an address is needed)"}},
      {"blanks around zones",
       {{"DNSBL", "nameserver_0", " bl4.test|6.0"}, {"DNSBL", "nameserver_1", "bl5.test |2.5 "}},
       {"127.0.0.1"},
       {{"bl4.test", 6.0f}, {"bl5.test", 2.5f}, {" bl4.test", -1.0f}},
       {}},
      {"zones without a weight",
       {{"DNSBL", "nameserver_0", "bl4.test;6.0"},
        {"DNSBL", "nameserver_1", "bl5.test"},
        {"DNSBL", "nameserver_2", "bl6.test|"},
        {"DNSBL", "nameserver_3", "bl7.test|6x"}},
       {"127.0.0.1"},
       {{"bl4.test;6.0", 0.0f}, {"bl5.test", 0.0f}, {"bl6.test", 0.0f}, {"bl7.test", 6.0f}},
       {"[DNSBL] nameserver_0 \"bl4.test;6.0\" cannot be used: " + no_bar,
        "[DNSBL] nameserver_1 \"bl5.test\" cannot be used: " + no_bar,
        "[DNSBL] nameserver_2 \"bl6.test|\" cannot be used: no number after the \"|\", the listing weighs 0",
        "[DNSBL] nameserver_3 \"bl7.test|6x\" cannot be used: no number after the \"|\", the listing weighs 6"}},
      {"a gap in the numbering",
       {{"DNSBL", "nameserver_0", "bl4.test|6.0"}, {"DNSBL", "nameserver_2", "bl5.test|6.0"}},
       {"127.0.0.1"},
       {{"bl4.test", 6.0f}, {"bl5.test", -1.0f}},
       {"[DNSBL] nameserver_2 \"bl5.test|6.0\" is never read: nameserver_1 before it is empty or missing"}},
      {"more zones than replies counted",
       {{"DNSBL", "nameserver_0", "a.test|1"},
        {"DNSBL", "nameserver_1", "b.test|1"},
        {"DNSBL", "nameserver_2", "c.test|1"},
        {"DNSBL", "nameserver_3", "d.test|1"},
        {"DNSBL", "nameserver_4", "e.test|1"}},
       {"127.0.0.1"},
       {{"e.test", 1.0f}},
       {"[DNSBL] has 5 zones but maxreplies 4: only the first 4 replies count and a listing in a later one is "
        "missed; raise maxreplies to 5"}},
      {"as many zones as replies counted",
       {{"DNSBL", "nameserver_0", "a.test|1"},
        {"DNSBL", "nameserver_1", "b.test|1"},
        {"DNSBL", "nameserver_2", "c.test|1"},
        {"DNSBL", "nameserver_3", "d.test|1"},
        {"DNSBL", "nameserver_4", "e.test|1"},
        {"DNSBL", "maxreplies", "5"}},
       {"127.0.0.1"},
       {{"e.test", 1.0f}},
       {}},
  };
  auto told = [](const std::vector<std::string>& lines) {
    std::vector<std::string> dns;
    for (const std::string& line : lines)
      if (line.rfind("[DNS", 0) == 0 || line.rfind("No usable [DNS]", 0) == 0) dns.push_back(line);
    return dns;
  };
  // The lines one load said on standard error.
  int load = 0;
  auto said = [&](auto&& run) {
    const std::string name = "stderr-" + std::to_string(++load);
    {
      StderrCapture captured(dir.Path(name));
      run();
    }
    std::vector<std::string> lines;
    std::istringstream text(dir.Get(name));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return told(lines);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int n = 0; n < 4; ++n) Set("DNS", ("nameserver_" + std::to_string(n)).c_str(), "");
    for (int n = 0; n < 6; ++n) Set("DNSBL", ("nameserver_" + std::to_string(n)).c_str(), "");
    Set("DNSBL", "maxreplies", "4");
    for (const auto& row : c.rows) Set(row[0].c_str(), row[1].c_str(), row[2]);
    EXPECT_EQ(said([&] { Build(); }), c.told);
    CBrevantCore& core = *this->core;
    std::vector<std::string> servers;
    String server;
    for (int i = 0; i < core.m_vx_dns->GetServerCount(); ++i)
      servers.push_back(core.m_vx_dns->GetNameSeverDNS(server, i));
    EXPECT_EQ(servers, c.servers);
    for (const auto& [zone, weight] : c.zones)
      EXPECT_EQ(core.m_vx_dnsbl->GetScoreFromNSBL(zone.c_str()), weight) << zone;
    EXPECT_EQ(told(Lines(0)), c.told);
    // Told again at the next load, once.
    EXPECT_EQ(said([&] { Reload(); }), c.told);
    EXPECT_EQ(told(Lines(0)), c.told);
    core.Stop();
    this->core.reset();
  }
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

// A listen_port that names no port is a failed listen with its reason, at
// the default log level 0, and never a start: before, "abc" and "-5" took a
// port of the kernel's choosing, "99999" took 34463 and "25x" took 25.
TEST_F(CoreFixture, PortTextThatNamesNoPortIsAFailedListen) {
  for (const char* text : {"abc", "-5", "99999", "25x", "0", ""}) {
    SCOPED_TRACE(text);
    Set("CONFIG", "listen_port", text);
    CBrevantCore& core = Build();
    EXPECT_FALSE(core.m_vx_listen->IsStart());
    EXPECT_THAT(Lines(0),
                ::testing::Contains(std::string("Cannot listen on 127.0.0.1 port ") + text + ": not a port number"));
    EXPECT_THAT(Lines(1), ::testing::Contains(std::string("FAILD !!! BREVANT PROXY ENGINE ip 127.0.0.1 port ") + text +
                                              " max_listen:4"));
    for (int level = 0; level <= 4; ++level)
      for (const std::string& line : Lines(level)) EXPECT_NE(line.rfind("Start BREVANT PROXY ENGINE ip", 0), 0u);
  }
}

// A pool size below 1 is taken as 20, in the configuration too.
TEST_F(CoreFixture, PoolSizeBelowOneIsTwenty) {
  Set("CONFIG", "n_max_listen", "0");
  CBrevantCore& core = Build();
  EXPECT_EQ(core.m_max_conn, 20);
  EXPECT_EQ(config.Get()->MaxListen, 20);
}

// The built-in session limit: with max_session_ip=0 every connection would
// exceed it, unless the refusals are off or the address is a relay one, by
// its range or by its confirmed reverse name (a name pattern is asked on
// the session's worker, which then applies the limit the same way).
TEST_F(CoreFixture, SessionLimitRefusesUnlessOffOrRelay) {
  DnsmasqServer server("127.0.0.59", {"--local=/relay.test/", "--host-record=gw.relay.test,127.0.0.1"});
  if (DnsmasqServer::Available()) server.Start();
  struct Case {
    const char* name;
    const char* enable;
    const char* relay;
    bool refused;
  };
  for (const Case& c :
       {Case{"refusals on", "1", "", true}, Case{"refusals off", "0", "", false},
        Case{"relay address", "1", "127.0.0.1|127.0.0.1", false}, Case{"relay name", "1", "relay.test|x", false},
        Case{"other relay name", "1", "other.test|x", true}}) {
    SCOPED_TRACE(c.name);
    const bool named = std::string(c.relay).find(".test") != std::string::npos;
    if (named && !DnsmasqServer::Available()) continue;
    Set("VX_SCRIPT", "enable", c.enable);
    Set("FIREWALL", "max_session_ip", "0");
    Set("FIREWALL", "relayip_0", c.relay);
    Set("CONFIG", "myname", "gw.test");
    Set("DNS", "nameserver_0", named ? "127.0.0.59" : "");
    CBrevantCore& core = Build();
    if (named) {
      ASSERT_TRUE(server.AwaitReady(*core.m_vx_dns, "probe.relay.test"));
    }
    core.m_log.m_logs.RemoveAll();

    const std::string reply = ConnectAndHear(core);
    if (c.refused) {
      EXPECT_EQ(reply, "421 <gw.test> Service not available, closing transmission channel\r\n");
      EXPECT_TRUE(Logged(core, "-COMPILED- Max Session from IP: 127.0.0.1"));
      EXPECT_EQ(core.m_stats->m_day.GetValueByName("f3fw_session_max_ip"), 1);
    } else {
      EXPECT_EQ(core.m_stats->m_day.GetValueByName("f3fw_session_max_ip"), 0);
      EXPECT_FALSE(Logged(core, "-COMPILED- Max Session from IP: 127.0.0.1"));
    }
    EXPECT_EQ(core.m_stats->m_day.GetValueByName("f1tot_conn"), 1);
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
    ASSERT_TRUE(AwaitQueued(core));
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

// A script that greets with its own version and ends the session.
std::string GreetingScript(const char* version) {
  return std::string(
             "VX_ANTISPAM_SCRIPT as = new VX_ANTISPAM_SCRIPT($_this);\n"
             "int OnStartClientConnection(int id) {\n"
             "  as.SendToClient(\"220 ") +
         version +
         "\\r\\n\");\n"
         "  as.CloseClientConnAfterSendingQueue();\n"
         "  return 0;\n"
         "}\n";
}

// Sessions keep arriving while the scripts are changed and the core
// reloaded: every session that starts after the reload hears the new
// scripts, in both modes, although the workers (and in pool mode their
// compiled scripts) are kept from one session to the next.
TEST_F(CoreFixture, ReloadUnderLoadGivesLaterSessionsTheNewScripts) {
  for (const char* pool : {"0", "1"}) {
    SCOPED_TRACE(std::string("enable_cache_script=") + pool);
    mkdir(dir.Path("scripts").c_str(), 0755);
    mkdir(dir.Path("scripts/antispam").c_str(), 0755);
    dir.Put("scripts/antispam/gen.vx", GreetingScript("old"));
    Set("VX_SCRIPT", "vx_0", "1|gen.vx");
    Set("VX_SCRIPT", "enable_cache_script", pool);
    Set("DNS", "timeout_millisecond", "0");
    CBrevantCore& core = Build();

    constexpr int kSessionsEachSide = 30;
    std::atomic<bool> reloaded{false};
    std::atomic<int> before{0}, after{0};
    std::vector<std::string> wrong;
    std::thread clients([&] {
      while (after.load() < kSessionsEachSide) {
        const bool started_after_reload = reloaded.load();
        CSocketComm client;
        std::string heard;
        if (client.ConnectTo("127.0.0.1", port.Port().c_str())) {
          char buffer[256];
          int got;
          while ((got = client.Riceve(buffer, sizeof buffer, 20000)) > 0) heard.append(buffer, got);
        }
        if (started_after_reload) {
          if (heard != "220 new\r\n") wrong.push_back(heard);
          ++after;
        } else {
          ++before;
        }
      }
    });
    bool done = loopback::WaitFor([&] {
      core.Run();
      if (!reloaded.load() && before.load() >= kSessionsEachSide) {
        dir.Put("scripts/antispam/gen.vx", GreetingScript("new"));
        Reload();
        reloaded = true;
      }
      return after.load() >= kSessionsEachSide;
    });
    clients.join();
    EXPECT_TRUE(done);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " sessions heard \"" << wrong.front() << "\"";
    // The workers were reused: far fewer than the sessions.
    EXPECT_LE(core.m_threads.size(), 4);
    core.Stop();
    this->core.reset();
  }
}

// A client that reconnects as soon as it has read the MTA's closing reply
// finds the one pool slot free again: the slot goes back before the reply
// reaches the client, never the busy reply.
TEST_F(CoreFixture, ReconnectAfterTheClosingReplyFindsTheSlotFree) {
  smtp_peers::SmtpSink sink;
  mkdir(dir.Path("scripts").c_str(), 0755);
  mkdir(dir.Path("scripts/antispam").c_str(), 0755);
  dir.Put("scripts/antispam/relay.vx",
          "VX_ANTISPAM_SCRIPT as = new VX_ANTISPAM_SCRIPT($_this);\n"
          "int OnStartClientConnection(int id) {\n"
          "  if (as.ConnectToMTA(\"127.0.0.1\", as.GetConfig(\"mta_port\", \"TEST\")) == 1) return 0;\n"
          "  return 1;\n"
          "}\n");
  Set("VX_SCRIPT", "vx_0", "1|relay.vx");
  Set("TEST", "mta_port", sink.Port());
  Set("DNS", "timeout_millisecond", "0");
  Set("CONFIG", "n_max_listen", "1");
  CBrevantCore& core = Build();

  constexpr int kSessions = 150;
  std::atomic<int> finished{0};
  std::vector<std::string> unexpected;
  std::thread clients([&] {
    for (int i = 0; i < kSessions; ++i, ++finished) {
      CSocketComm client;
      if (!client.ConnectTo("127.0.0.1", port.Port().c_str())) {
        unexpected.push_back("<no connection>");
        continue;
      }
      char buffer[512];
      const int got = client.Riceve(buffer, sizeof buffer, 20000);
      const std::string greeting(buffer, got > 0 ? got : 0);
      if (greeting.rfind("220", 0) != 0) {
        unexpected.push_back(greeting);
        continue;
      }
      client.Send("QUIT\r\n", 6, 5000);
      // Like smtp-source: the reply read, the client goes without waiting
      // for the close.
      std::string rest;
      int n;
      while (rest.find('\n') == std::string::npos && (n = client.Riceve(buffer, sizeof buffer, 20000)) > 0)
        rest.append(buffer, n);
      if (rest.rfind("221", 0) != 0) unexpected.push_back(rest);
    }
  });
  const bool done = loopback::WaitFor(
      [&] {
        core.Run();
        return finished.load() >= kSessions;
      },
      120000);
  clients.join();
  EXPECT_TRUE(done);
  EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " sessions, first: \"" << unexpected.front() << "\"";
  core.Stop();
}

// The shutdown save writes every store of the policy whole, and the
// connection counter.
TEST_F(CoreFixture, ForcedSaveWritesEveryStoreOfThePolicy) {
  mkdir(dir.Path("db").c_str(), 0755);
  CBrevantCore& core = Build();
  const std::vector<std::string> files = {"db/cache_dns.db",  "db/cache_dnsbl.db",  "db/greylists.db",
                                          "db/ip_imbargo.db", "db/AL_whitelist.db", "db/spf.db",
                                          "countconn.dat"};
  // Saved only by the scripts that edit them.
  const std::vector<std::string> not_saved = {"db/spam_trap.db", "db/rules.db", "db/domain_local.db"};
  for (const std::string& file : files) std::remove(dir.Path(file).c_str());
  for (const std::string& file : not_saved) std::remove(dir.Path(file).c_str());
  core.SaveAll(true);
  for (const std::string& file : files) EXPECT_TRUE(dir.Exists(file)) << file;
  for (const std::string& file : not_saved) EXPECT_FALSE(dir.Exists(file)) << file;
}

// Every engine exists even on a new installation without any file, and the
// start lines come in the construction order.
TEST_F(CoreFixture, EveryEngineIsBuiltWithoutAnyFile) {
  CBrevantCore& core = Build();
  EXPECT_TRUE(core.m_ip_imbargo && core.m_local_domain && core.m_spam_trap && core.m_alwl && core.m_greylist &&
              core.m_rules && core.m_phishing && core.m_kernel_objects);
  std::vector<std::string> started;
  for (const std::string& line : Lines(3)) {
    if (line.rfind("Start ", 0) == 0) started.push_back(line);
  }
  EXPECT_EQ(started, (std::vector<std::string>{
                         "Start DNS server", "Start DNSBL server", "Start BAYES ENGINE", "Start SMTP FIREWALL ENGINE",
                         "Start BREVANT PROXY ENGINE", "Start IP INFERNO", "Start NETIP ENGINE", "Start IP FORGED",
                         "Start VELKO COMMUNITY", "Start SPF ENGINE", "Start LOCAL DOMAIN ENGINE"}));
  EXPECT_TRUE(core.m_vx_listen->IsStart());
  // The local domains' note about their missing template (level 0: no
  // domain is local without it) reaches the core's log on a housekeeping
  // pass.
  EXPECT_TRUE(loopback::WaitFor([&] {
    core.Run();
    for (const std::string& line : Lines(0)) {
      if (line.find("local_domain_add_config.vxtemplate cannot be read") != std::string::npos) return true;
    }
    return false;
  }));
}

// The engines start from the files of the application directory.
TEST_F(CoreFixture, EnginesLoadTheirFiles) {
  mkdir(dir.Path("db").c_str(), 0755);
  {
    CRules rules;
    ASSERT_TRUE(rules.Open("db/rules.db"));
    ASSERT_EQ(rules.AddRule("spammy", "cheap", 1, 2.5f, 1), 1);
    ASSERT_TRUE(rules.Save());
    dir.Put("db/local_domain_add_config.vxtemplate", "[ADD_VARIABLES]\nproprieta=3\n");
    CLocalDomain domains;
    ASSERT_TRUE(domains.SuperLoad());
    ASSERT_GE(domains.InsertDomain("local.example"), 0);
    ASSERT_TRUE(domains.SuperSave());
    CIP_Imbargo embargo;
    ASSERT_EQ(embargo.AddIP_Imbargo("192.0.2.1", GetTimeNow() + 3600), 1);
    ASSERT_TRUE(embargo.Save());
    CSpam_trap traps;
    traps.VXInsert(Md5Hex(String("trap@local.example")).GetData(), "1", 0);
    ASSERT_TRUE(traps.Save());
    CAutoLightWhiteList pairs;
    ASSERT_EQ(pairs.AddALWL("me@local.example", "them@far.example"), 1);
    ASSERT_TRUE(pairs.Save());
    dir.Put("db/phishing.db", PhishingDb({"bank.example"}));
  }
  CBrevantCore& core = Build();
  EXPECT_EQ(core.m_rules->GetRealRecordCount(), 1);
  EXPECT_EQ(core.m_local_domain->IsLocalDomain("local.example"), 3);
  EXPECT_EQ(core.m_ip_imbargo->IsIpImbargo("192.0.2.1"), 1);
  EXPECT_EQ(core.m_spam_trap->IsSpamTrap("Trap@Local.example"), 1);
  EXPECT_EQ(core.m_alwl->IsALWL("them@far.example", "me@local.example"), 1);
  EXPECT_EQ(core.m_phishing->CurrentSet()->domains, std::vector<String>{String("bank.example")});
  EXPECT_EQ(PhishingVerdict(*core.m_phishing), 1);
}

// A reload gives the white list its validity and the phishing engine its
// heuristic switch, and takes up a database file read again since.
TEST_F(CoreFixture, ReloadPushesWhiteListValidityAndPhishingSettings) {
  mkdir(dir.Path("db").c_str(), 0755);
  dir.Put("db/phishing.db", PhishingDb({"bank.example"}));
  Set("ALWL", "alwl_transito_time", "5");
  Set("ALWL", "alwl_transito_type", "60");
  Set("PHISHING", "euristica", "1");
  CBrevantCore& core = Build();
  EXPECT_EQ(core.m_alwl->GetVauleTime(), 5);
  EXPECT_EQ(core.m_alwl->GetVaule_smhdMy(), 60);
  EXPECT_EQ(PhishingVerdict(*core.m_phishing), 1);

  Set("ALWL", "alwl_transito_time", "2");
  Set("ALWL", "alwl_transito_type", "86400");
  Set("PHISHING", "euristica", "0");
  dir.Put("db/phishing.db", PhishingDb({"bank.example", "pay.example"}));
  ASSERT_EQ(core.m_phishing->ReloadDefaultDb(), 1);
  EXPECT_EQ(core.m_phishing->CurrentSet()->domains.size(), 1u);
  Reload();
  EXPECT_EQ(core.m_alwl->GetVauleTime(), 2);
  EXPECT_EQ(core.m_alwl->GetVaule_smhdMy(), 86400);
  EXPECT_EQ(PhishingVerdict(*core.m_phishing), 0);
  EXPECT_EQ(core.m_phishing->CurrentSet()->domains.size(), 2u);
}

// An embargoed address is refused before anything else, relay ranges
// included, with the rfc554 reply and its own counter; with the built-in
// refusals off it is let through.
TEST_F(CoreFixture, EmbargoRefusesFirstUnlessRefusalsAreOff) {
  struct Case {
    const char* name;
    const char* enable;
    const char* relay;
    bool refused;
  };
  for (const Case& c : {Case{"embargoed", "1", "", true}, Case{"relay address", "1", "127.0.0.1|127.0.0.1", true},
                        Case{"refusals off", "0", "", false}}) {
    SCOPED_TRACE(c.name);
    Set("VX_SCRIPT", "enable", c.enable);
    Set("FIREWALL", "relayip_0", c.relay);
    CBrevantCore& core = Build();
    // Until a sweep takes it away, an embargo whose time is over still holds.
    ASSERT_EQ(core.m_ip_imbargo->AddIP_Imbargo("127.0.0.1", GetTimeNow() - 10), 1);
    core.m_log.m_logs.RemoveAll();

    const std::string reply = ConnectAndHear(core);
    if (c.refused) {
      EXPECT_EQ(reply, "554 5.7.7  Embargo \r\n\r\n");
      EXPECT_THAT(Lines(1), ::testing::Contains("-COMPILED- Drop connection IP Inferno: 127.0.0.1"));
      EXPECT_EQ(core.m_stats->m_day.GetValueByName("f3fw_iphell_[127.0.0.1]"), 1);
    } else {
      EXPECT_EQ(reply.find("Embargo"), std::string::npos);
      EXPECT_EQ(core.m_stats->m_day.GetValueByName("f3fw_iphell_[127.0.0.1]"), 0);
    }
    EXPECT_EQ(core.m_stats->m_day.GetValueByName("f1tot_conn"), 1);
    core.Stop();
    this->core.reset();
    std::remove(dir.Path("db/ip_imbargo.db").c_str());
  }
}

// The blocklist refusal against a real name server listing 127.0.0.1 in
// two zones: refused at two hits, let through below maxhit or when the
// address is in the blocklist white ranges.
TEST_F(CoreFixture, BlocklistRefusesListedAddressesOnly) {
  if (!DnsmasqServer::Available()) GTEST_SKIP() << "dnsmasq is not available";
  DnsmasqServer server("127.0.0.56",
                       {"--local=/a.example/", "--local=/b.example/", "--host-record=1.0.0.127.a.example,127.0.0.2",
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

    const std::string reply = ConnectAndHear(core);
    if (c.refused) {
      EXPECT_THAT(reply, ::testing::AnyOf("554 5.7.7 IP in the DNSBL a.example b.example \r\n\r\n",
                                          "554 5.7.7 IP in the DNSBL b.example a.example \r\n\r\n"));
      EXPECT_EQ(core.m_stats->m_day.GetValueByName("f6_dnsbl_[a.example]"), 1);
      EXPECT_EQ(core.m_stats->m_day.GetValueByName("f6_dnsbl_[b.example]"), 1);
      EXPECT_EQ(core.m_stats->m_day.GetValueByName("f6_tot-dnsbl"), 1);
      EXPECT_EQ(core.m_stats->m_day.GetValueByName("f6_reject-dnsbl"), 1);
      EXPECT_EQ(core.m_stats->m_day.GetValueByName("f1tot_conn"), 1);
      const std::string zones = reply.substr(std::string("554 5.7.7 IP in the DNSBL ").size(), 19);
      EXPECT_TRUE(Logged(core, "-COMPILED- Drop connection DNSBL IP: 127.0.0.1 LIST: " + zones));
    } else {
      EXPECT_EQ(reply.find("DNSBL"), std::string::npos);
      EXPECT_EQ(core.m_stats->m_day.GetValueByName("f6_reject-dnsbl"), 0);
      for (const std::string& line : Lines(1)) EXPECT_EQ(line.find("Drop connection DNSBL"), std::string::npos) << line;
    }
    core.Stop();
    this->core.reset();
  }
}

// The core's loop turning on its own thread, as the supervisor turns it.
class CoreLoop {
public:
  explicit CoreLoop(CBrevantCore& core)
      : m_thread([this, &core] {
          while (!m_stop.load()) {
            core.Run();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~CoreLoop() {
    m_stop.store(true);
    m_thread.join();
  }

private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// A reverse-name pattern in the relay ranges is not looked up before the
// hand-over: a silent name server does not hold up the core's step.
TEST_F(CoreFixture, RelayNamePatternsAreNotAskedBeforeTheHandOver) {
  UdpPeer silent("127.0.0.60");
  constexpr int kResolverWaitMs = 2000;
  Set("VX_SCRIPT", "enable", "1");
  Set("FIREWALL", "relayip_0", "relay.test|x");
  Set("DNS", "nameserver_0", "127.0.0.60");
  Set("DNS", "timeout_millisecond", std::to_string(kResolverWaitMs));
  CBrevantCore& core = Build();
  core.m_vx_dns->SetServerPort(silent.port);
  CSocketComm client;
  ASSERT_TRUE(client.ConnectTo("127.0.0.1", port.Port().c_str()));
  ASSERT_TRUE(AwaitQueued(core));
  const auto start = std::chrono::steady_clock::now();
  core.Run();
  const long step_ms = loopback::ElapsedMs(start);
  EXPECT_LT(step_ms, kResolverWaitMs / 2);
  EXPECT_EQ(core.m_stats->m_day.GetValueByName("f1tot_conn"), 1);
  core.Stop();
}

// Milliseconds from the connection of a client bound to source until the
// gateway's first bytes (or its close) reach it; -1 when it cannot connect.
long long MillisecondsToFirstWord(const std::string& source, const std::string& port, std::string& heard) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in gateway{};
  gateway.sin_family = AF_INET;
  gateway.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  inet_pton(AF_INET, "127.0.0.1", &gateway.sin_addr);
  const auto start = std::chrono::steady_clock::now();
  long long elapsed = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      connect(fd, reinterpret_cast<sockaddr*>(&gateway), sizeof gateway) == 0) {
    pollfd readable{fd, POLLIN, 0};
    char buffer[256];
    // The limit only ends a wait that a fault keeps from ever ending.
    if (poll(&readable, 1, 30000) == 1) {
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got > 0) heard.assign(buffer, static_cast<size_t>(got));
    }
    elapsed = loopback::ElapsedMs(start);
  }
  close(fd);
  return elapsed;
}

// What a client heard first from the gateway, and after how many ms.
struct Greeting {
  long long ms = -1;
  std::string heard;
};

// count clients connecting together, from 127.0.0.100 on: their greetings.
std::vector<Greeting> GreetClientsTogether(const std::string& port, int count) {
  std::vector<Greeting> greetings(static_cast<size_t>(count));
  std::vector<std::thread> clients;
  for (int i = 0; i < count; ++i) {
    clients.emplace_back([&, i] {
      Greeting& g = greetings[static_cast<size_t>(i)];
      g.ms = MillisecondsToFirstWord("127.0.0." + std::to_string(100 + i), port, g.heard);
    });
  }
  for (std::thread& client : clients) client.join();
  return greetings;
}

// A pool of workers whose script greets every client, for count clients at
// once; the blocklist, with the given name server and total wait, is asked
// about each client before its greeting.
class BlocklistWaitFixture : public CoreFixture {
protected:
  CBrevantCore& BuildGreeter(int count, const char* name_server, int blocklist_wait_ms) {
    mkdir(dir.Path("scripts").c_str(), 0755);
    mkdir(dir.Path("scripts/antispam").c_str(), 0755);
    dir.Put("scripts/antispam/greet.vx",
            "VX_ANTISPAM_SCRIPT as = new VX_ANTISPAM_SCRIPT($_this);\n"
            "int OnStartClientConnection(int id) {\n  as.SendToClient(\"220 hello\\r\\n\");\n  return 0;\n}\n");
    Set("VX_SCRIPT", "enable", "1");
    Set("VX_SCRIPT", "enable_cache_script", "1");
    Set("VX_SCRIPT", "vx_0", "1|greet.vx");
    Set("CONFIG", "n_max_listen", std::to_string(count + 4));
    Set("DNS", "nameserver_0", name_server);
    // Reverse look-ups only poll: the blocklist is the one wait.
    Set("DNS", "timeout_millisecond", "0");
    Set("DNSBL", "nameserver_0", "bl.example|1.0");
    Set("DNSBL", "maxhit", "1");
    Set("DNSBL", "timeout_millisecond", std::to_string(blocklist_wait_ms));
    return Build();
  }

  // count clients arrive together: each is greeted within max_ms, and none
  // is refused.
  void ExpectEachGreetedWithin(CBrevantCore& core, int count, long long max_ms) {
    {
      CoreLoop loop(core);
      const std::vector<Greeting> greetings = GreetClientsTogether(port.Port(), count);
      for (int i = 0; i < count; ++i) {
        SCOPED_TRACE("client " + std::to_string(i));
        EXPECT_EQ(greetings[i].heard, "220 hello\r\n");
        EXPECT_GE(greetings[i].ms, 0);
        EXPECT_LE(greetings[i].ms, max_ms);
      }
    }
    EXPECT_EQ(core.m_stats->m_day.GetValueByName("f6_reject-dnsbl"), 0);
    EXPECT_EQ(core.m_stats->m_day.GetValueByName("f1tot_conn"), count);
    core.Stop();
  }
};

// A blocklist server that never answers holds up only the client it is
// asked about: twenty clients from twenty addresses, arriving together, are
// each greeted within the blocklist's wait plus 300 ms.
TEST_F(BlocklistWaitFixture, SilentBlocklistHoldsUpOnlyItsOwnClient) {
  UdpPeer silent("127.0.0.57");
  constexpr int kClients = 20;
  constexpr int kBlocklistWaitMs = 2100;
  CBrevantCore& core = BuildGreeter(kClients, "127.0.0.57", kBlocklistWaitMs);
  core.m_vx_dnsbl->SetServerPort(silent.port);
  ExpectEachGreetedWithin(core, kClients, kBlocklistWaitMs + 300);
}

// A blocklist server with nothing listening refuses at once: its clients
// are greeted without waiting for the blocklist's wait.
TEST_F(BlocklistWaitFixture, RefusingBlocklistServerHoldsUpNoClient) {
  CBrevantCore& core = BuildGreeter(4, "127.0.0.64", 2100);
  core.m_vx_dnsbl->SetServerPort(FreeUdpPort("127.0.0.64"));
  ExpectEachGreetedWithin(core, 4, 100);
}

// Without a known community server the reload asks the central one for the
// list, but does not wait for it: the list arrives later, from the engine's
// own thread.
TEST_F(CoreFixture, ReloadDoesNotWaitForTheCommunityServerList) {
  UdpPeer central("127.0.0.58");
  Set("COMMUNITY", "cmy_server", "127.0.0.58");
  Set("COMMUNITY", "cmy_timeout", "5000");
  CBrevantCore& core = Build();
  core.m_community->SetPort(central.port);
  Set("COMMUNITY", "cmy_key", std::string(32, 'a'));
  const auto start = std::chrono::steady_clock::now();
  Reload();
  const long reload_ms = loopback::ElapsedMs(start);
  uint16_t asker = 0;
  const std::string request = central.Receive(&asker);
  ASSERT_EQ(request.size(), 256u);
  EXPECT_EQ(request.substr(32, 3), "006");
  // The central server answers only once the reload has returned.
  EXPECT_LT(reload_ms, 1500);
  EXPECT_EQ(core.m_community->GetServerCount(), 0);
  central.SendTo(asker, "127.0.0.9 127.0.0.10");
  EXPECT_TRUE(loopback::WaitFor([&] { return core.m_community->GetServerCount() == 2; }));

  // A full save asks again, without waiting either.
  const auto save_start = std::chrono::steady_clock::now();
  core.SaveAll(true);
  const long save_ms = loopback::ElapsedMs(save_start);
  EXPECT_EQ(central.Receive(&asker).substr(32, 3), "006");
  EXPECT_LT(save_ms, 1500);
  central.SendTo(asker, "127.0.0.11");
  EXPECT_TRUE(loopback::WaitFor([&] { return core.m_community->GetServerCount() == 1; }));
  core.Stop();
}

}  // namespace
