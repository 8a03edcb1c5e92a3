// The gateway end to end on loopback: swaks and smtp-source as clients, the
// daemon with its default script, smtp-sink as the MTA.
#include "tests/core/gateway.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/utility.h"
#include "engines/scoring/rules.h"
#include "engines/stores/address_list.h"
#include "engines/stores/spam_trap.h"
#include "tests/base/silent_server.h"
#include "tests/base/stderr_capture.h"
#include "tests/base/text_count.h"
#include "tests/core/small_disk.h"
#include "tests/engines/clients/mariadb_server.h"

namespace {

using gateway::Gateway;
using gateway::Sink;

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

std::string Message(const std::string& subject) {
  return "From: Sender <sender@example.org>\r\nTo: rcpt@example.net\r\nSubject: " + subject +
         "\r\nMIME-Version: 1.0\r\n\r\nfirst line\r\n.a line that starts with a dot\r\n" + std::string(1500, 'x') +
         "\r\n\ttab and trailing blank \r\n\r\nlast line\r\n";
}

class GatewayTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the daemon starts only as root";
  }

  bool AtSink(const Sink& sink, size_t count) {
    return WaitFor([&] { return sink.Messages().size() >= count; }, 60000);
  }
};

bool WellFormed(const std::string& path) {
  return gateway::RunCommand("xmllint --noout '" + path + "'").exit_code == 0;
}

// A full disk: relaying goes on, the XML log stays well-formed and takes
// entries again once space returns, and no store or configuration file is
// changed (a save that cannot write keeps the old file).
TEST_F(GatewayTest, FullDiskKeepsRelayingAndLeavesEveryFileWhole) {
  Sink sink;
  Gateway gw(sink.Port(), "loglevel=2\n");
  ASSERT_EQ(gw.Stop(), 0);
  const std::string root = gw.Dir().Root();
  SmallDisk disk(root);
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  gw.Start();
  ASSERT_TRUE(gateway::Listening(gw.Port()));
  const std::string snapshot_command = "cd " + root + " && find conf db -type f -exec md5sum {} + | sort";
  const std::string log_path = gw.Dir().Path("brevant_log.xml");
  gw.Dir().Put("message", Message("full disk"));

  disk.Fill();
  const std::string files_before = gateway::RunCommand(snapshot_command).output;
  const auto sent = gateway::SendWithSwaks(gw.Port(), gw.Dir().Path("message"));
  EXPECT_EQ(sent.exit_code, 0) << sent.output;
  EXPECT_TRUE(AtSink(sink, 1));
  // The daemon runs on and may be amid a write (on a full disk, one that
  // fails and is cut back): a reader can catch that, but the file must be
  // whole again once it ends.
  EXPECT_TRUE(WaitFor([&] { return WellFormed(log_path); }));

  disk.Free();
  gw.Signal(SIGHUP);
  EXPECT_TRUE(WaitFor([&] { return Has(gw.Log(), "RELOAD CONFIG BY SIGNAL"); }));
  EXPECT_TRUE(WaitFor([&] { return WellFormed(log_path); }));

  disk.Fill();
  const std::string files_full = gateway::RunCommand(snapshot_command).output;
  EXPECT_EQ(files_full, files_before);
  EXPECT_EQ(gw.Stop(), 1);  // its saves cannot write
  EXPECT_EQ(gateway::RunCommand(snapshot_command).output, files_full);
  EXPECT_TRUE(WellFormed(log_path));
}

struct Mode {
  const char* name;
  const char* config;
};

// The worker modes as a line of the VX_SCRIPT section.
const Mode kScriptModes[] = {{"per-connection", "enable_cache_script=0\n"}, {"pool", "enable_cache_script=1\n"}};

// Both worker modes relay the message exactly and serve parallel sessions.
TEST_F(GatewayTest, RelaysMessagesUnchangedInBothModes) {
  for (const Mode& mode : {Mode{"per-connection", "n_max_listen=8\n[VX_SCRIPT]\nenable_cache_script=0\n"},
                           Mode{"pool", "n_max_listen=8\n[VX_SCRIPT]\nenable_cache_script=1\n"}}) {
    SCOPED_TRACE(mode.name);
    Sink sink;
    Gateway gw(sink.Port(), mode.config);
    // The same message straight to the sink and through the gateway must
    // arrive the same (the sink writes its files while they arrive).
    gw.Dir().Put("message", Message("unchanged"));
    ASSERT_EQ(gateway::SendWithSwaks(sink.Port(), gw.Dir().Path("message")).exit_code, 0);
    const auto sent = gateway::SendWithSwaks(gw.Port(), gw.Dir().Path("message"));
    ASSERT_EQ(sent.exit_code, 0) << sent.output;
    std::vector<std::string> both;
    EXPECT_TRUE(WaitFor([&] {
      both = sink.Messages();
      return both.size() == 2 && both[0] == both[1];
    })) << (both.size() == 2 ? both[0] + "\n----\n" + both[1] : "messages: " + std::to_string(both.size()));

    // Parallel sessions, fewer than the listener's sockets: a closed session's
    // socket returns to the pool only once its worker has seen the close.
    const auto burst =
        gateway::RunCommand("smtp-source -s 4 -m 40 -l 2000 -f a@example.org -t b@example.net 127.0.0.1:" + gw.Port());
    ASSERT_EQ(burst.exit_code, 0) << burst.output;
    EXPECT_TRUE(AtSink(sink, 42));
    EXPECT_EQ(gw.Stop(), 0);
  }
}

// With the built-in refusals on, a client address over the session limit
// gets the busy reply and is closed; the first session goes on.
TEST_F(GatewayTest, SessionLimitPerAddressRefusesWithTheBusyReply) {
  Sink sink;
  Gateway gw(sink.Port(), "loglevel=1\nmyname=gw.test\n[FIREWALL]\nmax_session_ip=1\n[VX_SCRIPT]\nenable=1\n");
  CSocketComm first;
  ASSERT_TRUE(first.ConnectTo("127.0.0.1", gw.Port().c_str()));
  char buffer[512];
  // The MTA's greeting comes through once the script has registered the session.
  ASSERT_GT(first.Riceve(buffer, sizeof buffer, 20000), 0);

  CSocketComm second;
  ASSERT_TRUE(second.ConnectTo("127.0.0.1", gw.Port().c_str()));
  std::string reply;
  int got;
  while ((got = second.Riceve(buffer, sizeof buffer, 20000)) > 0) reply.append(buffer, got);
  EXPECT_EQ(reply, "421 <gw.test> Service not available, closing transmission channel\r\n");

  const char quit[] = "QUIT\r\n";
  first.Send(quit, sizeof quit - 1, 1000);
  ASSERT_GT(first.Riceve(buffer, sizeof buffer, 20000), 0);
  EXPECT_EQ(std::string(buffer, 3), "221");
  EXPECT_EQ(gw.Stop(), 0);
  EXPECT_TRUE(Has(gw.Log(), "-COMPILED- Max Session from IP: 127.0.0.1"));
}

// Opens `count` connections at once and reads each one's first reply;
// returns how many were greeted by the MTA (the others hear the busy reply).
int GreetedOfABurst(const std::string& port, int count, std::vector<std::unique_ptr<CSocketComm>>& kept) {
  std::vector<std::unique_ptr<CSocketComm>> burst;
  for (int i = 0; i < count; ++i) {
    burst.push_back(std::make_unique<CSocketComm>());
    burst.back()->ConnectTo("127.0.0.1", port.c_str());
  }
  int greeted = 0;
  for (auto& connection : burst) {
    char buffer[512];
    const int got = connection->Riceve(buffer, sizeof buffer, 20000);
    if (got >= 3 && std::string(buffer, 3) == "220") {
      ++greeted;
      kept.push_back(std::move(connection));
    } else {
      EXPECT_EQ(std::string(buffer, got > 0 ? got : 0),
                "421 <gw.test> Service not available, closing transmission channel\r\n");
    }
  }
  return greeted;
}

// A burst from one address passes the core's check before any session has
// registered: the registration itself holds the limit.
TEST_F(GatewayTest, ABurstFromOneAddressGetsExactlyTheSessionLimit) {
  Sink sink;
  Gateway gw(sink.Port(),
             "loglevel=1\nmyname=gw.test\nn_max_listen=40\n[FIREWALL]\nmax_session_ip=3\n[VX_SCRIPT]\nenable=1\n");
  std::vector<std::unique_ptr<CSocketComm>> open;
  EXPECT_EQ(GreetedOfABurst(gw.Port(), 30, open), 3);
  // Once they close, the address counts nothing: the next burst gets as many.
  open.clear();
  int greeted = 0;
  WaitFor(
      [&] {
        std::vector<std::unique_ptr<CSocketComm>> again;
        greeted = GreetedOfABurst(gw.Port(), 3, again);
        return greeted == 3;
      },
      30000);
  EXPECT_EQ(greeted, 3);
  EXPECT_EQ(gw.Stop(), 0);
  EXPECT_TRUE(Has(gw.Log(), "-COMPILED- Max Session from IP: 127.0.0.1"));
}

