// The README's run command: it builds, lays out the application directory,
// writes the configuration and runs the gateway in front of its own sink.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/base/text_count.h"
#include "tests/core/gateway.h"
#include "tests/core/own_ports.h"

namespace {

const char kConf[] = "brevant_antispam.conf";

std::string UserPath() { return getenv("PATH") != nullptr ? getenv("PATH") : ""; }

// The run command on the application directory home; mta empty for the
// command's own sink.
std::vector<std::string> RunGateway(const ScratchDir& home, const std::string& listen_port,
                                    const std::string& sink_port, const std::string& mta = "",
                                    const std::string& path = UserPath()) {
  std::vector<std::string> command{"env",
                                   "PATH=" + path,
                                   "BREVANT_HOME=" + home.Root(),
                                   "BREVANT_LISTEN=127.0.0.1:" + listen_port,
                                   "BREVANT_SINK_PORT=" + sink_port,
                                   std::string("BREVANT_BUILD_DIR=") + BREVANT_BUILD_DIR,
                                   gateway::SourceTree() + "/tools/run-gateway"};
  if (!mta.empty()) command.push_back(mta);
  return command;
}

// A configuration in home for the command to keep. One it writes itself
// (where there is none) leaves the web and administration listeners on the
// daemon's defaults, which every daemon started meanwhile races for: here
// the gateway listens on ports.smtp and the other two on ports of their own.
// LF line ends, as the command writes them.
void LayOutConfiguration(const ScratchDir& home, const OwnPorts& ports) {
  home.Put(kConf, "[CONFIG]\napp_path=" + home.Root() + "\n" + ports.Lines());
}

// The same, its output kept in the file output (the scratch paths need no
// quoting).
std::vector<std::string> Logged(const std::vector<std::string>& command, const std::string& output) {
  std::vector<std::string> logged{"sh", "-c", "exec \"$@\" >" + output + " 2>&1", "sh"};
  logged.insert(logged.end(), command.begin(), command.end());
  return logged;
}

std::string ShellLine(const std::vector<std::string>& command) {
  std::string line;
  for (const std::string& word : command) line += (line.empty() ? "" : " ") + word;
  return line;
}

void RelaysToItsOwnSink(const std::string& path) {
  ScratchDir home;
  loopback::ReservedPort listen(true);
  loopback::ReservedPort sink(true);
  gateway::Process command(RunGateway(home, listen.Port(), sink.Port(), "", path));
  ASSERT_TRUE(command.Running());
  // The first run may have to build the daemon.
  ASSERT_TRUE(WaitFor([&] { return gateway::Listening(listen.Port()); }, 240000));

  for (const char* folder : {"scripts/antispam/core.vx", "quarantine/neutral", "quarantine/spam", "quarantine/ham",
                             "quarantine/learn", "logs", "db", "brevant_antispam.conf"}) {
    EXPECT_TRUE(home.Exists(folder)) << folder;
  }
  EXPECT_TRUE(home.Exists("scripts/cron/brevant.crontab"));
  // The local domains' template: its two sections, no entry.
  EXPECT_EQ(home.Get("db/local_domain_add_config.vxtemplate"), "[ADD_VARIABLES]\n[ADD_DBRAM]\n");
  EXPECT_NE(home.Get("brevant_antispam.conf").find("\nmyname="), std::string::npos);
  EXPECT_EQ(home.Get("brevant_antispam.conf").find("\nmyname=\n"), std::string::npos);
  home.Put("message", "Subject: through the run command\r\n\r\nhello\r\n");
  const auto sent = gateway::SendWithSwaks(listen.Port(), home.Path("message"));
  ASSERT_EQ(sent.exit_code, 0) << sent.output;
  EXPECT_TRUE(WaitFor([&] {
    return gateway::RunCommand("grep -rl 'Subject: through the run command' " + home.Path("sink")).exit_code == 0;
  }));
  command.Stop();
  // The command's stop ends the daemon too: the port is free again.
  EXPECT_TRUE(WaitFor([&] { return !gateway::Listening(listen.Port()); }));
}

// Also with a user's PATH, which lacks the sbin folders the sink lives in.
TEST(RunCommand, GatewayRelaysToItsOwnSink) {
  if (geteuid() != 0) GTEST_SKIP() << "the daemon starts only as root";
  for (const std::string& path : {UserPath(), std::string("/usr/local/bin:/usr/bin:/bin")}) {
    SCOPED_TRACE("PATH=" + path);
    RelaysToItsOwnSink(path);
  }
}

// A port held by another program ends the command with an error instead of
// a gateway without an MTA or a gateway that cannot listen: the sink's port
// held with SO_REUSEPORT (which smtp-sink would share), or the gateway's.
TEST(RunCommand, PortsHeldByAnotherProgramAreAnError) {
  if (geteuid() != 0) GTEST_SKIP() << "the daemon starts only as root";
  struct Case {
    const char* held;
    bool reuse_port;
    bool with_sink;
    const char* said;
  };
  for (const Case& c :
       {Case{"sink", false, true, "is already held by another process: stop it"},
        Case{"sink", true, true, "is already held by another process: stop it"},
        Case{"gateway", false, false, "is already held by another process: the gateway could not listen"}}) {
    SCOPED_TRACE(std::string(c.held) + (c.reuse_port ? " shared" : ""));
    ScratchDir home;
    loopback::ReservedPort listen(true);
    loopback::ReservedPort sink(true);
    const std::string& held_port = std::string(c.held) == "sink" ? sink.Port() : listen.Port();
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    const int on = 1;
    setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (c.reuse_port) setsockopt(holder, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(held_port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 8), 0);
    const std::string mta = c.with_sink ? "" : " 127.0.0.1:" + sink.Port();
    const auto run =
        gateway::RunCommand("env BREVANT_HOME=" + home.Root() + " BREVANT_LISTEN=127.0.0.1:" + listen.Port() +
                            " BREVANT_SINK_PORT=" + sink.Port() + " BREVANT_BUILD_DIR=" + BREVANT_BUILD_DIR +
                            " timeout 120 " + gateway::SourceTree() + "/tools/run-gateway" + mta);
    close(holder);
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("port " + held_port + " " + c.said), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Building brevantantispamkrn"), std::string::npos) << run.output;
    // Refused before anything was written.
    EXPECT_FALSE(home.Exists(kConf));
  }
}

// An MTA without a host, or whose port names no port by the daemon's rule for
// its ports, is refused before anything is built or written: the gateway
// would relay to the port of its first digits, or to none. Texts that name a
// port pass that check (here to the refusal of a held gateway port).
TEST(RunCommand, AnMtaWithoutAHostOrAPortIsRefusedBeforeAnythingIsWritten) {
  const std::string no_port = " names no port (HOST:PORT, the port a number from 1 to 65535 or a service name)";
  struct Case {
    const char* mta;
    std::string said;
  };
  for (const Case& c :
       {Case{"127.0.0.1:26o1", no_port}, Case{"127.0.0.1:2601x", no_port}, Case{"127.0.0.1:", no_port},
        Case{"127.0.0.1:0", no_port}, Case{"127.0.0.1:99999", no_port}, Case{"127.0.0.1:no-such-service", no_port},
        Case{"127.0.0.1", no_port}, Case{":2601", " has no host (HOST:PORT)"},
        Case{" :2601", " has no host (HOST:PORT)"}, Case{"\t :2601", " has no host (HOST:PORT)"}}) {
    SCOPED_TRACE(c.mta);
    ScratchDir home;
    loopback::ReservedPort listen(true);
    loopback::ReservedPort sink(true);
    const auto run = gateway::RunCommand("timeout 120 " + ShellLine(RunGateway(home, listen.Port(), sink.Port())) +
                                         " '" + c.mta + "'");
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_EQ(run.output, std::string("the MTA \"") + c.mta + "\"" + c.said + "\n");
    EXPECT_EQ(home.Count(), 0);
  }
  for (const char* mta : {"127.0.0.1:smtp", "127.0.0.1: 0025", "localhost:65535"}) {
    SCOPED_TRACE(mta);
    ScratchDir home;
    loopback::ReservedPort sink(true);
    CSocketComm held;
    ASSERT_TRUE(held.CreateSocket("0", "127.0.0.1"));
    const std::string held_port = loopback::LocalPort(held);
    const auto run =
        gateway::RunCommand("timeout 120 " + ShellLine(RunGateway(home, held_port, sink.Port())) + " '" + mta + "'");
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("port " + held_port + " is already held by another process"), std::string::npos)
        << run.output;
  }
}

