// The README's run command: it builds, lays out the application directory,
// writes the configuration and runs the gateway in front of its own sink.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/core/gateway.h"

namespace {

void RelaysToItsOwnSink(const std::string& path) {
  ScratchDir home;
  loopback::ReservedPort listen(true);
  loopback::ReservedPort sink(true);
  gateway::Process command({"env", "PATH=" + path, "BREVANT_HOME=" + home.Root(),
                            "BREVANT_LISTEN=127.0.0.1:" + listen.Port(), "BREVANT_SINK_PORT=" + sink.Port(),
                            std::string("BREVANT_BUILD_DIR=") + BREVANT_BUILD_DIR,
                            gateway::SourceTree() + "/tools/run-gateway"});
  ASSERT_TRUE(command.Running());
  // The first run may have to build the daemon.
  ASSERT_TRUE(WaitFor([&] { return gateway::Listening(listen.Port()); }, 240000));

  for (const char* folder : {"scripts/antispam/core.vx", "quarantine/neutral", "quarantine/spam", "quarantine/ham",
                             "quarantine/learn", "logs", "db", "brevant_antispam.conf"}) {
    EXPECT_TRUE(home.Exists(folder)) << folder;
  }
  EXPECT_TRUE(home.Exists("scripts/cron/brevant.crontab"));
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
  for (const std::string& path :
       {std::string(getenv("PATH") != nullptr ? getenv("PATH") : ""), std::string("/usr/local/bin:/usr/bin:/bin")}) {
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
  }
}

}  // namespace
