// The README's run command: it builds, lays out the application directory,
// writes the configuration and runs the gateway in front of its own sink.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "gateway.h"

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
  for (const std::string path : {std::string(getenv("PATH") != nullptr ? getenv("PATH") : ""),
                                 std::string("/usr/local/bin:/usr/bin:/bin")}) {
    SCOPED_TRACE("PATH=" + path);
    RelaysToItsOwnSink(path);
  }
}

// A sink that cannot start (its port is taken) ends the command with an
// error instead of a gateway without an MTA.
TEST(RunCommand, SinkThatCannotStartIsAnError) {
  if (geteuid() != 0) GTEST_SKIP() << "the daemon starts only as root";
  ScratchDir home;
  loopback::ReservedPort listen(true);
  CSocketComm holder;
  loopback::ReservedPort sink(true);
  ASSERT_TRUE(holder.CreateSocket(sink.Port().c_str(), "127.0.0.1", AF_INET, SOCK_STREAM, SO_REUSEADDR));
  const auto run = gateway::RunCommand("env BREVANT_HOME=" + home.Root() + " BREVANT_LISTEN=127.0.0.1:" +
                                       listen.Port() + " BREVANT_SINK_PORT=" + sink.Port() +
                                       " BREVANT_BUILD_DIR=" + BREVANT_BUILD_DIR + " timeout 240 " +
                                       gateway::SourceTree() + "/tools/run-gateway");
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(run.output.find("smtp-sink could not start"), std::string::npos) << run.output;
}

}  // namespace
