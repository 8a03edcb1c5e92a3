// The administration server on loopback, running the fixture command
// scripts: answers, closes, silence, failing scripts, key changes, the idle
// time-out, reloads and the listener's slots.
#include "servers/admin/serveradmin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engines/clients/brevant_client.h"
#include "engines/dns/dns.h"
#include "tests/engines/clients/admin_peer.h"
#include "tests/engines/udp_peer.h"
#include "tests/servers/admin/admin_server_fixture.h"

namespace {

using loopback::WaitFor;

TEST_F(AdminServerFixture, ReferenceClientGetsItsRowsBack) {
  Start();
  const std::string answer = AdminPeerClient(port.Port(), kAdminKey, 1, R"([["a", "bc"], ["", "x y"]])");
  EXPECT_EQ(answer, R"({"cmd": 1, "c": 2, "r": 2, "e": 0, "complete": true, "rows": [["a", "bc"], ["", "x y"]]})"
                    "\n");
}

// What each fixture script does to the connection, followed by an echo on
// the same connection when it stays open.
TEST_F(AdminServerFixture, ScriptOutcomesOnOneConnection) {
  Start();
  struct Case {
    int cmd;
    const char* first_cell;  // of the answer; null: no answer
    bool stays_open;
  } cases[] = {
      {2, "bye", false},      // answers, then returns 1
      {3, nullptr, true},     // returns 0 without an answer
      {4, nullptr, false},    // does not compile
      {5, nullptr, true},     // no script: no answer, still served
      {9, "leaving", false},  // answers, then Exit
      {10, "0", true},        // a script's own response has no connection
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    AdminWire wire;
    ASSERT_TRUE(wire.Connect(port.Port()));
    ASSERT_TRUE(wire.Request(c.cmd, {{"q"}}));
    if (c.first_cell != nullptr) {
      auto answer = wire.Answer();
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(answer->cmd, c.cmd);
      EXPECT_EQ(Cell(*answer, 0, "c1"), c.first_cell);
    }
    ASSERT_TRUE(wire.Request(1, {{"again"}}));
    if (c.stays_open) {
      auto echo = wire.Answer();
      ASSERT_NE(echo, nullptr);
      EXPECT_EQ(Cell(*echo, 0, "c1"), "again");
    } else {
      EXPECT_TRUE(wire.ClosedWithin());
      EXPECT_EQ(wire.Pending(), "");
    }
  }
  EXPECT_TRUE(LoggedContaining("not a statement") || LoggedContaining("4.vx"));
  for (const std::string& line : Lines()) EXPECT_EQ(line.find("not reached"), std::string::npos);
}

TEST_F(AdminServerFixture, TwoRequestsInOneWriteAndTwoAnswersToOne) {
  Start();
  AdminWire wire;
  ASSERT_TRUE(wire.Connect(port.Port()));
  const std::string one = AdminRequestText(1, AdminKeyDigest(kAdminKey), AdminWire::Cells({{"one"}}));
  const std::string two = AdminRequestText(1, AdminKeyDigest(kAdminKey), AdminWire::Cells({{"two"}}));
  ASSERT_TRUE(wire.SendText(one + two));
  for (const char* expected : {"one", "two"}) {
    auto answer = wire.Answer();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(Cell(*answer, 0, "c1"), expected);
  }
  ASSERT_TRUE(wire.Request(7, {}));
  for (const char* expected : {"first", "second"}) {
    auto answer = wire.Answer();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(Cell(*answer, 0, "c1"), expected);
  }
}

TEST_F(AdminServerFixture, PeerAddressAndNameReachTheScript) {
  Start();
  AdminWire wire;
  ASSERT_TRUE(wire.Connect(port.Port()));
  ASSERT_TRUE(wire.Request(8, {}));
  auto answer = wire.Answer();
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(Cell(*answer, 0, "c1"), "127.0.0.1");
  EXPECT_EQ(Cell(*answer, 0, "c2"), "[]");  // no resolver: no name
}

// A wrong key closes the connection; the log shows only the start of the
// digest the peer sent. Upper-case digests are the same key.
TEST_F(AdminServerFixture, KeyCheck) {
  Start();
  AdminWire upper;
  ASSERT_TRUE(upper.Connect(port.Port()));
  std::string digest = AdminKeyDigest(kAdminKey);
  for (char& ch : digest) ch = static_cast<char>(toupper(ch));
  ASSERT_TRUE(upper.SendText(AdminRequestText(1, digest, AdminWire::Cells({{"up"}}))));
  auto answer = upper.Answer();
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(Cell(*answer, 0, "c1"), "up");

  AdminWire wrong;
  ASSERT_TRUE(wrong.Connect(port.Port()));
  const std::string other = AdminKeyDigest("another key");
  ASSERT_TRUE(wrong.Request(1, {{"x"}}, "another key"));
  EXPECT_TRUE(wrong.ClosedWithin());
  EXPECT_EQ(wrong.Pending(), "");
  EXPECT_TRUE(Logged("Ivalid MD5 cripty KEY [" + other.substr(0, 8) + "] Drop Connection"));
  for (const std::string& line : Lines()) EXPECT_EQ(line.find(other.substr(0, 9)), std::string::npos) << line;
}

// After a key change an open connection must use the new key, and its
// answers come enciphered with the key its request was checked against.
TEST_F(AdminServerFixture, KeyChangeMidConnection) {
  Start();
  AdminWire wire;
  ASSERT_TRUE(wire.Connect(port.Port()));
  ASSERT_TRUE(wire.Request(1, {{"old"}}));
  auto first = wire.Answer();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Cell(*first, 0, "c1"), "old");

