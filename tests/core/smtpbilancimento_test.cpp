#include "core/smtpbilancimento.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "tests/base/loopback.h"
#include "tests/base/scratch_dir.h"
#include "tests/base/stderr_capture.h"

namespace {

// An MTA on loopback: one that accepts (a listening socket) or one that
// refuses (a bound port that never listens).
class Mta {
public:
  static std::unique_ptr<Mta> Up() {
    auto mta = std::unique_ptr<Mta>(new Mta);
    mta->listener_ = std::make_unique<CSocketComm>();
    mta->listener_->CreateSocket("0", "127.0.0.1", AF_INET, SOCK_STREAM, SO_REUSEADDR);
    mta->port_ = loopback::LocalPort(*mta->listener_);
    return mta;
  }
  static std::unique_ptr<Mta> Down() {
    auto mta = std::unique_ptr<Mta>(new Mta);
    mta->refusing_ = std::make_unique<loopback::ReservedPort>();
    mta->port_ = mta->refusing_->Port();
    return mta;
  }
  int Port() const { return std::stoi(port_); }

private:
  Mta() = default;
  std::unique_ptr<CSocketComm> listener_;
  std::unique_ptr<loopback::ReservedPort> refusing_;
  std::string port_;
};

struct Attempt {
  std::vector<int> tried;  // ports in the order asked
  int connected = 0;       // the port that accepted, 0 when none did
};

// What a script's connection to the default MTA does: ask for servers until
// one accepts. The bound only catches a policy that never ends an attempt.
Attempt ConnectToDefault(CSmtpBilancimento& table, int id_conn) {
  Attempt result;
  int old_conn = 0;
  int tentativi = 0;
  CSmtpBilancimento::SereverSMTP server;
  while (result.tried.size() < 50 && table.GetSmtpServer(server, id_conn, old_conn, tentativi)) {
    const int port = std::stoi(server.porta.GetData());
    result.tried.push_back(port);
    CSocketComm mta;
    if (mta.ConnectTo(server.server, server.porta)) {
      result.connected = port;
      mta.CloseComm();
      return result;
    }
  }
  return result;
}

void Configure(CSmtpBilancimento& table, unsigned int type, const std::vector<const Mta*>& mtas) {
  CSessionGuard hold(table);
  table.RemoveAllSmtpServer();
  table.SetType(type);
  for (const Mta* mta : mtas) table.AddSmtpServer("127.0.0.1", mta->Port(), "relay.example.org");
}

TEST(SmtpBilancimento, FirstServerPolicyTriesOnlyTheFirst) {
  auto down = Mta::Down();
  auto up = Mta::Up();
  CSmtpBilancimento table;
  Configure(table, 1, {down.get(), up.get()});
  for (int id = 1; id <= 2; ++id) {
    const Attempt attempt = ConnectToDefault(table, id);
    EXPECT_EQ(attempt.tried, std::vector<int>{down->Port()});
    EXPECT_EQ(attempt.connected, 0);
  }
  Configure(table, 1, {up.get(), down.get()});
  EXPECT_EQ(ConnectToDefault(table, 3).connected, up->Port());
}

TEST(SmtpBilancimento, FailoverTriesEachServerOnceInOrder) {
  auto first = Mta::Down();
  auto second = Mta::Down();
  auto third = Mta::Up();
  CSmtpBilancimento table;
  Configure(table, 2, {first.get(), second.get(), third.get()});
  Attempt attempt = ConnectToDefault(table, 7);
  EXPECT_EQ(attempt.tried, (std::vector<int>{first->Port(), second->Port(), third->Port()}));
  EXPECT_EQ(attempt.connected, third->Port());

  auto last = Mta::Down();
  Configure(table, 2, {first.get(), second.get(), last.get()});
  attempt = ConnectToDefault(table, 8);
  EXPECT_EQ(attempt.tried, (std::vector<int>{first->Port(), second->Port(), last->Port()}));
  EXPECT_EQ(attempt.connected, 0);
}

TEST(SmtpBilancimento, RoundRobinRotatesOverConnectionsAndGivesOneExtraTry) {
  auto a = Mta::Up();
  auto b = Mta::Up();
  CSmtpBilancimento table;
  Configure(table, 3, {a.get(), b.get()});
  EXPECT_EQ(ConnectToDefault(table, 1).connected, a->Port());
  EXPECT_EQ(ConnectToDefault(table, 2).connected, b->Port());
  EXPECT_EQ(ConnectToDefault(table, 3).connected, a->Port());

  auto c = Mta::Down();
  auto d = Mta::Down();
  Configure(table, 3, {c.get(), d.get()});
  // The shared position stood at the second entry; the rebuilt table keeps it.
  const Attempt attempt = ConnectToDefault(table, 4);
  EXPECT_EQ(attempt.tried, (std::vector<int>{d->Port(), c->Port(), d->Port()}));
  EXPECT_EQ(attempt.connected, 0);
}

TEST(SmtpBilancimento, RoundRobinPositionBeyondAShrunkTableStartsAgain) {
  CSmtpBilancimento table;
  {
    CSessionGuard hold(table);
    table.SetType(3);
    for (int port : {25, 26, 27}) table.AddSmtpServer("mx", port, "");
  }
  CSmtpBilancimento::SereverSMTP server;
  int old_conn = 0, tentativi = 0;
  ASSERT_TRUE(table.GetSmtpServer(server, 1, old_conn, tentativi));
  old_conn = tentativi = 0;
  ASSERT_TRUE(table.GetSmtpServer(server, 2, old_conn, tentativi));
  EXPECT_STREQ(server.porta, "26");
  {
    CSessionGuard hold(table);
    table.RemoveAllSmtpServer();
    table.AddSmtpServer("mx", 40, "");
    table.AddSmtpServer("mx", 41, "");
  }
  old_conn = tentativi = 0;
  ASSERT_TRUE(table.GetSmtpServer(server, 3, old_conn, tentativi));
  EXPECT_STREQ(server.porta, "40");
}

TEST(SmtpBilancimento, SameHostAndPortIsKeptOnce) {
  CSmtpBilancimento table;
  table.SetType(3);
  table.AddSmtpServer("mx.example.org", 25, "first");
  table.AddSmtpServer("mx.example.org", 25, "second");
  table.AddSmtpServer("mx.example.org", 2525, "third");
  std::vector<std::string> given;
  for (int id = 1; id <= 4; ++id) {
    CSmtpBilancimento::SereverSMTP server;
    int old_conn = 0, tentativi = 0;
    ASSERT_TRUE(table.GetSmtpServer(server, id, old_conn, tentativi));
    given.push_back(std::string(server.porta.GetData()) + "/" + server.replace_server.GetData());
  }
  EXPECT_EQ(given, (std::vector<std::string>{"25/first", "2525/third", "25/first", "2525/third"}));
}

TEST(SmtpBilancimento, UnknownPolicyActsAsFirstServer) {
  for (unsigned int type : {0u, 4u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(type);
    CSmtpBilancimento table;
    EXPECT_FALSE(table.SetType(type));
    EXPECT_EQ(table.GetType(), 1);
    table.AddSmtpServer("127.0.0.1", 1, "");
    table.AddSmtpServer("127.0.0.2", 1, "");
    CSmtpBilancimento::SereverSMTP server;
    int old_conn = 0, tentativi = 0;
    EXPECT_TRUE(table.GetSmtpServer(server, 5, old_conn, tentativi));
    EXPECT_STREQ(server.server, "127.0.0.1");
    EXPECT_FALSE(table.GetSmtpServer(server, 5, old_conn, tentativi));
  }
  CSmtpBilancimento table;
  EXPECT_TRUE(table.SetType(2));
  EXPECT_EQ(table.GetType(), 2);
}

TEST(SmtpBilancimento, EmptyTableGivesNothingAndKeepsTheState) {
  for (unsigned int type : {1u, 2u, 3u}) {
    CSmtpBilancimento table;
    table.SetType(type);
    CSmtpBilancimento::SereverSMTP server;
    server.server = "untouched";
    int old_conn = 11, tentativi = 2;
    EXPECT_FALSE(table.GetSmtpServer(server, 12, old_conn, tentativi));
    EXPECT_EQ(old_conn, 11);
    EXPECT_EQ(tentativi, 2);
    EXPECT_STREQ(server.server, "untouched");
  }
}

TEST(SmtpBilancimento, LoadTakesTheConfiguredServersWithAHostAndAPort) {
  CConfigValues values;
  values.server_smtp1 = "mx1.example.org";
  values.server_smtp_port1 = "25";
  values.trasp_1 = "one";
  values.server_smtp2 = "";  // no host
  values.server_smtp_port2 = "25";
  values.server_smtp3 = " \t";  // no host
  values.server_smtp_port3 = "2527";
  values.server_smtp4 = "mx4.example.org";
  values.server_smtp_port4 = "2526";
  values.trasp_4 = "four";
  CLogSimple log;
  std::vector<std::string> lines;
  const auto take_lines = [&] {
    lines.clear();
    for (int i = 0; i < log.m_logs.GetSize(); ++i) lines.push_back(log.m_logs.GetAt(i).message.GetData());
    log.m_logs.RemoveAll();
  };

  CSmtpBilancimento table;
  table.AddSmtpServer("stale.example.org", 25, "");
  values.smtp_type = 3;
  LoadSmtpServers(table, values, log);
  take_lines();
  EXPECT_EQ(lines, std::vector<std::string>{"Setting SMTP Server"});
  std::vector<std::string> given;
  for (int id = 1; id <= 3; ++id) {
    CSmtpBilancimento::SereverSMTP server;
    int old_conn = 0, tentativi = 0;
    ASSERT_TRUE(table.GetSmtpServer(server, id, old_conn, tentativi));
    given.push_back(std::string(server.server.GetData()) + ":" + server.porta.GetData() + "/" +
                    server.replace_server.GetData());
  }
  EXPECT_EQ(given, (std::vector<std::string>{"mx1.example.org:25/one", "mx4.example.org:2526/four",
                                             "mx1.example.org:25/one"}));

  values.smtp_type = 9;
  LoadSmtpServers(table, values, log);
  take_lines();
  EXPECT_EQ(lines, (std::vector<std::string>{"Unknown smtp_type 9: only the first SMTP server is tried",
                                             "Setting SMTP Server"}));
  EXPECT_EQ(table.GetType(), 1);
}

// The entries of the table as "host:port", in order (failover gives each once).
std::vector<std::string> Entries(CSmtpBilancimento& table) {
  const int type = table.GetType();
  table.SetType(2);
  std::vector<std::string> entries;
  CSmtpBilancimento::SereverSMTP server;
  int old_conn = 0, tentativi = 0;
  while (entries.size() < 8 && table.GetSmtpServer(server, 1, old_conn, tentativi))
    entries.push_back(std::string(server.server.GetData()) + ":" + server.porta.GetData());
  table.SetType(static_cast<unsigned int>(type));
  return entries;
}

// Loads the MTA table from the configuration file "conf" in dir, with
// standard error going to its file "stderr"; level_zero gets the lines the
// load logged at level 0.
bool LoadFrom(ScratchDir& dir, CSmtpBilancimento& table, std::vector<std::string>& level_zero) {
  CConfig config;
  if (!config.Load(dir.Path("conf").c_str())) return false;
  config.ReadConfig();
  CLogSimple log;
  {
    StderrCapture captured(dir.Path("stderr"));
    LoadSmtpServers(table, *config.Get(), log);
  }
  for (int i = 0; i < log.m_logs.GetSize(); ++i) {
    if (log.m_logs.GetAt(i).loglevel == 0) level_zero.push_back(log.m_logs.GetAt(i).message.GetData());
  }
  return true;
}

// smtp_port1 as the file holds it, beside a good MTA 2 and an MTA 3 without a
// host: a text that names no port (the listener's rule) leaves MTA 1 out and is
// told at level 0 and to the operator, an empty one and 0 too (the host was
// set); a slot without a host stays silent.
TEST(SmtpBilancimento, PortTextsThatNameNoPortLeaveTheirMtaOutAndAreTold) {
  struct Case {
    const char* text;
    const char* port;  // nullptr: MTA 1 is not used
    bool told;
  };
  const Case cases[] = {
      {"2601", "2601", false},   {" 2601 ", "2601", false},
      {"\t0025\t", "25", false}, {"65535", "65535", false},
      {"smtp", "25", false},     {"0", nullptr, true},
      {"26o1", nullptr, true},   {"2601x", nullptr, true},
      {"", nullptr, true},       {" ", nullptr, true},
      {"abc", nullptr, true},    {"99999", nullptr, true},
      {"65536", nullptr, true},  {"-25", nullptr, true},
      {"+25", nullptr, true},    {"no-such-service", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    ScratchDir dir;
    dir.Put("conf", std::string("[CONFIG]\nsmtp_server1=mx1.example.org\nsmtp_port1=") + c.text +
                        "\nsmtp_server2=mx2.example.org\nsmtp_port2=2526\nsmtp_port3=26o1\n");
    CSmtpBilancimento table;
    std::vector<std::string> level_zero;
    ASSERT_TRUE(LoadFrom(dir, table, level_zero));
    std::vector<std::string> used{"mx2.example.org:2526"};
    if (c.port != nullptr) used.insert(used.begin(), std::string("mx1.example.org:") + c.port);
    EXPECT_EQ(Entries(table), used);

    const std::string notice =
        std::string("Cannot relay to mx1.example.org port ") + c.text + " (smtp_port1): not a port number";
    EXPECT_EQ(level_zero, c.told ? std::vector<std::string>{notice} : std::vector<std::string>{});
    EXPECT_EQ(dir.Get("stderr"), c.told ? notice + "\n" : "");
  }
}

// A load that leaves no MTA says so once, at level 0 and to the operator:
// every host blank or missing (the defaults of MTAs 2 to 4 are no host and
// port 0, silent on their own), or every port naming none. Before, a blank
// host was taken and every session tried to connect to it.
TEST(SmtpBilancimento, LoadThatLeavesNoMtaIsTold) {
  const std::string no_mta =
      "No MTA to relay to (smtp_server1 to smtp_server4, with their ports): no message can be passed on";
  struct Case {
    const char* lines;
    std::vector<std::string> told;
  };
  const Case cases[] = {
      {"smtp_server1= \nsmtp_port1=2601\n", {no_mta}},
      {"smtp_server1=\t\nsmtp_port1=2601\nsmtp_server2=mx2.example.org\nsmtp_port2=2602\n", {}},
      {"smtp_server1=mx1.example.org\nsmtp_port1=0\n",
       {"Cannot relay to mx1.example.org port 0 (smtp_port1): not a port number", no_mta}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    ScratchDir dir;
    dir.Put("conf", std::string("[CONFIG]\n") + c.lines);
    CSmtpBilancimento table;
    std::vector<std::string> level_zero;
    ASSERT_TRUE(LoadFrom(dir, table, level_zero));
    std::string said;
    for (const std::string& line : c.told) said += line + "\n";
    EXPECT_EQ(level_zero, c.told);
    EXPECT_EQ(dir.Get("stderr"), said);
    EXPECT_EQ(Entries(table).empty(), !c.told.empty());
  }
}

// Workers ask for servers while the core rebuilds the table again and again:
// every answer is a whole entry of one of the tables, for every policy.
TEST(SmtpBilancimento, RebuildWhileWorkersAskIsSafe) {
  CSmtpBilancimento table;
  std::atomic<bool> running{true};
  std::atomic<int> bad{0};
  std::atomic<long> answers{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&, w] {
      for (int id = 1 + w * 1000000; running.load(); ++id) {
        CSmtpBilancimento::SereverSMTP server;
        int old_conn = 0, tentativi = 0;
        int tries = 0;
        while (tries < 20 && table.GetSmtpServer(server, id, old_conn, tentativi)) {
          ++tries;
          ++answers;
          if (!(server.server == "mx.example.org") || !(server.replace_server == "relay")) ++bad;
        }
        if (tries >= 20) ++bad;
      }
    });
  }
  for (int round = 0; round < 3000 || answers.load() < 1000; ++round) {
    CSessionGuard hold(table);
    table.RemoveAllSmtpServer();
    table.SetType(1 + round % 3);
    for (int n = 0; n <= round % 4; ++n) table.AddSmtpServer("mx.example.org", 25 + n, "relay");
  }
  running = false;
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