// Every session slot taken: the next client hears the busy reply, and the log
// at level 1 says so with its address by the core's next turn, although no
// later connection comes to carry the line along.
TEST_F(GatewayTest, AClientThatFindsEverySlotTakenIsRefusedInTheLog) {
  Sink sink;
  Gateway gw(sink.Port(), "loglevel=1\nmyname=gw.test\nn_max_listen=2\n");
  std::vector<std::unique_ptr<CSocketComm>> open;
  ASSERT_EQ(GreetedOfABurst(gw.Port(), 2, open), 2);
  // Both sessions are under way, out of the queue: the next client is the
  // only thing the listener has to say.
  EXPECT_EQ(GreetedOfABurst(gw.Port(), 1, open), 0);
  const std::string line =
      "<Entry>All 2 connection slots in use on port " + gw.Port() + ", busy reply to IP: 127.0.0.1</Entry>";
  EXPECT_TRUE(WaitFor([&] { return Has(gw.Log(), line); }, 3000)) << gw.Log();
  open.clear();
  EXPECT_EQ(gw.Stop(), 0);
  EXPECT_EQ(Count(gw.Log(), line), 1u);
}

// Reloads under load and a stop right after: every message the gateway
// accepted (swaks saw its 250) is at the sink.
TEST_F(GatewayTest, ReloadAndStopUnderLoadLoseNoAcceptedMessage) {
  for (const Mode& mode : {Mode{"per-connection", ""}, Mode{"pool", "[VX_SCRIPT]\nenable_cache_script=1\n"}}) {
    SCOPED_TRACE(mode.name);
    Sink sink;
    Gateway gw(sink.Port(), "n_max_listen=8\n", mode.config);
    std::atomic<bool> sending{true};
    std::mutex lock;
    std::set<std::string> accepted;
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
      clients.emplace_back([&, c] {
        for (int n = 0; sending; ++n) {
          const std::string subject = "load-" + std::to_string(c) + "-" + std::to_string(n);
          const std::string file = gw.Dir().Path(subject);
          gw.Dir().Put(subject, Message(subject));
          if (gateway::SendWithSwaks(gw.Port(), file).exit_code == 0) {
            std::lock_guard<std::mutex> hold(lock);
            accepted.insert(subject);
          }
        }
      });
    }
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      gw.Signal(SIGHUP);
    }
    EXPECT_EQ(gw.Stop(), 0);
    sending = false;
    for (std::thread& client : clients) client.join();

    ASSERT_FALSE(accepted.empty());
    // Files still being written may lack their subject for a moment.
    std::set<std::string> delivered;
    WaitFor(
        [&] {
          delivered.clear();
          for (const std::string& message : sink.Messages()) {
            const size_t at = message.find("Subject: ");
            if (at != std::string::npos) delivered.insert(message.substr(at + 9, message.find('\n', at) - at - 9));
          }
          return std::includes(delivered.begin(), delivered.end(), accepted.begin(), accepted.end());
        },
        60000);
    for (const std::string& subject : accepted) EXPECT_TRUE(delivered.count(subject)) << subject;
  }
}

int StoredConnectionId(const Gateway& gw) {
  const std::string bytes = gw.Dir().Get("countconn.dat");
  int id = -1;
  if (bytes.size() == sizeof id) std::memcpy(&id, bytes.data(), sizeof id);
  return id;
}

// The stop saves the last connection id; the next start goes on from it.
TEST_F(GatewayTest, ConnectionIdsContinueAfterRestart) {
  Sink sink;
  Gateway gw(sink.Port(), "");
  gw.Dir().Put("message", Message("before"));
  ASSERT_EQ(gateway::SendWithSwaks(gw.Port(), gw.Dir().Path("message")).exit_code, 0);
  ASSERT_EQ(gw.Stop(), 0);
  const int before = StoredConnectionId(gw);
  EXPECT_GE(before, 1);

  gw.Start();
  ASSERT_EQ(gateway::SendWithSwaks(gw.Port(), gw.Dir().Path("message")).exit_code, 0);
  ASSERT_EQ(gw.Stop(), 0);
  EXPECT_EQ(StoredConnectionId(gw), before + 1);
}

// The default script followed by one that refuses spam traps and sets
// embargoes (tests/core/fixtures/gateway_scripts/traps.vx), with a trap
// store holding "trap@example.net".
std::map<std::string, std::string> TrapFiles() {
  ScratchDir store_dir;
  mkdir(store_dir.Path("db").c_str(), 0755);
  SetAppPath(store_dir.Root().c_str());
  {
    CSpam_trap traps;
    traps.VXInsert(Md5Hex(String("trap@example.net")).GetData(), "1", 0);
    traps.Save();
  }
  return {{"db/spam_trap.db", store_dir.Get("db/spam_trap.db")},
          {"scripts/antispam/traps.vx",
           gateway::ReadFile(gateway::SourceTree() + "/tests/core/fixtures/gateway_scripts/traps.vx")}};
}

constexpr const char* kTrapScripts = "[VX_SCRIPT]\nenable=1\nvx_0=1|core.vx\nvx_1=1|traps.vx\n";

// The nine-line trap reply reaches the client as one reply: its next RCPT
// gets the MTA's answer, and the message goes to the other recipient.
TEST_F(GatewayTest, TrapRecipientHearsTheTrapReplyAndTheSessionGoesOn) {
  Sink sink;
  Gateway gw(sink.Port(), "", kTrapScripts, TrapFiles());
  gw.Dir().Put("message", Message("trap"));
  const auto sent = gateway::RunCommand("swaks --server 127.0.0.1:" + gw.Port() +
                                        " --from sender@example.org --to Trap@Example.net,rcpt@example.net"
                                        " --timeout 60 --data @" +
                                        gw.Dir().Path("message"));
  EXPECT_TRUE(Has(sent.output, "<** 550-5.7.1 ...PER ME SI VA NE LA CITTA' DOLENTE,\n")) << sent.output;
  EXPECT_TRUE(Has(sent.output,
                  "<** 550 5.7.1 LASCIATE OGNI SPERANZA, VOI CH'ENTRATE...\n"
                  " -> RCPT TO:<rcpt@example.net>\n<-  250"))
      << sent.output;
  ASSERT_TRUE(AtSink(sink, 1)) << sent.output;
  EXPECT_TRUE(Has(sink.Messages()[0], "Subject: trap"));
  EXPECT_EQ(gw.Stop(), 0);
}

std::string WholeReply(const std::string& port) {
  CSocketComm client;
  if (!client.ConnectTo("127.0.0.1", port.c_str())) return "<no connection>";
  std::string reply;
  char buffer[512];
  int got;
  while ((got = client.Riceve(buffer, sizeof buffer, 20000)) > 0) {
    reply.append(buffer, got);
    // A session greets and waits: the first line is enough.
    if (reply.find("\r\n") != std::string::npos && reply.rfind("220", 0) == 0) break;
  }
  return reply;
}

// An address a script put under embargo is refused at connect, and taken
// again once the embargo is over and the store's sweep (the first automatic
// save, a minute after the start) removed it.
TEST_F(GatewayTest, EmbargoRefusesAtConnectUntilTheSweepAfterItsEnd) {
  Sink sink;
  Gateway gw(sink.Port(), "loglevel=1\n", kTrapScripts, TrapFiles());
  gw.Dir().Put("message", Message("embargo"));
  const auto sent = gateway::RunCommand("swaks --server 127.0.0.1:" + gw.Port() +
                                        " --from sender@example.org --to embargo-me@example.net --timeout 60 --data @" +
                                        gw.Dir().Path("message"));
  ASSERT_EQ(sent.exit_code, 0) << sent.output;
  EXPECT_EQ(WholeReply(gw.Port()), "554 5.7.7  Embargo \r\n\r\n");

  // One attempt a second until the sweep; the save comes some 60 s after the
  // start, 150 s is the limit of a fault.
  std::string reply;
  EXPECT_TRUE(WaitFor(
      [&] {
        reply = WholeReply(gw.Port());
        if (reply.rfind("220", 0) == 0) return true;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return false;
      },
      150000))
      << reply;
  EXPECT_EQ(gateway::SendWithSwaks(gw.Port(), gw.Dir().Path("message")).exit_code, 0);
  EXPECT_EQ(gw.Stop(), 0);
  EXPECT_TRUE(Has(gw.Log(), "-COMPILED- Drop connection IP Inferno: 127.0.0.1"));
}

// The daemon in the foreground, where its notices go to standard error (kept
// in a file here), with more configuration lines (CONFIG keys, then the
// VX_SCRIPT section) and the script files given; smtp_port1 is mta_port, by
// default a port that takes no connection.
class ForegroundGateway {
public:
  ForegroundGateway(const std::string& scripts_section, const std::map<std::string, std::string>& files,
                    const std::string& mta_port = "", int loglevel = 1, bool wait_for_listener = true)
      : m_program({"-D"}, {"BREVANT_CONF=" + m_dir.Path("conf"), "BREVANT_PIDFILE=" + m_dir.Path("pid")}) {
    gateway::LayOutGateway(m_dir, m_ports, mta_port.empty() ? m_mta.Port() : mta_port,
                           "loglevel=" + std::to_string(loglevel) + "\nmyname=gw.test\n" + scripts_section, files);
    StderrCapture captured(m_dir.Path("stderr"));
    m_pid = m_program.Start();
    captured.Restore();
    if (wait_for_listener) WaitFor([&] { return gateway::Listening(m_ports.smtp.Port()); });
  }
  ~ForegroundGateway() {
    if (m_pid <= 0) return;
    // A daemon that does not stop is killed rather than left to hold the test.
    kill(m_pid, SIGTERM);
    m_program.WaitAtMost(10000);
  }

