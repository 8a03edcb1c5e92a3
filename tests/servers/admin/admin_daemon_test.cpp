// The daemon program in the foreground serves administration requests of
// the reference client through its command scripts and stops in order.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/base/scratch_dir.h"
#include "tests/core/daemon_program.h"
#include "tests/core/own_ports.h"
#include "tests/engines/clients/admin_peer.h"

namespace {

// One key, written to the READMIN section and handed to the reference client, so both ends share
// it.
constexpr const char* kKey = "00112233445566778899aabbccddeeff";

TEST(AdminDaemon, ForegroundDaemonAnswersTheReferenceClient) {
  if (geteuid() != 0) GTEST_SKIP() << "the daemon starts only as root";
  ScratchDir dir;
  OwnPorts ports;
  // mkdir makes one level at a time, so scripts must exist before scripts/admin, and both before
  // 4.vx is written there.
  mkdir(dir.Path("scripts").c_str(), 0700);
  mkdir(dir.Path("scripts/admin").c_str(), 0700);
  dir.Put("scripts/admin/4.vx",
          "VX_ADMIN_SCRIPT ad = new VX_ADMIN_SCRIPT($_this);\n"
          "int Main(CAdminRequest req, CAdminResponse res) {\n"
          "  res.Addnew();\n"
          "  res.SetFieldAt(1, ad.GetConfig(\"port\", \"READMIN\"));\n"
          "  res.SetFieldAt(2, ad.GetClientIP());\n"
          "  res.Send(req.GetCmd(), 0);\n"
          "  return 0;\n"
          "}\n");
  // Lines end in CRLF; both listen ports come from OwnPorts, and Sections() appends the sections
  // for the remaining ports.
  dir.Put("conf", "[CONFIG]\r\napp_path=" + dir.Root() +
                      "\r\nloglevel=4\r\nkrnversion=3.0.1\r\nlisten_ip=127.0.0.1\r\n"
                      "listen_port=" +
                      ports.smtp.Port() + "\r\n[READMIN]\r\nport=" + ports.admin.Port() + "\r\nkey=" + kKey + "\r\n" +
                      ports.Sections());
  // -D keeps the daemon in the foreground; the environment points it at the scratch configuration
  // and pid file.
  DaemonProgram program({"-D"}, {"BREVANT_CONF=" + dir.Path("conf"), "BREVANT_PIDFILE=" + dir.Path("pid")});
  const pid_t pid = program.Start();
  ASSERT_GT(pid, 0);
  const std::string started = "Start Server for RemoteAdmin port " + ports.admin.Port() + " max_listen:20";
  // Connecting only after this log line ensures the administration port is already listening.
  ASSERT_TRUE(WaitFor([&] { return dir.Get("brevant_log.xml").find(started) != std::string::npos; }));
  // Command 4 answers one row of two cells: the configured admin port and the client's loopback
  // address.
  EXPECT_EQ(AdminPeerClient(ports.admin.Port(), kKey, 4, "[]"),
            R"({"cmd": 4, "c": 2, "r": 1, "e": 0, "complete": true, "rows": [[")" + ports.admin.Port() +
                R"(", "127.0.0.1"]]})"
                "\n");
  kill(pid, SIGTERM);
  program.ReadAll();
  // Exit status 0 after SIGTERM shows the stop ran in order.
  EXPECT_EQ(program.Wait(), 0);
}

}  // namespace