  const char* kNewKey = "fedcba9876543210fedcba9876543210";
  Set("key", kNewKey);
  Reload();
  ASSERT_TRUE(wire.Request(1, {{"new"}}, kNewKey));
  auto second = wire.Answer(kNewKey);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Cell(*second, 0, "c1"), "new");

  ASSERT_TRUE(wire.Request(1, {{"stale"}}));  // the old key no longer opens
  EXPECT_TRUE(wire.ClosedWithin());
}

// A request every 30 minutes keeps the connection; an hour without a whole
// request ends it.
TEST_F(AdminServerFixture, IdleTimeOutWithTheInjectedClock) {
  g_admin_test_now = 1000000;
  Start(nullptr, true);
  AdminWire wire;
  ASSERT_TRUE(wire.Connect(port.Port()));
  ASSERT_TRUE(wire.Request(1, {{"start"}}));  // the worker now serves this connection
  ASSERT_NE(wire.Answer(), nullptr);
  for (int half_hours = 1; half_hours <= 3; ++half_hours) {
    g_admin_test_now += 1800;
    ASSERT_TRUE(wire.Request(1, {{"tick"}}));
    auto answer = wire.Answer();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(Cell(*answer, 0, "c1"), "tick");
  }
  // A partial request does not count as one. The worker stamps the end of
  // a command after its answer has gone, so the stamp may already see the
  // clock moved below: it is the last answer's time or an hour later.
  ASSERT_TRUE(wire.SendText("<brevant><h><cmd>1</cmd>"));
  g_admin_test_now += 3600;
  EXPECT_FALSE(wire.ClosedWithin(500));  // exactly an hour is not more than an hour
  g_admin_test_now += 3601;
  EXPECT_TRUE(wire.ClosedWithin());
  EXPECT_TRUE(Logged("Connection Timeout ip: 127.0.0.1 NO login Server ADMIN"));
}

