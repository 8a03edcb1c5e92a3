// Whole sessions driven by a real gateway script: swaks or a raw client on
// one side, smtp-sink on the other, the worker's own compiled scripts in
// between, in per-connection and in pool mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/utility.h"
#include "tests/base/tests_folder.h"
#include "tests/core/smtp_peers.h"
#include "tests/core/smtp_session.h"

using smtp_peers::SmtpSink;
using smtp_session::Session;

namespace {

std::string Fixture(const std::string& name) {
  std::ifstream in(TestsFolder() + "/core/fixtures/worker_scripts/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A worker with the gateway script in an application folder of its own,
// relaying to a fresh smtp-sink.
class ScriptedGateway {
public:
  explicit ScriptedGateway(bool pool, const std::string& script = Fixture("core.vx"), int timeout_client = 60) {
    SetAppPath(dir.Root().c_str());
    mkdir(dir.Path("scripts").c_str(), 0755);
    mkdir(dir.Path("scripts/antispam").c_str(), 0755);
    dir.Put("scripts/antispam/core.vx", script);
    dir.Put("brevant.conf", "[FIREWALL]\ntimeout_client=" + std::to_string(timeout_client) +
                                "\nerror_max=10\n[VX_SCRIPT]\nvx_0=1|core.vx\n"
                                "[TEST]\nmta_port=" +
                                sink.Port() + "\n");
    config.Load(dir.Path("brevant.conf").c_str());
    config.ReadConfig();
    core.m_pconfig = &config;
    worker.SetCore(&core);
    worker.SetCacheScript(pool);
    worker.WatchedBy(&core.m_script_watchdog);
    listener.CreateSocket("0", "127.0.0.1", AF_INET, SOCK_STREAM, SO_REUSEADDR);
    worker.Start();
    loopback::WaitFor([this] { return worker.IsPause(); });
  }
  ~ScriptedGateway() {
    worker.Stop();
    core.m_pconfig = nullptr;
  }

  // Hands the next connection to the listener over to the worker.
  void Serve() {
    accepted.CloseComm();
    accepted.SetHandle(CSocketComm::WaitForConnection(listener.GetSocket()));
    CListenBrevant::conn record{++id, &accepted};
    loopback::WaitFor([this] { return !worker.IsLavorando() && worker.IsPause(); });
    ASSERT_TRUE(worker.Add(&record));
  }
  bool Ended() {
    return loopback::WaitFor([this] { return !worker.IsLavorando(); });
  }
  std::string Port() { return loopback::LocalPort(listener); }
  pid_t Swaks(const std::vector<std::string>& extra) {
    std::vector<std::string> argv{"/usr/bin/swaks", "--server", "127.0.0.1:" + Port(), "--from", "a@a.example",
                                  "--timeout",      "60"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return smtp_peers::Spawn(argv);
  }

  ScratchDir dir;
  SmtpSink sink;
  CConfig config;
  CBrevantCore core;
  CLauchAntispam worker;
  CSocketComm listener;
  CSocketComm accepted;
  unsigned int id = 0;
};

TEST(WorkerScripts, TheGatewayScriptMarksRelaysAndRefusesInBothModes) {
  for (bool pool : {false, true}) {
    ScriptedGateway gateway(pool);
    // Two sessions on the same worker: the second runs on the reset scripts.
    for (int session = 0; session < 2; ++session) {
      const std::string body = "session " + std::to_string(session) + (pool ? " pool" : " fresh");
      const pid_t swaks = gateway.Swaks({"--to", "bob@b.example", "--header", "Subject: hello", "--body", body});
      gateway.Serve();
      EXPECT_EQ(smtp_peers::Wait(swaks), 0);
      ASSERT_TRUE(gateway.sink.DumpHolds(body)) << gateway.sink.Dump();
      ASSERT_TRUE(gateway.Ended());
    }
    const std::string dump = gateway.sink.Dump();
    EXPECT_NE(dump.find("Subject: [checked]  hello"), std::string::npos) << dump;
    EXPECT_NE(dump.find("X-Gateway: 127.0.0.1"), std::string::npos) << dump;
    // Both modes keep the compiled scripts for the worker's next session.
    EXPECT_NE(gateway.worker.m_instance, nullptr);

    // A recipient the script refuses never reaches the MTA; swaks sees the refusal.
    const pid_t refused = gateway.Swaks({"--to", "blocked@b.example"});
    gateway.Serve();
    EXPECT_NE(smtp_peers::Wait(refused), 0);
    ASSERT_TRUE(gateway.Ended());
    EXPECT_EQ(gateway.sink.Dump().find("blocked@b.example"), std::string::npos);
  }
}

TEST(WorkerScripts, AMessageTheScriptDropsNeverReachesTheMta) {
  ScriptedGateway gateway(true);
  const pid_t swaks = gateway.Swaks({"--to", "bob@b.example", "--header", "Subject: drop me", "--body", "unwanted"});
  gateway.Serve();
  EXPECT_NE(smtp_peers::Wait(swaks), 0);
  ASSERT_TRUE(gateway.Ended());
  // A control message shows the sink has written everything it received.
  const pid_t control = gateway.Swaks({"--to", "bob@b.example", "--body", "control message"});
  gateway.Serve();
  EXPECT_EQ(smtp_peers::Wait(control), 0);
  ASSERT_TRUE(gateway.sink.DumpHolds("control message"));
  EXPECT_EQ(gateway.sink.Dump().find("unwanted"), std::string::npos);
}

// An event that runs past timeout_client is stopped: the client hears the
// idle time-out's 451 and is closed, and the same worker serves the next
// session; in both modes.
TEST(WorkerScripts, AnEventPastTheClientTimeOutEndsItsSessionAndTheWorkerGoesOn) {
  const std::string script = Fixture("core.vx") +
                             "int OnHelo(string helo, string command) {\n"
                             "  while (helo == \"loop.example\") {}\n"
                             "  return 0;\n"
                             "}\n";
  for (bool pool : {false, true}) {
    SCOPED_TRACE(pool ? "pool" : "per-connection");
    ScriptedGateway gateway(pool, script, 1);
    CSocketComm client;
    ASSERT_TRUE(client.ConnectTo("127.0.0.1", gateway.Port().c_str()));
    gateway.Serve();
    EXPECT_EQ(loopback::ReadAtLeast(client, 4).substr(0, 4), "220 ");
    const std::string ehlo = "EHLO loop.example\r\n";
    client.Send(ehlo.c_str(), static_cast<int>(ehlo.size()), 1000);
    const auto asked = std::chrono::steady_clock::now();
    std::string heard;
    loopback::ReadUntil(client, heard, 1000, 10000);
    EXPECT_EQ(heard, "451 Connection timeout, try later\r\n");
    EXPECT_LT(loopback::ElapsedMs(asked), 5000);
    ASSERT_TRUE(gateway.Ended());

    const pid_t swaks = gateway.Swaks({"--to", "bob@b.example", "--body", "after the stopped event"});
    gateway.Serve();
    EXPECT_EQ(smtp_peers::Wait(swaks), 0);
    EXPECT_TRUE(gateway.sink.DumpHolds("after the stopped event"));
  }
}

// A script that greets with `reply` and then fails, so that it is set aside
// and the worker's next session compiles its scripts again.
std::string GreetsAndFails(const std::string& reply) {
  return "VX_ANTISPAM_SCRIPT as = new VX_ANTISPAM_SCRIPT($_this);\n"
         "int OnStartClientConnection(int id) {\n"
         "  as.SendToClient(\"" +
         reply +
         "\\r\\n\");\n"
         "  int z = 0;\n"
         "  int fails = 1 % z;\n"
         "  return 1;\n"
         "}\n";
}

// Every session compiles the scripts as the last start or reload read them:
// an edit saved since reaches no session, neither the worker's first (it
// compiles then) nor one after a script was set aside (all compile anew),
// until the next reload.
TEST(WorkerScripts, AnEditSavedWithoutAReloadReachesNoSession) {
  for (bool pool : {false, true}) {
    SCOPED_TRACE(pool ? "pool" : "per connection");
    ScriptedGateway gateway(pool);
    auto reload = [&] {
      gateway.core.m_script_sources.Load(gateway.config.Get()->vx_file_script);
      ++gateway.core.m_script_generation;
    };
    auto greeting = [&] {
      CSocketComm client;
      if (!client.ConnectTo("127.0.0.1", gateway.Port().c_str())) return std::string("<no connection>");
      gateway.Serve();
      std::string said = loopback::ReadAtLeast(client, 11);
      client.CloseComm();
      gateway.Ended();
      return said;
    };
    gateway.dir.Put("scripts/antispam/core.vx", GreetsAndFails("554 loaded"));
    reload();
    gateway.dir.Put("scripts/antispam/core.vx", GreetsAndFails("554 edited"));
    EXPECT_EQ(greeting(), "554 loaded\r\n");
    EXPECT_EQ(greeting(), "554 loaded\r\n");
    reload();
    EXPECT_EQ(greeting(), "554 edited\r\n");
  }
}

}  // namespace