  // SIGTERM: the exit code when the daemon ends within timeout_ms, else -1
  // (it is then killed).
  int StopWithin(int timeout_ms) {
    kill(m_pid, SIGTERM);
    m_pid = -1;
    return m_program.WaitAtMost(timeout_ms);
  }

  void Signal(int sig) { kill(m_pid, sig); }
  const std::string& Port() const { return m_ports.smtp.Port(); }
  const std::string& AppDir() const { return m_dir.Root(); }
  std::string Log() const { return m_dir.Get("brevant_log.xml"); }
  std::string Stderr() const { return m_dir.Get("stderr"); }

private:
  ScratchDir m_dir;
  OwnPorts m_ports;
  loopback::ReservedPort m_mta;
  DaemonProgram m_program;
  pid_t m_pid = -1;
};

// Everything a new connection hears until the gateway closes it, or until
// `wait_ms` passed without a byte.
std::string EverythingSaid(const std::string& port, int wait_ms) {
  CSocketComm client;
  if (!client.ConnectTo("127.0.0.1", port.c_str())) return "<no connection>";
  return loopback::Drain(client, wait_ms);
}

std::string AsXmlText(std::string text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// A session that no script can connect to the MTA: the client hears the busy
// reply at once instead of the idle time-out a minute later, the log says
// why next to the script's error line, and the operator hears why once per
// load of the scripts, not once per session.
TEST_F(GatewayTest, ASessionNoScriptConnectsHearsTheBusyReplyAtOnceAndTheOperatorWhyOncePerLoad) {
  struct Case {
    const char* name;
    const char* script;  // its file under scripts/antispam/
    const char* text;    // nullptr: no file
    const char* why;
    bool why_names_the_file;  // the file tried follows the reason
  };
  const char* const kHeader = "VX_ANTISPAM_SCRIPT as = new VX_ANTISPAM_SCRIPT($_this);\n";
  const std::string broken = std::string(kHeader) +
                             "int OnStartClientConnection(int id_conn) {\n"
                             "  int x = ;\n"
                             "  return 1 - as.ConnectToDefaultMTA();\n"
                             "}\n";
  const std::string looping = std::string(kHeader) +
                              "int Deeper(int n) { return Deeper(n + 1); }\n"
                              "int depth = Deeper(1);\n"
                              "int OnStartClientConnection(int id_conn) {\n"
                              "  return 1 - as.ConnectToDefaultMTA();\n"
                              "}\n";
  for (const Case& c : {
           Case{"missing script", "antispam.vx", nullptr, "file not found: ", true},
           Case{"script that does not compile", "broken.vx", broken.c_str(),
                "line 3 \"int x = ;\": VX_Scripting::PR_expression() = empty expression", false},
           Case{"script whose top-level code fails", "looping.vx", looping.c_str(),
                "VX_Scripting::run(): too many nested calls", false},
       }) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> files;
    if (c.text != nullptr) files["scripts/antispam/" + std::string(c.script)] = c.text;
    ForegroundGateway gw(std::string("[VX_SCRIPT]\nvx_0=1|") + c.script + "\n", files);
    const std::string path = std::string("/scripts/antispam/") + c.script;
    const std::string why = "Script " + path + ": " + c.why + (c.why_names_the_file ? gw.AppDir() + path : "");

    for (int session = 0; session < 3; ++session) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(EverythingSaid(gw.Port(), 10000),
                "421 <gw.test> Service not available, closing transmission channel\r\n");
      EXPECT_LT(loopback::ElapsedMs(start), 5000);
    }
    const std::string error_line = "<Entry>-- ERROR SCRIPT: " + path + " --</Entry>";
    ASSERT_TRUE(WaitFor([&] { return Count(gw.Log(), "No script connected the MTA, close connection") == 3; }))
        << gw.Log();
    const std::string log = gw.Log();
    EXPECT_EQ(Count(log, error_line), 3u);
    // The reason is the entry right after the error line.
    const size_t next = log.find("<Entry>", log.find(error_line) + error_line.size());
    const std::string why_entry = "<Entry>" + AsXmlText(why) + "</Entry>";
    EXPECT_EQ(log.compare(next, why_entry.size(), why_entry), 0) << log.substr(next, 300);
    EXPECT_EQ(Count(gw.Stderr(), why + "\n"), 1u) << gw.Stderr();

    // A reload (taken up within two seconds) is a new load of the scripts:
    // the operator hears it again, once.
    gw.Signal(SIGHUP);
    EXPECT_TRUE(WaitFor([&] {
      EverythingSaid(gw.Port(), 10000);
      return Count(gw.Stderr(), why + "\n") >= 2;
    }));
    for (int session = 0; session < 2; ++session)
      EXPECT_EQ(EverythingSaid(gw.Port(), 10000),
                "421 <gw.test> Service not available, closing transmission channel\r\n");
    EXPECT_EQ(Count(gw.Stderr(), why + "\n"), 2u) << gw.Stderr();
  }
}

// An smtp_port1 that names no port leaves MTA 1 out: the sessions go to MTA 2,
// or hear the busy reply when no other MTA is configured, and the operator
// hears why once per load (at the start, again at a reload), not per session.
TEST_F(GatewayTest, AnMtaPortThatNamesNoPortIsToldOncePerLoadAndTheOtherMtasServe) {
  const std::string notice = "Cannot relay to 127.0.0.1 port 26o1 (smtp_port1): not a port number\n";
  const std::map<std::string, std::string> core{
      {"scripts/antispam/core.vx", gateway::ReadFile(gateway::SourceTree() + "/app/scripts/antispam/core.vx")}};
  ScratchDir messages;
  messages.Put("message", Message("past the bad port"));
  {
    Sink mta2;
    ForegroundGateway gw("smtp_server2=127.0.0.1\nsmtp_port2=" + mta2.Port() + "\n", core, "26o1");
    for (int session = 0; session < 2; ++session) {
      const auto sent = gateway::SendWithSwaks(gw.Port(), messages.Path("message"));
      EXPECT_EQ(sent.exit_code, 0) << sent.output;
    }
    EXPECT_TRUE(AtSink(mta2, 2));
    EXPECT_EQ(Count(gw.Stderr(), notice), 1u) << gw.Stderr();

    gw.Signal(SIGHUP);
    EXPECT_TRUE(WaitFor([&] { return Count(gw.Stderr(), notice) >= 2; })) << gw.Stderr();
    EXPECT_EQ(gateway::SendWithSwaks(gw.Port(), messages.Path("message")).exit_code, 0);
    EXPECT_TRUE(AtSink(mta2, 3));
    EXPECT_EQ(Count(gw.Stderr(), notice), 2u) << gw.Stderr();
    EXPECT_TRUE(Has(gw.Log(), "<Entry>Cannot relay to 127.0.0.1 port 26o1 (smtp_port1): not a port number</Entry>"));
  }
  ForegroundGateway alone("", core, "26o1");
  for (int session = 0; session < 2; ++session)
    EXPECT_EQ(EverythingSaid(alone.Port(), 10000),
              "421 <gw.test> Service not available, closing transmission channel\r\n");
  EXPECT_EQ(Count(alone.Stderr(), notice), 1u) << alone.Stderr();
}

// Without its core script (missing here) no session can go on: each client
// hears the busy reply at once rather than a bare close.
TEST_F(GatewayTest, WithoutItsCoreScriptEveryClientHearsTheBusyReply) {
  ForegroundGateway gw("[VX_SCRIPT]\nvx_0=1|core.vx\n", {});
  for (int session = 0; session < 2; ++session) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(EverythingSaid(gw.Port(), 10000),
              "421 <gw.test> Service not available, closing transmission channel\r\n");
    EXPECT_LT(loopback::ElapsedMs(start), 5000);
  }
  EXPECT_TRUE(WaitFor([&] { return Has(gw.Log(), "-- ERROR SCRIPT: /scripts/antispam/core.vx --"); })) << gw.Log();
  EXPECT_TRUE(Has(gw.Stderr(),
                  "Script /scripts/antispam/core.vx: file not found: " + gw.AppDir() + "/scripts/antispam/core.vx\n"))
      << gw.Stderr();
}

const char* const kScriptObject = "VX_ANTISPAM_SCRIPT as = new VX_ANTISPAM_SCRIPT($_this);\n";
const char* const kConnectsTheMta =
    "int OnStartClientConnection(int id_conn) { return 1 - as.ConnectToDefaultMTA(); }\n";

// The shipped core script without the "}" that closes CheckCommunity(): it
// does not build (the events after it would be taken into that function and
// mail would pass unchecked), every client hears the busy reply, and the
// reason names the line of the "{" left open.
TEST_F(GatewayTest, ACoreScriptWithABraceNeverClosedRefusesEveryClientAndNamesItsLine) {
  std::string core = gateway::ReadFile(gateway::SourceTree() + "/app/scripts/antispam/core.vx");
  const std::string opening = "void CheckCommunity() {";
  const size_t function = core.find(opening);
  ASSERT_NE(function, std::string::npos);
  const size_t closing = core.find("\n}\n", function);
  ASSERT_NE(closing, std::string::npos);
  core.erase(closing + 1, 2);
  const long line = 1 + std::count(core.begin(), core.begin() + static_cast<long>(function), '\n');
  ForegroundGateway gw("[VX_SCRIPT]\nvx_0=1|core.vx\n", {{"scripts/antispam/core.vx", core}});
  for (int session = 0; session < 2; ++session)
    EXPECT_EQ(EverythingSaid(gw.Port(), 10000),
              "421 <gw.test> Service not available, closing transmission channel\r\n");
  const std::string why = "Script /scripts/antispam/core.vx: line " + std::to_string(line) + " \"" + opening +
                          "\": VX_Scripting::PR() = \"{\" is never closed by \"}\"";
  EXPECT_TRUE(WaitFor([&] { return Has(gw.Log(), "<Entry>" + AsXmlText(why) + "</Entry>"); })) << gw.Log();
  EXPECT_TRUE(Has(gw.Log(), "-- ERROR SCRIPT: /scripts/antispam/core.vx --"));
  EXPECT_EQ(Count(gw.Stderr(), why + "\n"), 1u) << gw.Stderr();
}