TEST_F(AdminServerFixture, OversizedRequestIsDropped) {
  Start();
  AdminWire wire;
  ASSERT_TRUE(wire.Connect(port.Port()));
  const std::string chunk(1 << 20, 'x');
  bool closed = false;
  for (std::size_t sent = 0; sent <= kAdminMaxMessage && !closed; sent += chunk.size()) closed = !wire.SendText(chunk);
  EXPECT_TRUE(closed || wire.ClosedWithin());
  EXPECT_TRUE(Logged("Request too large ip: 127.0.0.1 Drop Connection"));
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when absent.
long StatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Eight peers each announce a 63 MiB message with a wrong key at once. The
// key is refused as soon as the header is there, so the server neither
// buffers the messages nor keeps memory for them afterwards. The peak is
// the kernel's high-water mark, reset first; where it cannot be reset, the
// resident size sampled during the run.
TEST_F(AdminServerFixture, WrongKeyDoesNotBufferTheMessage) {
  Set("max_listen", "10");
  config.ReadConfig();
  Start();
  constexpr long kLimitKb = 200 * 1024;
  constexpr std::size_t kMessage = 63u << 20;
  const std::string header =
      "<brevant><h><cmd>0001</cmd><kmd5>" + AdminKeyDigest("another key") + "</kmd5><c>1</c><r>1</r></h><b><r1><c1>";
  const std::string chunk(1 << 20, 'a');
  std::vector<std::unique_ptr<AdminWire>> wires;
  for (int i = 0; i < 8; ++i) {
    wires.push_back(std::make_unique<AdminWire>());
    ASSERT_TRUE(wires.back()->Connect(port.Port()));
  }
  const long idle_kb = StatusKb("VmRSS");
  ASSERT_GT(idle_kb, 0);
  std::ofstream clear_refs("/proc/self/clear_refs");
  const bool hwm_reset = static_cast<bool>(clear_refs << "5" << std::flush);
  std::atomic<long> sampled_kb{idle_kb};
  std::atomic<bool> sending{true};
  std::thread sampler([&] {
    while (sending) {
      sampled_kb = std::max(sampled_kb.load(), StatusKb("VmRSS"));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<std::thread> peers;
  for (auto& wire : wires) {
    peers.emplace_back([&wire, &header, &chunk] {
      if (!wire->SendText(header)) return;
      for (std::size_t sent = header.size(); sent < kMessage; sent += chunk.size())
        if (!wire->SendText(chunk)) return;
      wire->SendText("</c1></r1></b></brevant>");
    });
  }
  for (std::thread& peer : peers) peer.join();
  for (auto& wire : wires) EXPECT_TRUE(wire->ClosedWithin());
  sending = false;
  sampler.join();
  const long peak_kb = hwm_reset ? StatusKb("VmHWM") : sampled_kb.load();
  EXPECT_LT(peak_kb - idle_kb, kLimitKb) << "peak " << peak_kb << " kB, idle " << idle_kb << " kB";
  EXPECT_LT(StatusKb("VmRSS") - idle_kb, kLimitKb);
  EXPECT_TRUE(LoggedContaining("Ivalid MD5 cripty KEY"));
}

// A reload with nothing changed keeps connections; a new port restarts the
// listener there and drops the open connections, even one whose script
// never ends.
TEST_F(AdminServerFixture, ReloadKeepsOrRestarts) {
  Start();
  AdminWire kept;
  ASSERT_TRUE(kept.Connect(port.Port()));
  ASSERT_TRUE(kept.Request(1, {{"a"}}));
  ASSERT_NE(kept.Answer(), nullptr);
  Reload();
  EXPECT_TRUE(Logged("Reload Config ServerAdmin"));
  ASSERT_TRUE(kept.Request(1, {{"b"}}));
  ASSERT_NE(kept.Answer(), nullptr);

  AdminWire looping;
  ASSERT_TRUE(looping.Connect(port.Port()));
  ASSERT_TRUE(looping.Request(6, {}));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // lets the script start (not required)

  loopback::ReservedPort other{true};
  Set("port", other.Port());
  const auto start = std::chrono::steady_clock::now();
  Reload();
  EXPECT_LT(loopback::ElapsedMs(start), 10000);
  EXPECT_EQ(server->GetListenPort(), std::stoi(other.Port()));
  EXPECT_TRUE(kept.ClosedWithin());
  EXPECT_TRUE(looping.ClosedWithin());
  AdminWire moved;
  ASSERT_TRUE(moved.Connect(other.Port()));
  ASSERT_TRUE(moved.Request(1, {{"here"}}));
  auto answer = moved.Answer();
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(Cell(*answer, 0, "c1"), "here");
  AdminWire old_port;
  EXPECT_FALSE(old_port.Connect(port.Port()));
}

TEST_F(AdminServerFixture, StopEndsAnEndlessScript) {
  Start();
  AdminWire looping;
  ASSERT_TRUE(looping.Connect(port.Port()));
  ASSERT_TRUE(looping.Request(6, {}));
  ASSERT_TRUE(WaitFor([&] { return Workers() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  OnMain([&] { server->Stop(); });
  EXPECT_LT(loopback::ElapsedMs(start), 10000);
  EXPECT_EQ(Workers(), 0);
  EXPECT_TRUE(looping.ClosedWithin());
}

// A script inside a native that outlasts the stop's wait: the stop returns
// after its bounded wait, and the worker is deleted by a later housekeeping
// once its thread has ended, never under it.
TEST_F(AdminServerFixture, WorkerThatOutlastsTheStopIsReapedLater) {
  UdpPeer silent("127.0.0.60");
  CDns slow;
  slow.ResetServerDNS();
  slow.AddNameServerDNS("127.0.0.60");
  slow.SetServerPort(silent.port);
  slow.SetTimeOut(CServerAdmin::kWorkerStopWaitMs + 2000);
  Start(&slow);
  AdminWire wire;
  ASSERT_TRUE(wire.Connect(port.Port()));
  ASSERT_TRUE(wire.Request(11, {}));
  ASSERT_NE(silent.Receive(), "");  // the script now waits in the look-up
  const auto start = std::chrono::steady_clock::now();
  OnMain([&] { server->Stop(); });
  EXPECT_LT(loopback::ElapsedMs(start), CServerAdmin::kWorkerStopWaitMs + 1500);
  int stopping = 0;
  OnMain([&] { stopping = server->GetStoppingCount(); });
  EXPECT_EQ(stopping, 1);
  EXPECT_TRUE(WaitFor([&] {
    OnMain([&] { stopping = server->GetStoppingCount(); });
    return stopping == 0;
  }));
  EXPECT_TRUE(wire.ClosedWithin());
}

// Slot count 0 means 20 and is written back; with every slot in use the
// listener answers with the busy reply.
TEST_F(AdminServerFixture, SlotsAndBusyReply) {
  Set("max_listen", "0");
  config.ReadConfig();
  Start();
  EXPECT_EQ(config.Get()->ReAdmin_max_listen, 20);
  EXPECT_TRUE(Logged("Start Server for RemoteAdmin port " + port.Port() + " max_listen:20"));

  Set("max_listen", "1");
  Reload();
  AdminWire holder;
  ASSERT_TRUE(holder.Connect(port.Port()));
  ASSERT_TRUE(holder.Request(1, {{"held"}}));
  ASSERT_NE(holder.Answer(), nullptr);
  AdminWire refused;
  ASSERT_TRUE(refused.Connect(port.Port()));
  EXPECT_TRUE(refused.ClosedWithin());
  EXPECT_EQ(refused.Pending(), std::string(kAdminBusyReply));
  auto busy = std::make_unique<AdminAnswerReader>(kAdminKey);
  EXPECT_EQ(busy->Feed(refused.Pending().data(), refused.Pending().size()), AdminAnswerReader::Status::kDone);
  EXPECT_EQ(busy->error, 300);
}

// A port that cannot be taken is an error in the log, not a start; a
// later reload tries again.
TEST_F(AdminServerFixture, ListenerFailureIsLoggedAndRetried) {
  loopback::ReservedPort taken;  // bound without sharing: the listener cannot take it
  Set("port", taken.Port());
  config.ReadConfig();
  Start();
  std::vector<std::string> lines = Lines();
  const std::string failed = "ERROR Start Server for RemoteAdmin port " + taken.Port() + " max_listen:4";
  EXPECT_NE(std::find(lines.begin(), lines.end(), failed), lines.end());
  for (const std::string& line : lines) EXPECT_NE(line.rfind("Start Server", 0), 0u) << line;

  Set("port", port.Port());
  Reload();
  AdminWire wire;
  ASSERT_TRUE(wire.Connect(port.Port()));
  ASSERT_TRUE(wire.Request(1, {{"up"}}));
  ASSERT_NE(wire.Answer(), nullptr);
}

// A port that is no port number is a failed listen named as the file holds
// it (the number read from "abc" is 0, a port of the kernel's choosing).
TEST_F(AdminServerFixture, PortThatIsNoNumberIsAFailedListen) {
  Set("port", "abc");
  config.ReadConfig();
  Start();
  EXPECT_TRUE(LoggedContaining("Cannot listen on 0.0.0.0 port abc: not a port number"));
  std::vector<std::string> lines = Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR Start Server for RemoteAdmin port 0 max_listen:4"),
            lines.end());
  for (const std::string& line : lines) EXPECT_NE(line.rfind("Start Server", 0), 0u) << line;
}

// The published key and port let the script-side client reach the server
// with empty texts.
TEST_F(AdminServerFixture, ClientClassesUseThePublishedKeyAndPort) {
  Start();
  VX_Brevant_Connection conn("", "", "");
  conn.SetTimeOut(2000);
  ASSERT_EQ(conn.Connect(), 1);
  VX_Brevant_Recordset set(&conn);
  for (int i = 0; i < 20; ++i) {
    set.Reset();
    set.AddNew();
    set.SetFieldAt(1, ("n" + std::to_string(i)).c_str());
    ASSERT_TRUE(set.Query(1));
    VX_Array* row = set.GetRow();
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->GetS("c1"), ("n" + std::to_string(i)).c_str());
  }
  set.Reset();
  conn.SetTimeOut(100);
  EXPECT_FALSE(set.Query(3));  // silent script: no answer within 10 x the time-out
  EXPECT_EQ(set.GetLastError(), 300);
}

// A receive that waits without limit still serves requests and still lets
// a stop end the connection; a worker that takes no data at all ends the
// connection only by the idle time-out.
TEST_F(AdminServerFixture, ReceiveSettingsAtTheirLimits) {
  Set("socket_select_time", "-1");
  config.ReadConfig();
  g_admin_test_now = 2000000;
  Start(nullptr, true);
  AdminWire waiting;
  ASSERT_TRUE(waiting.Connect(port.Port()));
  ASSERT_TRUE(waiting.Request(1, {{"w"}}));
  ASSERT_NE(waiting.Answer(), nullptr);
  const auto start = std::chrono::steady_clock::now();
  OnMain([&] { server->Stop(); });
  EXPECT_LT(loopback::ElapsedMs(start), 10000);
  EXPECT_TRUE(waiting.ClosedWithin());

  Set("socket_select_time", "50");
  Set("buffer_socket_size", "0");
  loopback::ReservedPort other{true};
  Set("port", other.Port());
  Reload();
  AdminWire deaf;
  ASSERT_TRUE(deaf.Connect(other.Port()));
  ASSERT_TRUE(deaf.Request(1, {{"unheard"}}));
  ASSERT_TRUE(WaitFor([&] { return Workers() == 1; }));
  EXPECT_EQ(deaf.Answer(kAdminKey, 300), nullptr);
  // The worker stamps the connection's start when it begins serving it,
  // which may come after a jump of the clock: the clock moves until the
  // connection ends.
  EXPECT_TRUE(WaitFor([&] {
    g_admin_test_now += 3601;
    return deaf.ClosedWithin(100);
  }));
  EXPECT_EQ(deaf.Pending(), "");
}

// Exit in a command's Main while other connections arrive: the leaving
// connection gets its answer and then the close, and every newcomer is
// served, whether it comes while the script is still in Main (it waits
// before its Exit) or while the worker tears the connection down. Run
// under the sanitizers, this also shows that no interpreter or slot is
// freed under a script that still runs.
TEST_F(AdminServerFixture, ExitInMainWhileNewConnectionsArrive) {
  dir.Put("scripts/admin/12.vx",
          "VX_ADMIN_SCRIPT ad = new VX_ADMIN_SCRIPT($_this);\n"
          "int Main(CAdminRequest req, CAdminResponse res) {\n"
          "  res.Addnew();\n"
          "  res.SetFieldAt(1, \"leaving\");\n"
          "  res.Send(12, 0);\n"
          "  ad.Sleep(50);\n"
          "  ad.Exit();\n"
          "  ad.WriteLog(1, \"not reached\", \"TEST\");\n"
          "  return 0;\n"
          "}\n");
  // A connection its client has left holds its slot until the worker has
  // seen the close, so each of the three clients below may hold two or more
  // slots for a moment; the default four would turn newcomers away with the
  // busy reply, which is not what this test is about.
  Set("max_listen", "12");
  config.ReadConfig();
  Start();
  // Each exchange gives "" when it went as it should, else what went wrong.
  const auto leave = [&](int cmd) -> std::string {
    AdminWire wire;
    if (!wire.Connect(port.Port()) || !wire.Request(cmd, {})) return "leaving: no connection";
    auto answer = wire.Answer();
    if (answer == nullptr || Cell(*answer, 0, "c1") != "leaving") return "leaving: no answer";
    if (!wire.ClosedWithin()) return "leaving: still open";
    return wire.Pending().empty() ? "" : "leaving: more bytes";
  };
  const auto echo = [&](const std::string& text) -> std::string {
    AdminWire wire;
    if (!wire.Connect(port.Port()) || !wire.Request(1, {{text}})) return "echo: no connection";
    auto answer = wire.Answer();
    if (answer == nullptr) return "echo: no answer to " + text;
    const std::string cell = Cell(*answer, 0, "c1");
    return cell == text ? "" : "echo: wrong cell for " + text + ": " + cell;
  };

  // The newcomer comes while the script waits before its Exit.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    AdminWire leaving;
    ASSERT_TRUE(leaving.Connect(port.Port()));
    ASSERT_TRUE(leaving.Request(12, {}));
    auto answer = leaving.Answer();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(Cell(*answer, 0, "c1"), "leaving");
    EXPECT_EQ(echo("while " + std::to_string(round)), "");
    EXPECT_TRUE(leaving.ClosedWithin());
    EXPECT_EQ(leaving.Pending(), "");
  }

  // Leaving and arriving connections at random moments of each other.
  std::vector<std::string> faults;
  std::mutex faults_lock;
  const auto note = [&](const std::string& fault) {
    if (fault.empty()) return;
    std::lock_guard<std::mutex> hold(faults_lock);
    faults.push_back(fault);
  };
  std::vector<std::thread> clients;
  clients.emplace_back([&] {
    for (int i = 0; i < 20; ++i) note(leave(9));
  });
  clients.emplace_back([&] {
    for (int i = 0; i < 20; ++i) note(leave(12));
  });
  clients.emplace_back([&] {
    for (int i = 0; i < 40; ++i) note(echo("each " + std::to_string(i)));
  });
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(faults, std::vector<std::string>{});
  for (const std::string& line : Lines()) EXPECT_EQ(line.find("not reached"), std::string::npos);
  EXPECT_TRUE(WaitFor([&] { return Workers() == 0; }));
}

// Workers that served a connection are dropped once idle.
TEST_F(AdminServerFixture, IdleWorkersAreDropped) {
  Start();
  {
    AdminWire wire;
    ASSERT_TRUE(wire.Connect(port.Port()));
    ASSERT_TRUE(wire.Request(1, {{"x"}}));
    ASSERT_NE(wire.Answer(), nullptr);
    EXPECT_EQ(Workers(), 1);
  }
  EXPECT_TRUE(WaitFor([&] { return Workers() == 0; }));
}

}  // namespace