// The daemon writes its configuration back with CR LF at its first start and
// at every stop. Started again after Ctrl-C with another MTA, the command
// reads that file, sees the gateway listen and relays to the MTA given now,
// set in place in the file's one [CONFIG] section with the file's line ends.
TEST(RunCommand, StartedAgainItRelaysToTheMtaGivenNow) {
  if (geteuid() != 0) GTEST_SKIP() << "the daemon starts only as root";
  ScratchDir home;
  ScratchDir outputs;
  OwnPorts ports;
  const loopback::ReservedPort& listen = ports.smtp;
  loopback::ReservedPort sink(true);
  LayOutConfiguration(home, ports);
  // A template of the operator's own is kept, and read: the domains load.
  const std::string own_template = "[ADD_VARIABLES]\nkept=1\n[ADD_DBRAM]\n";
  mkdir(home.Path("db").c_str(), 0755);
  home.Put("db/local_domain_add_config.vxtemplate", own_template);
  home.Put(kConf, "[CONFIG]\nloglevel=1\n" + home.Get(kConf).substr(std::string("[CONFIG]\n").size()));
  {
    gateway::Process first(RunGateway(home, listen.Port(), sink.Port()));
    ASSERT_TRUE(WaitFor([&] { return gateway::Listening(listen.Port()); }, 240000));
    first.Stop(SIGINT);
  }
  ASSERT_FALSE(gateway::Listening(listen.Port()));
  ASSERT_NE(home.Get(kConf).find("\r\n"), std::string::npos) << "written back by the daemon";
  EXPECT_EQ(home.Get("db/local_domain_add_config.vxtemplate"), own_template);
  EXPECT_EQ(home.Get("brevant_log.xml").find("local domains not loaded"), std::string::npos);

  gateway::Sink mta;
  gateway::Process second(
      Logged(RunGateway(home, listen.Port(), sink.Port(), "127.0.0.1:" + mta.Port()), outputs.Path("second")));
  EXPECT_TRUE(WaitFor([&] { return outputs.Get("second").find("Gateway listening on") != std::string::npos; }, 30000))
      << outputs.Get("second");
  const std::string conf = home.Get(kConf);
  EXPECT_EQ(Count(conf, "[CONFIG]"), 1u) << conf;
  EXPECT_EQ(Count(conf, "\n"), Count(conf, "\r\n")) << conf;
  EXPECT_NE(conf.find("\r\nsmtp_server1=127.0.0.1\r\n"), std::string::npos) << conf;
  EXPECT_NE(conf.find("\r\nsmtp_port1=" + mta.Port() + "\r\n"), std::string::npos) << conf;
  home.Put("message", "Subject: to the MTA given now\r\n\r\nhello\r\n");
  const auto sent = gateway::SendWithSwaks(listen.Port(), home.Path("message"));
  ASSERT_EQ(sent.exit_code, 0) << sent.output;
  EXPECT_TRUE(WaitFor([&] {
    const auto messages = mta.Messages();
    return messages.size() == 1 && messages[0].find("Subject: to the MTA given now") != std::string::npos;
  }));
}