// A run-time error in an event sets the script aside for the session, which
// goes on (the message is relayed); the log says at level 1 which script
// failed in which event and why, in every session, and the operator hears it
// once per load of the scripts.
TEST_F(GatewayTest, ARunTimeErrorInAnEventIsLoggedWithTheScriptTheEventAndWhy) {
  const std::string script = std::string(kScriptObject) + kConnectsTheMta +
                             "int OnMailFrom(string from) {\n"
                             "  int z = 0;\n"
                             "  int pct = 100 % z;\n"
                             "  return 0;\n"
                             "}\n";
  Sink mta;
  ForegroundGateway gw("[VX_SCRIPT]\nvx_0=1|core.vx\n", {{"scripts/antispam/core.vx", script}}, mta.Port());
  ScratchDir messages;
  messages.Put("message", Message("past a failing event"));
  for (int session = 0; session < 2; ++session) {
    const auto sent = gateway::SendWithSwaks(gw.Port(), messages.Path("message"));
    EXPECT_EQ(sent.exit_code, 0) << sent.output;
  }
  EXPECT_TRUE(AtSink(mta, 2));
  const std::string failed = "Script /scripts/antispam/core.vx: OnMailFrom failed: ";
  EXPECT_TRUE(WaitFor([&] { return Count(gw.Log(), "<Entry>" + failed) == 2; })) << gw.Log();
  const std::string log = gw.Log();
  const size_t entry = log.find("<Entry>" + failed);
  const std::string why = log.substr(entry, log.find("</Entry>", entry) - entry);
  EXPECT_TRUE(Has(why, "VX_")) << why;
  EXPECT_EQ(Count(gw.Stderr(), failed), 1u) << gw.Stderr();
}

// One whole SMTP reply (its last line has a blank after the code), or what
// came before a close or 20 s of silence.
std::string SmtpReply(CSocketComm& client) {
  std::string reply;
  char buffer[512];
  int got;
  while ((got = client.Riceve(buffer, sizeof buffer, 20000)) > 0) {
    reply.append(buffer, got);
    const size_t last = reply.rfind("\r\n", reply.size() - 3);
    const size_t start = last == std::string::npos ? 0 : last + 2;
    if (reply.size() >= 2 && reply.compare(reply.size() - 2, 2, "\r\n") == 0 && reply.size() - start > 4 &&
        reply[start + 3] == ' ')
      break;
  }
  return reply;
}

std::string Say(CSocketComm& client, const std::string& line) {
  const std::string text = line + "\r\n";
  client.Send(text.c_str(), static_cast<int>(text.size()), 5000);
  return SmtpReply(client);
}

// An event that never returns holds no stop: SIGTERM interrupts it, the
// client hears 421, nothing reaches the MTA, and the daemon exits within a
// few seconds with its stores saved.
TEST_F(GatewayTest, SigtermEndsAnEventThatNeverReturns) {
  const std::string script = std::string(kScriptObject) + kConnectsTheMta +
                             "int OnRcptTo(string to) {\n"
                             "  while (1 == 1) {}\n"
                             "  return 0;\n"
                             "}\n";
  Sink mta;
  ForegroundGateway gw("[VX_SCRIPT]\nvx_0=1|core.vx\n", {{"scripts/antispam/core.vx", script}}, mta.Port(), 3);
  CSocketComm client;
  ASSERT_TRUE(client.ConnectTo("127.0.0.1", gw.Port().c_str()));
  ASSERT_EQ(SmtpReply(client).substr(0, 4), "220 ");
  ASSERT_EQ(Say(client, "EHLO client.example").substr(0, 3), "250");
  ASSERT_EQ(Say(client, "MAIL FROM:<sender@example.org>").substr(0, 3), "250");
  const std::string rcpt = "RCPT TO:<rcpt@example.net>\r\n";
  client.Send(rcpt.c_str(), static_cast<int>(rcpt.size()), 5000);
  // The event runs; give it time to be deep in its loop.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(gw.StopWithin(10000), 0);
  EXPECT_LT(loopback::ElapsedMs(start), 10000);
  EXPECT_EQ(loopback::Drain(client, 1000), "421 Service not available, closing transmission channel\r\n");
  EXPECT_TRUE(mta.Messages().empty());
  EXPECT_TRUE(Has(gw.Log(), "<Entry>Save DB O.K</Entry>")) << gw.Log();
}

// A script that never ends where the pool is built (its top-level code or
// OnDestroyThis, run on the main thread) holds neither the listener nor a
// stop: it is stopped after timeout_client and logged as a failed event, the
// sessions go on with the other scripts, and SIGTERM ends the daemon; a
// SIGTERM while it runs ends the daemon too.
TEST_F(GatewayTest, APoolBuildScriptThatNeverEndsHoldsNeitherTheListenerNorAStop) {
  struct Case {
    const char* name;
    const char* loop_vx;  // the second script, beside a core.vx that connects the MTA
    int timeout_client;   // seconds
    bool stop_while_building;
    const char* logged;  // the failure's log text (when the daemon is not stopped first)
  };
  const Case cases[] = {
      {"looping OnDestroyThis", "int OnDestroyThis() { while (1 == 1) {} return 0; }\n", 2, false,
       "Script /scripts/antispam/loop.vx: OnDestroyThis failed: ran longer than timeout_client (2 s)"},
      {"looping top-level code", "int spin = 0;\nwhile (1 == 1) { spin = spin + 1; }\n", 2, false,
       "Script /scripts/antispam/loop.vx: top-level code ran longer than timeout_client (2 s)"},
      {"SIGTERM during a looping OnDestroyThis", "int OnDestroyThis() { while (1 == 1) {} return 0; }\n", 60, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sink mta;
    const auto start = std::chrono::steady_clock::now();
    ForegroundGateway gw("n_max_listen=2\n[FIREWALL]\ntimeout_client=" + std::to_string(c.timeout_client) +
                             "\n[VX_SCRIPT]\nvx_0=1|core.vx\nvx_1=1|loop.vx\nenable_cache_script=1\n",
                         {{"scripts/antispam/core.vx", std::string(kScriptObject) + kConnectsTheMta},
                          {"scripts/antispam/loop.vx", c.loop_vx}},
                         mta.Port(), 1, !c.stop_while_building);
    if (c.stop_while_building) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } else {
      CSocketComm client;
      ASSERT_TRUE(client.ConnectTo("127.0.0.1", gw.Port().c_str()));
      EXPECT_EQ(SmtpReply(client).substr(0, 4), "220 ");
      EXPECT_LT(loopback::ElapsedMs(start), 20000);
      EXPECT_TRUE(WaitFor([&] { return Has(gw.Log(), c.logged); }, 10000)) << gw.Log();
      EXPECT_EQ(Count(gw.Stderr(), c.logged), 1u) << gw.Stderr();
    }
    const auto stop = std::chrono::steady_clock::now();
    EXPECT_EQ(gw.StopWithin(10000), 0);
    EXPECT_LT(loopback::ElapsedMs(stop), 10000);
  }
}

// An event that runs longer than timeout_client is stopped: the client hears
// the idle time-out's 451 and the connection closes, nothing of the session
// reaches the MTA, the log names the script and the event, and the worker and
// its slot serve the next sessions; in both worker modes.
TEST_F(GatewayTest, AnEventLongerThanTheClientTimeOutEndsItsSessionAndFreesItsWorker) {
  const std::string script = std::string(kScriptObject) + kConnectsTheMta +
                             "int OnRcptTo(string to) {\n"
                             "  while (to == \"loop@example.net\") {}\n"
                             "  return 0;\n"
                             "}\n";
  for (const Mode& mode : kScriptModes) {
    SCOPED_TRACE(mode.name);
    Sink mta;
    ForegroundGateway gw(
        "n_max_listen=2\n[FIREWALL]\ntimeout_client=5\n[VX_SCRIPT]\nvx_0=1|core.vx\n" + std::string(mode.config),
        {{"scripts/antispam/core.vx", script}}, mta.Port());
    CSocketComm client;
    ASSERT_TRUE(client.ConnectTo("127.0.0.1", gw.Port().c_str()));
    ASSERT_EQ(SmtpReply(client).substr(0, 4), "220 ");
    ASSERT_EQ(Say(client, "EHLO client.example").substr(0, 3), "250");
    ASSERT_EQ(Say(client, "MAIL FROM:<sender@example.org>").substr(0, 3), "250");
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(Say(client, "RCPT TO:<loop@example.net>"), "451 Connection timeout, try later\r\n");
    EXPECT_LT(loopback::ElapsedMs(asked), 15000);
    char byte;
    EXPECT_LT(client.Riceve(&byte, 1, 5000), 0) << "the connection stays open";
    ScratchDir messages;
    messages.Put("message", Message("after an event that ran too long"));
    for (int session = 0; session < 3; ++session) {
      const auto sent = gateway::SendWithSwaks(gw.Port(), messages.Path("message"));
      EXPECT_EQ(sent.exit_code, 0) << sent.output;
    }
    EXPECT_TRUE(AtSink(mta, 3));
    EXPECT_EQ(mta.Messages().size(), 3u);
    const std::string failed =
        "Script /scripts/antispam/core.vx: OnRcptTo failed: ran longer than timeout_client (5 s)";
    EXPECT_TRUE(WaitFor([&] { return Has(gw.Log(), failed); }, 5000)) << gw.Log();
    EXPECT_EQ(Count(gw.Stderr(), failed), 1u) << gw.Stderr();
  }
}

