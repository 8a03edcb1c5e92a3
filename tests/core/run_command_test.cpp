// The README's run command: it builds, lays out the application directory,
// writes the configuration and runs the gateway in front of its own sink.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "gateway.h"

namespace {

TEST(RunCommand, GatewayRelaysToItsOwnSink) {
  if (geteuid() != 0) GTEST_SKIP() << "the daemon starts only as root";
  ScratchDir home;
  loopback::ReservedPort listen(true);
  loopback::ReservedPort sink(true);
  gateway::Process command({"env", "BREVANT_HOME=" + home.Root(), "BREVANT_LISTEN=127.0.0.1:" + listen.Port(),
                            "BREVANT_SINK_PORT=" + sink.Port(), std::string("BREVANT_BUILD_DIR=") + BREVANT_BUILD_DIR,
                            gateway::SourceTree() + "/tools/run-gateway"});
  ASSERT_TRUE(command.Running());
  // The first run may have to build the daemon.
  ASSERT_TRUE(WaitFor([&] { return gateway::Listening(listen.Port()); }, 240000));

  for (const char* folder : {"scripts/antispam/core.vx", "quarantine/neutral", "quarantine/spam", "quarantine/ham",
                             "quarantine/learn", "logs", "db", "brevant_antispam.conf"}) {
    EXPECT_TRUE(home.Exists(folder)) << folder;
  }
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

}  // namespace