// A start refused because the gateway's port is held, here by the gateway
// the command runs on the same application directory, leaves its
// configuration byte for byte: the running gateway's next reload must not
// send the mail to the MTA of the refused start.
TEST(RunCommand, RefusedStartLeavesTheConfigurationAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "the daemon starts only as root";
  ScratchDir home;
  OwnPorts ports;
  const loopback::ReservedPort& listen = ports.smtp;
  loopback::ReservedPort sink(true);
  loopback::ReservedPort other_mta(true);
  LayOutConfiguration(home, ports);
  gateway::Process running(RunGateway(home, listen.Port(), sink.Port()));
  ASSERT_TRUE(WaitFor([&] { return gateway::Listening(listen.Port()); }, 240000));
  const std::string before = home.Get(kConf);
  ASSERT_FALSE(before.empty());

  const auto refused = gateway::RunCommand(
      "timeout 120 " + ShellLine(RunGateway(home, listen.Port(), sink.Port(), "127.0.0.1:" + other_mta.Port())));
  EXPECT_EQ(refused.exit_code, 1) << refused.output;
  EXPECT_NE(refused.output.find("port " + listen.Port() +
                                " is already held by another process: the gateway could not listen"),
            std::string::npos)
      << refused.output;
  EXPECT_EQ(home.Get(kConf), before);
}

}  // namespace