// Pool mode after a burst has made workers beyond the pool: plain SIGHUPs
// during sessions cut none of them, and a session cut by the stop logs no
// OnDestroyThis failure.
TEST_F(GatewayTest, PlainReloadsAfterABurstCutNoPoolSession) {
  // Each worker stays busy a while after its session, so that the next
  // sessions of the burst need workers beyond the pool.
  const std::string script = std::string(kScriptObject) +
                             "int served = 0;\n"
                             "int OnStartClientConnection(int id_conn) {\n"
                             "  served = 1;\n"
                             "  return 1 - as.ConnectToDefaultMTA();\n"
                             "}\n"
                             "int OnDestroyThis() {\n"
                             "  if (served == 1) as.Sleep(1000);\n"
                             "  return 0;\n"
                             "}\n";
  Sink mta;
  ForegroundGateway gw("n_max_listen=2\n[VX_SCRIPT]\nvx_0=1|core.vx\nenable_cache_script=1\n",
                       {{"scripts/antispam/core.vx", script}}, mta.Port());
  ScratchDir messages;
  messages.Put("message", Message("burst"));
  for (int session = 0; session < 4; ++session) {
    const auto sent = gateway::SendWithSwaks(gw.Port(), messages.Path("message"));
    ASSERT_EQ(sent.exit_code, 0) << sent.output;
  }
  std::vector<std::unique_ptr<CSocketComm>> clients;
  for (int i = 0; i < 2; ++i) {
    clients.push_back(std::make_unique<CSocketComm>());
    ASSERT_TRUE(clients.back()->ConnectTo("127.0.0.1", gw.Port().c_str()));
    ASSERT_EQ(SmtpReply(*clients.back()).substr(0, 4), "220 ");
    ASSERT_EQ(Say(*clients.back(), "EHLO client.example").substr(0, 3), "250");
  }
  for (int reload = 0; reload < 3; ++reload) {
    gw.Signal(SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  for (auto& client : clients) {
    EXPECT_EQ(Say(*client, "MAIL FROM:<sender@example.org>").substr(0, 3), "250");
    EXPECT_EQ(Say(*client, "RCPT TO:<rcpt@example.net>").substr(0, 3), "250");
    EXPECT_EQ(Say(*client, "DATA").substr(0, 3), "354");
    EXPECT_EQ(Say(*client, Message("during reloads") + ".").substr(0, 3), "250");
    EXPECT_EQ(Say(*client, "QUIT").substr(0, 3), "221");
  }
  EXPECT_TRUE(AtSink(mta, 6));
  // A stop cuts a session while no OnDestroyThis runs (theirs are over).
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  CSocketComm last;
  ASSERT_TRUE(last.ConnectTo("127.0.0.1", gw.Port().c_str()));
  ASSERT_EQ(SmtpReply(last).substr(0, 4), "220 ");
  EXPECT_EQ(gw.StopWithin(10000), 0);
  EXPECT_EQ(loopback::Drain(last, 1000), "421 Service not available, closing transmission channel\r\n");
  EXPECT_FALSE(Has(gw.Log(), "OnDestroyThis failed")) << gw.Log();
}

// core.vx for the tests of overrunning set-up code: it connects the MTA and
// refuses one recipient itself.
const std::string kCoreChecks = std::string(kScriptObject) + kConnectsTheMta +
                                "int OnRcptTo(string to) {\n"
                                "  if (to == \"blocked@example.net\") {\n"
                                "    as.SendToClient(\"550 5.7.1 refused by core.vx\\r\\n\");\n"
                                "    as.DropBufferToMTA();\n"
                                "  }\n"
                                "  return 0;\n"
                                "}\n";
const char* const kLoopsAtTheTopLevel = "int spin = 0;\nwhile (1 == 1) { spin = spin + 1; }\n";
const char* const kBusyReply = "421 <gw.test> Service not available, closing transmission channel\r\n";
const char* const kServed = "220 250 250 550 250 354 250 221";

// A whole session by hand, as the codes of its replies: the greeting, EHLO,
// MAIL, a recipient core.vx refuses, one it takes, DATA, the message, QUIT.
std::string SessionReplies(const std::string& port, const std::string& subject) {
  CSocketComm client;
  if (!client.ConnectTo("127.0.0.1", port.c_str())) return "no connection";
  std::string codes = SmtpReply(client).substr(0, 3);
  for (const std::string& line :
       {std::string("EHLO client.example"), std::string("MAIL FROM:<sender@example.org>"),
        std::string("RCPT TO:<blocked@example.net>"), std::string("RCPT TO:<rcpt@example.net>"), std::string("DATA"),
        Message(subject) + ".", std::string("QUIT")})
    codes += " " + Say(client, line).substr(0, 3);
  return codes;
}

// A pooled OnDestroyThis that never returns costs its time limit once per
// load of the scripts, not once per pooled worker and per session: the pool
// of 20 is built without it after its first overrun, every later session is
// served at once, the operator hears it once with what the gateway now does,
// SIGTERM ends the daemon during the build and after it, and a reload with
// the script mended fires the event again.
TEST_F(GatewayTest, AnOnDestroyThisThatNeverReturnsCostsItsTimeLimitOncePerLoad) {
  const std::string looping = kCoreChecks + "int OnDestroyThis() { while (1 == 1) {} return 0; }\n";
  const std::string config =
      "n_max_listen=20\n[FIREWALL]\ntimeout_client=5\n[VX_SCRIPT]\nvx_0=1|core.vx\nenable_cache_script=1\n";
  const std::map<std::string, std::string> files{{"scripts/antispam/core.vx", looping}};
  {
    SCOPED_TRACE("SIGTERM while the first pooled OnDestroyThis overruns");
    ForegroundGateway gw(config, files, "", 1, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const auto stop = std::chrono::steady_clock::now();
    EXPECT_EQ(gw.StopWithin(10000), 0);
    EXPECT_LT(loopback::ElapsedMs(stop), 10000);
  }
  Sink mta;
  const auto start = std::chrono::steady_clock::now();
  ForegroundGateway gw(config, files, mta.Port(), 1, false);
  ASSERT_TRUE(WaitFor([&] { return gateway::Listening(gw.Port()); }, 30000)) << "no listener after 30 s";
  EXPECT_EQ(SessionReplies(gw.Port(), "first"), kServed);
  EXPECT_LT(loopback::ElapsedMs(start), 15000);
  for (int session = 0; session < 20; ++session) {
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(SessionReplies(gw.Port(), "next"), kServed) << session;
    EXPECT_LT(loopback::ElapsedMs(begun), 2000) << session;
  }
  EXPECT_TRUE(AtSink(mta, 21));
  const std::string failed =
      "Script /scripts/antispam/core.vx: OnDestroyThis failed: ran longer than timeout_client (5 s); no longer fired "
      "until the scripts are loaded again (the scripts are still reset for every session)";
  EXPECT_TRUE(WaitFor([&] { return Has(gw.Log(), "<Entry>" + AsXmlText(failed) + "</Entry>"); })) << gw.Log();
  EXPECT_EQ(Count(gw.Log(), "OnDestroyThis failed"), 1u) << gw.Log();
  EXPECT_EQ(Count(gw.Stderr(), failed + "\n"), 1u) << gw.Stderr();

  ScratchDir edit;
  edit.Put("core.vx", kCoreChecks + "int OnDestroyThis() { as.WriteLog(1, \"clean-up ran\", 0); return 0; }\n");
  ASSERT_EQ(std::rename(edit.Path("core.vx").c_str(), (gw.AppDir() + "/scripts/antispam/core.vx").c_str()), 0);
  gw.Signal(SIGHUP);
  EXPECT_TRUE(WaitFor(
      [&] {
        EXPECT_EQ(SessionReplies(gw.Port(), "after the reload"), kServed);
        return Has(gw.Log(), "<Entry>clean-up ran</Entry>");
      },
      15000))
      << gw.Log();
  const auto stop = std::chrono::steady_clock::now();
  EXPECT_EQ(gw.StopWithin(10000), 0);
  EXPECT_LT(loopback::ElapsedMs(stop), 10000);
}

// A second script whose top-level code never returns is set aside for the
// load at its first overrun, in both worker modes: it is not compiled again
// for the next sessions nor for the other pooled workers, so they are served
// at once with core.vx's checks; the operator hears it once with what the
// gateway now does; a reload with the script mended brings its events back.
TEST_F(GatewayTest, ASecondScriptWhoseTopLevelNeverReturnsIsSetAsideUntilTheNextLoad) {
  const std::string marks = std::string(kScriptObject) +
                            "int OnDoneAntispamFilter() { as.WriteHeaderMessage(\"X-Second: checked\"); return 0; }\n";
  const std::string why =
      "Script /scripts/antispam/second.vx: top-level code ran longer than timeout_client (5 s); set aside until the "
      "scripts are loaded again: the sessions go on without it";
  for (const Mode& mode : kScriptModes) {
    SCOPED_TRACE(mode.name);
    Sink mta;
    ForegroundGateway gw(
        "n_max_listen=2\n[FIREWALL]\ntimeout_client=5\n[VX_SCRIPT]\nvx_0=1|core.vx\nvx_1=1|second.vx\n" +
            std::string(mode.config),
        {{"scripts/antispam/core.vx", kCoreChecks}, {"scripts/antispam/second.vx", marks + kLoopsAtTheTopLevel}},
        mta.Port(), 1, false);
    ASSERT_TRUE(WaitFor([&] { return gateway::Listening(gw.Port()); }, 30000)) << "no listener after 30 s";
    EXPECT_EQ(SessionReplies(gw.Port(), "first"), kServed);
    for (int session = 0; session < 10; ++session) {
      const auto begun = std::chrono::steady_clock::now();
      EXPECT_EQ(SessionReplies(gw.Port(), "next"), kServed) << session;
      EXPECT_LT(loopback::ElapsedMs(begun), 2000) << session;
    }
    ASSERT_TRUE(AtSink(mta, 11));
    for (const std::string& message : mta.Messages()) EXPECT_FALSE(Has(message, "X-Second")) << message;
    EXPECT_TRUE(WaitFor([&] { return Count(gw.Log(), "-- ERROR SCRIPT: /scripts/antispam/second.vx --") == 11; }))
        << gw.Log();
    EXPECT_EQ(Count(gw.Log(), "<Entry>" + AsXmlText(why) + "</Entry>"), 1u) << gw.Log();
    EXPECT_EQ(Count(gw.Stderr(), why + "\n"), 1u) << gw.Stderr();

    ScratchDir edit;
    edit.Put("second.vx", marks);
    ASSERT_EQ(std::rename(edit.Path("second.vx").c_str(), (gw.AppDir() + "/scripts/antispam/second.vx").c_str()), 0);
    gw.Signal(SIGHUP);
    EXPECT_TRUE(WaitFor(
        [&] {
          EXPECT_EQ(SessionReplies(gw.Port(), "after the reload"), kServed);
          const std::vector<std::string> messages = mta.Messages();
          return std::any_of(messages.begin(), messages.end(),
                             [](const std::string& message) { return Has(message, "X-Second: checked"); });
        },
        15000));
    EXPECT_EQ(gw.StopWithin(10000), 0);
  }
}

// A core.vx whose top-level code never returns is set aside for the load at
// its first overrun: in both worker modes every later client hears the busy
// reply at once, and the operator hears why once.
TEST_F(GatewayTest, ACoreScriptWhoseTopLevelNeverReturnsGivesTheBusyReplyAtOnce) {
  const std::string why =
      "Script /scripts/antispam/core.vx: top-level code ran longer than timeout_client (5 s); set aside until the "
      "scripts are loaded again: every client hears the busy reply";
  for (const Mode& mode : kScriptModes) {
    SCOPED_TRACE(mode.name);
    ForegroundGateway gw(
        "n_max_listen=2\n[FIREWALL]\ntimeout_client=5\n[VX_SCRIPT]\nvx_0=1|core.vx\n" + std::string(mode.config),
        {{"scripts/antispam/core.vx", kCoreChecks + kLoopsAtTheTopLevel}}, "", 1, false);
    ASSERT_TRUE(WaitFor([&] { return gateway::Listening(gw.Port()); }, 30000)) << "no listener after 30 s";
    EXPECT_EQ(EverythingSaid(gw.Port(), 20000), kBusyReply);
    for (int session = 0; session < 5; ++session) {
      const auto begun = std::chrono::steady_clock::now();
      EXPECT_EQ(EverythingSaid(gw.Port(), 5000), kBusyReply) << session;
      EXPECT_LT(loopback::ElapsedMs(begun), 2000) << session;
    }
    EXPECT_TRUE(WaitFor([&] { return Has(gw.Log(), "<Entry>" + AsXmlText(why) + "</Entry>"); })) << gw.Log();
    EXPECT_EQ(Count(gw.Log(), "<Entry>" + AsXmlText(why) + "</Entry>"), 1u) << gw.Log();
    EXPECT_EQ(Count(gw.Stderr(), why + "\n"), 1u) << gw.Stderr();
    EXPECT_EQ(gw.StopWithin(10000), 0);
  }
}

// A rules store of `count` rules, each `expression` on the raw message, as
// the file "db/rules.db" holds it.
std::string RulesFile(int count, const char* expression) {
  ScratchDir dir;
  mkdir(dir.Path("db").c_str(), 0755);
  SetAppPath(dir.Root().c_str());
  CRules rules;
  if (!rules.Open("db/rules.db")) return "";
  for (int i = 0; i < count; ++i) rules.AddRule(("rule" + std::to_string(i)).c_str(), expression, 3, 1.0f, 0);
  return rules.Save() ? dir.Get("db/rules.db") : "";
}

// A scan of many slow rules (each one runs up to the match limit) sees the
// stop between rules: SIGTERM ends the daemon in seconds, not at the end of
// the scan half a minute later, and nothing of the held message is relayed.
TEST_F(GatewayTest, SigtermEndsAScanOfTenThousandSlowRules) {
  const std::string rules = RulesFile(10000, "(a+)+$");
  ASSERT_FALSE(rules.empty());
  const std::string script = std::string(kScriptObject) + kConnectsTheMta +
                             "int OnEmailMessagesToAnalyzer() {\n"
                             "  as.RegularExpressionCheck();\n"
                             "  return 0;\n"
                             "}\n";
  Sink mta;
  ForegroundGateway gw("[VX_SCRIPT]\nvx_0=1|core.vx\n", {{"scripts/antispam/core.vx", script}, {"db/rules.db", rules}},
                       mta.Port());
  CSocketComm client;
  ASSERT_TRUE(client.ConnectTo("127.0.0.1", gw.Port().c_str()));
  ASSERT_EQ(SmtpReply(client).substr(0, 4), "220 ");
  ASSERT_EQ(Say(client, "EHLO client.example").substr(0, 3), "250");
  ASSERT_EQ(Say(client, "MAIL FROM:<sender@example.org>").substr(0, 3), "250");
  ASSERT_EQ(Say(client, "RCPT TO:<rcpt@example.net>").substr(0, 3), "250");
  ASSERT_EQ(Say(client, "DATA").substr(0, 3), "354");
  std::string message = "Subject: many a\r\n\r\n";
  while (message.size() < 30000) message += std::string(76, 'a') + "\r\n";
  message += ".\r\n";
  client.Send(message.c_str(), static_cast<int>(message.size()), 5000);
  // The scan runs; give it time to be well into the rules.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(gw.StopWithin(10000), 0);
  EXPECT_LT(loopback::ElapsedMs(start), 10000);
  EXPECT_EQ(loopback::Drain(client, 1000), "421 Service not available, closing transmission channel\r\n");
  EXPECT_TRUE(mta.Messages().empty());
}

// A phishing database whose counts name rules it does not hold: each gap is
// named on standard error and in the log, an ordinary message passes
// unmarked (an absent rule read as an empty pattern marked every message),
// and a message that the rules it holds describe is still marked.
TEST_F(GatewayTest, PhishingCountsThatNameAbsentRulesAreToldAndMarkNoOrdinaryMessage) {
  const std::string database =
      "[DOMAIN]\r\nD0=bank.example\r\ncount=1\r\n"
      "[VERIFY_TXT]\r\ncount=2\r\nR0=From:[^\\r\\n]*@#D#\r\nR0n=1\r\nR0e=i\r\n"
      "[VERIFY_HTML]\r\ncount=1\r\nR0=<a href=\"([^\"]+)\">[^<]*#D#\r\nR0c=1\r\nR0n=1\r\n"
      "[FAKE_HTML]\r\ncount=1\r\nR0=^http://(?!www\\.#D#)\r\nR0n=1\r\n"
      "[FAKE_TXT]\r\ncount=3\r\nR0=login-#D#-now\r\nR0n=1\r\nR0e=i\r\n";
  const std::string script =
      std::string(kScriptObject) + kConnectsTheMta +
      "int OnDoneAntispamFilter() {\n"
      "  if (as.IsPhishing() == 1) as.WriteHeaderMessage(\"X-Phishing: \" + as.GetFakePhishingDomain());\n"
      "  return 0;\n"
      "}\n";
  Sink mta;
  ForegroundGateway gw("[VX_SCRIPT]\nvx_0=1|core.vx\n",
                       {{"scripts/antispam/core.vx", script}, {"db/phishing.db", database}}, mta.Port());
  ScratchDir messages;
  messages.Put("ordinary", Message("ordinary"));
  messages.Put("phish",
               "From: Bank <support@bank.example>\r\nTo: rcpt@example.net\r\nSubject: phish\r\n\r\n"
               "go to login-bank.example-now\r\n");
  for (const char* name : {"ordinary", "phish"}) {
    const auto sent = gateway::SendWithSwaks(gw.Port(), messages.Path(name));
    EXPECT_EQ(sent.exit_code, 0) << sent.output;
  }
  ASSERT_TRUE(AtSink(mta, 2));
  for (const std::string& message : mta.Messages()) {
    EXPECT_EQ(Has(message, "X-Phishing: bank.example"), Has(message, "Subject: phish")) << message;
  }
  const std::string file = "Phishing database " + gw.AppDir() + "/db/phishing.db: ";
  for (const std::string gap : {"[VERIFY_TXT] count=2 names 1 entry that is not there (R1): it is skipped",
                                "[FAKE_TXT] count=3 names 2 entries that are not there (R1, R2): they are skipped"}) {
    EXPECT_TRUE(Has(gw.Stderr(), file + gap + "\n")) << gw.Stderr();
    EXPECT_TRUE(WaitFor([&] { return Has(gw.Log(), "<Entry>" + file + gap + "</Entry>"); })) << gw.Log();
  }
}

// The files of a quarantine folder.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A script that puts every message in the quarantine "to be learned" and
// logs what it was told at level 0.
const std::string kLearnsEveryMessage =
    std::string(kScriptObject) + kConnectsTheMta +
    "int OnDoneAntispamFilter() {\n"
    "  int kept = as.AddToBayesianQuarantine(\"s@example.org\", \"r@example.net\", 4);\n"
    "  as.WriteLog(0, \"quarantine kept: \" + as.IntToChar(kept), 0);\n"
    "  return 0;\n"
    "}\n";

// A quarantine folder replaced by a file while the daemon runs: the script
// hears 0 for every message it puts there, the operator hears the folder and
// the reason once (at level 0 and on standard error) however many follow
// within the minute, and the mail still passes. Once the folder is back the
// messages are kept again, and no temporary file is left behind.
TEST_F(GatewayTest, AQuarantineFolderThatCannotBeWrittenIsToldAndTheScriptHearsZero) {
  Sink mta;
  ForegroundGateway gw("[VX_SCRIPT]\nvx_0=1|core.vx\n", {{"scripts/antispam/core.vx", kLearnsEveryMessage}}, mta.Port(),
                       0);
  const std::string folder = gw.AppDir() + "/quarantine/learn";
  ASSERT_TRUE(WaitFor([&] { return rmdir(folder.c_str()) == 0; }));
  ASSERT_TRUE(std::ofstream(folder).good());
  ScratchDir messages;
  messages.Put("message", Message("no folder"));
  for (int session = 0; session < 2; ++session) {
    const auto sent = gateway::SendWithSwaks(gw.Port(), messages.Path("message"));
    EXPECT_EQ(sent.exit_code, 0) << sent.output;
  }
  EXPECT_TRUE(AtSink(mta, 2));
  EXPECT_TRUE(WaitFor([&] { return Count(gw.Log(), "<Entry>quarantine kept: 0</Entry>") == 2; })) << gw.Log();
  const std::string notice = "quarantine folder " + folder +
                             "/ cannot be written (Not a directory): messages put in quarantine there are not kept";
  EXPECT_TRUE(WaitFor([&] { return Has(gw.Log(), "<Entry>" + notice + "</Entry>"); })) << gw.Log();
  EXPECT_EQ(Count(gw.Log(), notice), 1u);
  EXPECT_EQ(Count(gw.Stderr(), notice + "\n"), 1u) << gw.Stderr();

  ASSERT_EQ(unlink(folder.c_str()), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0750), 0);
  const auto sent = gateway::SendWithSwaks(gw.Port(), messages.Path("message"));
  EXPECT_EQ(sent.exit_code, 0) << sent.output;
  EXPECT_TRUE(WaitFor([&] { return Has(gw.Log(), "<Entry>quarantine kept: 1</Entry>"); })) << gw.Log();
  const std::vector<std::string> kept = FilesIn(folder);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].size(), 32u + 4u) << kept[0];  // <digest>.eml, no temporary file
}

// A disk that fills while a long message is being kept: the part held for
// the analysis is written (the script hears 1), the rest does not fit, and
// the operator is told; neither the message nor a part of it is left in the
// folder, and the message still reaches the MTA.
TEST_F(GatewayTest, ADiskThatFillsWhileAMessageIsKeptLeavesNoCutMessage) {
  Sink mta;
  ForegroundGateway gw("[VX_SCRIPT]\nvx_0=1|core.vx\n", {{"scripts/antispam/core.vx", kLearnsEveryMessage}}, mta.Port(),
                       0);
  const std::string folder = gw.AppDir() + "/quarantine/learn";
  SmallDisk disk(folder);
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  // Room for the held part, not for the whole message.
  ASSERT_EQ(gateway::RunCommand("dd if=/dev/zero of=" + folder + "/filler bs=64k count=31").exit_code, 0);
  ScratchDir messages;
  messages.Put("message", Message("long") + std::string(100000, 'y') + "\r\n");
  const auto sent = gateway::SendWithSwaks(gw.Port(), messages.Path("message"));
  EXPECT_EQ(sent.exit_code, 0) << sent.output;
  EXPECT_TRUE(AtSink(mta, 1));
  const std::string notice = "quarantine folder " + folder +
                             "/ cannot be written (No space left on device): messages put in quarantine there are "
                             "not kept";
  EXPECT_TRUE(WaitFor([&] { return Has(gw.Stderr(), notice + "\n"); })) << gw.Stderr();
  EXPECT_TRUE(WaitFor([&] { return Has(gw.Log(), "<Entry>quarantine kept: 1</Entry>"); })) << gw.Log();
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"filler"});
}

// A message of about 100 KB whose lines start with dots, put in quarantine
// as spam and marked in the analysis: the file holds the message exactly as
// the client meant it (no dot-stuffing, no end line, all of it, unmarked),
// whether the message then goes on to the MTA or is dropped.
TEST_F(GatewayTest, AQuarantinedMessageIsKeptWholeAsTheClientSentIt) {
  const std::string script = std::string(kScriptObject) + kConnectsTheMta +
                             "int OnDoneAntispamFilter() {\n"
                             "  as.WriteHeaderMessage(\"X-Marked: yes\");\n"
                             "  as.AddToBayesianQuarantine(\"s@example.org\", \"r@example.net\", 1);\n"
                             "  if (as.REeq(as.GetEmailSubject(), \"dropped\", 0) == 1) as.DropBufferToMTA();\n"
                             "  return 0;\n"
                             "}\n";
  Sink mta;
  ForegroundGateway gw("[VX_SCRIPT]\nvx_0=1|core.vx\n", {{"scripts/antispam/core.vx", script}}, mta.Port(), 0);
  const std::string folder = gw.AppDir() + "/quarantine/spam";
  ScratchDir messages;
  for (const char* subject : {"passed on", "dropped"}) {
    SCOPED_TRACE(subject);
    std::string message =
        "From: Sender <sender@example.org>\r\nTo: rcpt@example.net\r\nSubject: " + std::string(subject) +
        "\r\nMIME-Version: 1.0\r\n\r\n";
    for (int line = 0; message.size() < 100000; ++line) {
      if (line % 40 == 0) message += ".hidden\r\n..two dots\r\n.\r\n";
      message += std::string(76, static_cast<char>('A' + line % 26)) + "\r\n";
    }
    message += "last line, no line end";
    messages.Put("message", message);
    const std::vector<std::string> before = FilesIn(folder);
    const auto sent = gateway::SendWithSwaks(gw.Port(), messages.Path("message"));
    if (std::string(subject) == "passed on") {
      EXPECT_EQ(sent.exit_code, 0) << sent.output;
    }
    std::vector<std::string> kept;
    EXPECT_TRUE(WaitFor([&] {
      kept = FilesIn(folder);
      return kept.size() == before.size() + 1;
    }));
    for (const std::string& name : kept) {
      if (std::find(before.begin(), before.end(), name) != before.end()) continue;
      // swaks ends the last line with CR LF before the end line.
      EXPECT_EQ(gateway::ReadFile(folder + "/" + name), message + "\r\n");
    }
  }
  EXPECT_TRUE(AtSink(mta, 1));
}

// The database client library in the gateway's application directory.
std::map<std::string, std::string> WithClientLibrary(const std::string& script) {
  return {{"scripts/antispam/core.vx", script}, {"libdll/libmysql.so", gateway::ReadFile(InstalledClientLibrary())}};
}

// A database that accepts and never answers holds neither the session nor
// the stop: the script's Connect gives up after its time-out, the client
// hears its MAIL reply, and SIGTERM while such a Connect waits ends the
// daemon within 10 s.
TEST_F(GatewayTest, ADatabaseThatNeverAnswersHoldsNeitherTheSessionNorTheStop) {
  if (InstalledClientLibrary().empty()) GTEST_SKIP() << "no database client library installed";
  SilentServer db;
  ASSERT_NE(db.Port(), 0);
  const std::string script = "#import(class, VX_MySqlConn)\n" + std::string(kScriptObject) + kConnectsTheMta +
                             "int Ask() {\n"
                             "  VX_MySqlConn c = new VX_MySqlConn();\n"
                             "  int up = c.Connect(\"127.0.0.1\", \"u\", \"p\", \"d\", " +
                             std::to_string(db.Port()) +
                             ");\n"
                             "  as.WriteLog(1, \"database: \" + as.IntToChar(up) + \" \" + c.GetError(), 0);\n"
                             "  delete c;\n"
                             "  return up;\n"
                             "}\n"
                             "int OnMailFrom(string from) { Ask(); return 0; }\n"
                             "int OnRcptTo(string to) { Ask(); return 0; }\n";
  Sink mta;
  ForegroundGateway gw("[VX_SCRIPT]\nvx_0=1|core.vx\n", WithClientLibrary(script), mta.Port());
  CSocketComm client;
  ASSERT_TRUE(client.ConnectTo("127.0.0.1", gw.Port().c_str()));
  ASSERT_EQ(SmtpReply(client).substr(0, 4), "220 ");
  ASSERT_EQ(Say(client, "EHLO client.example").substr(0, 3), "250");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Say(client, "MAIL FROM:<sender@example.org>").substr(0, 3), "250");
  const long mail_ms = loopback::ElapsedMs(start);
  EXPECT_GE(mail_ms, 4000);  // the script did wait for the database
  EXPECT_LT(mail_ms, 15000);
  const std::string rcpt = "RCPT TO:<rcpt@example.net>\r\n";
  client.Send(rcpt.c_str(), static_cast<int>(rcpt.size()), 5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // into the event's Connect
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(gw.StopWithin(10000), 0);
  const long stop_ms = loopback::ElapsedMs(start);
  EXPECT_LT(stop_ms, 10000);
  std::printf("MAIL reply after %ld ms, stop after %ld ms\n", mail_ms, stop_ms);
  EXPECT_TRUE(Has(gw.Log(), "<Entry>database: 0 Lost connection")) << gw.Log();
}

// A connection shared through a persistent object outlives a restart of the
// database: the statement that finds it lost leaves State() at 0, the script
// connects again, and a listed sender is refused before and after.
TEST_F(GatewayTest, AListedSenderIsRefusedAgainAfterTheDatabaseRestarts) {
  if (!MariaDbServer::Installed() || InstalledClientLibrary().empty())
    GTEST_SKIP() << "mariadbd or its client library not installed";
  MariaDbServer db;
  ASSERT_EQ(db.Error(), "");
  ASSERT_EQ(db.Client("CREATE TABLE refused (sender VARCHAR(200)); INSERT INTO refused VALUES ('spam@listed.example')",
                      MariaDbServer::kDatabase),
            0)
      << db.ClientOutput();
  const std::string connect = std::string("db.Connect(\"127.0.0.1\", \"") + MariaDbServer::kUser +
                              "\", \"s3cret'pw\", \"" + MariaDbServer::kDatabase + "\", " + std::to_string(db.Port()) +
                              ");\n";
  const std::string script =
      "#import(class, VX_MySqlConn)\n"
      "#import(class, VX_MySqlRecordSet)\n"
      "#import(class, VX_Buffer)\n" +
      std::string(kScriptObject) + kConnectsTheMta +
      "int OnMailFrom(string from) {\n"
      "  VX_MySqlConn db;\n"
      "  db = as.CreatePersistentOBJ(\"senders\", \"VX_MySqlConn\");\n"
      "  if (db.State() == 0) " +
      connect +
      "  int n = as.StrLen(from);\n"
      "  VX_Buffer quoted = new VX_Buffer();\n"
      "  quoted.Allocate(2 * n + 1);\n"
      "  db.Escape_String(quoted.GetPointer(), from, n);\n"
      "  string sql = \"SELECT sender FROM refused WHERE sender = '\" + quoted.ToString() + \"'\";\n"
      "  delete quoted;\n"
      "  VX_MySqlRecordSet r = new VX_MySqlRecordSet();\n"
      "  int held = r.Open(sql, db);\n"
      "  if (held == 0 && db.State() == 0) {\n"
      "    " +
      connect +
      "    held = r.Open(sql, db);\n"
      "  }\n"
      "  int rows = 0;\n"
      "  if (held == 1) rows = r.RecordCount();\n"
      "  delete r;\n"
      "  if (rows > 0) {\n"
      "    as.SendToClient(\"550 5.7.1 sender refused\\r\\n\");\n"
      "    as.DropBufferToMTA();\n"
      "  }\n"
      "  return 0;\n"
      "}\n";
  Sink mta;
  ForegroundGateway gw("[VX_SCRIPT]\nvx_0=1|core.vx\n", WithClientLibrary(script), mta.Port());
  const auto replies_to_senders = [&] {
    CSocketComm client;
    if (!client.ConnectTo("127.0.0.1", gw.Port().c_str())) return std::string("no connection");
    std::string replies = SmtpReply(client).substr(0, 3);
    Say(client, "EHLO client.example");
    replies += " " + Say(client, "MAIL FROM:<spam@listed.example>").substr(0, 3);
    Say(client, "RSET");
    replies += " " + Say(client, "MAIL FROM:<friend@example.org>").substr(0, 3);
    Say(client, "QUIT");
    return replies;
  };
  EXPECT_EQ(replies_to_senders(), "220 550 250");
  ASSERT_TRUE(db.Restart());
  EXPECT_EQ(replies_to_senders(), "220 550 250");
  EXPECT_EQ(replies_to_senders(), "220 550 250");
}

// A client library that cannot be loaded: every script connection that
// tries says why at level 1, with the loader's reason; the operator hears it
// on standard error once per load of the scripts.
TEST_F(GatewayTest, AClientLibraryThatCannotBeLoadedIsToldWithTheLoadersReasonOncePerLoad) {
  const std::string script = "#import(class, VX_MySqlConn)\n" + std::string(kScriptObject) + kConnectsTheMta +
                             "int OnMailFrom(string from) {\n"
                             "  VX_MySqlConn c = new VX_MySqlConn();\n"
                             "  delete c;\n"
                             "  return 0;\n"
                             "}\n";
  Sink mta;
  ForegroundGateway gw("[VX_SCRIPT]\nvx_0=1|core.vx\n",
                       {{"scripts/antispam/core.vx", script}, {"libdll/libmysql.so", "not a library"}}, mta.Port());
  const std::string why = "MySQL client library not loaded: " + gw.AppDir() + "//libdll/libmysql.so: ";
  ScratchDir messages;
  messages.Put("message", Message("without the database"));
  for (int session = 0; session < 2; ++session)
    EXPECT_EQ(gateway::SendWithSwaks(gw.Port(), messages.Path("message")).exit_code, 0);
  EXPECT_TRUE(WaitFor([&] { return Count(gw.Log(), "<Entry>" + why) == 2; })) << gw.Log();
  EXPECT_TRUE(Has(gw.Log(), "<Entry>" + why + "file too short</Entry>")) << gw.Log();
  EXPECT_EQ(Count(gw.Stderr(), why + "file too short\n"), 1u) << gw.Stderr();

  gw.Signal(SIGHUP);
  EXPECT_TRUE(WaitFor([&] {
    gateway::SendWithSwaks(gw.Port(), messages.Path("message"));
    return Count(gw.Stderr(), why) >= 2;
  })) << gw.Stderr();
  EXPECT_EQ(gateway::SendWithSwaks(gw.Port(), messages.Path("message")).exit_code, 0);
  EXPECT_EQ(Count(gw.Stderr(), why), 2u) << gw.Stderr();
}

// A stop asks every worker's script to stop before it waits for any worker:
// a session whose database call ends first starts no new one while an
// earlier worker is waited for, so SIGTERM waits for one time-out, not for
// one per session.
TEST_F(GatewayTest, SigtermWaitsForOneDatabaseTimeOutWhateverTheSessions) {
  if (InstalledClientLibrary().empty()) GTEST_SKIP() << "no database client library installed";
  SilentServer db;
  ASSERT_NE(db.Port(), 0);
  const std::string script = "#import(class, VX_MySqlConn)\n" + std::string(kScriptObject) + kConnectsTheMta +
                             "int OnMailFrom(string from) {\n"
                             "  int i = 0;\n"
                             "  while (i < 4) {\n"
                             "    VX_MySqlConn c = new VX_MySqlConn();\n"
                             "    c.Connect(\"127.0.0.1\", \"u\", \"p\", \"d\", " +
                             std::to_string(db.Port()) +
                             ");\n"
                             "    delete c;\n"
                             "    i = i + 1;\n"
                             "  }\n"
                             "  return 0;\n"
                             "}\n";
  Sink mta;
  ForegroundGateway gw("[VX_SCRIPT]\nvx_0=1|core.vx\n", WithClientLibrary(script), mta.Port());
  // The first worker's call ends last: the second worker's calls end while
  // the stop waits for the first.
  CSocketComm first, second;
  for (CSocketComm* client : {&first, &second}) {
    ASSERT_TRUE(client->ConnectTo("127.0.0.1", gw.Port().c_str()));
    ASSERT_EQ(SmtpReply(*client).substr(0, 4), "220 ");
    ASSERT_EQ(Say(*client, "EHLO client.example").substr(0, 3), "250");
  }
  const std::string mail = "MAIL FROM:<sender@example.org>\r\n";
  second.Send(mail.c_str(), static_cast<int>(mail.size()), 5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  first.Send(mail.c_str(), static_cast<int>(mail.size()), 5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(gw.StopWithin(20000), 0);
  const long stop_ms = loopback::ElapsedMs(start);
  // One connect time-out (5 s) and the final save; one per session would be 8.5 s.
  EXPECT_LT(stop_ms, 6500);
  std::printf("stop after %ld ms\n", stop_ms);
}

}  // namespace
