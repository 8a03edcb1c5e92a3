// Administration scripts run by the server for a client: a scheduler job
// added by a command, the allow-list check, and a stop that reaches a
// nested script.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/vx_array.h"
#include "core/brevantcore.h"
#include "servers/cron/cron.h"
#include "tests/servers/admin/admin_server_fixture.h"

namespace {

using loopback::WaitFor;

class AdminScriptServer : public AdminServerFixture {
protected:
  void Command(int cmd, const std::string& main_body) {
    dir.Put("scripts/admin/" + std::to_string(cmd) + ".vx",
            "#import(class, HashArray)\n"
            "VX_ADMIN_SCRIPT ad = new VX_ADMIN_SCRIPT($_this);\n"
            "int Main(CAdminRequest req, CAdminResponse res) {\n" +
                main_body + "\n  res.Send(" + std::to_string(cmd) + ", 0);\n  return 0;\n}\n");
  }

  // Alive until after TearDown has ended the server.
  CBrevantCore core;
  std::unique_ptr<CCron> cron;
};

TEST_F(AdminScriptServer, ACommandAddsACronJobThatTheSchedulerLists) {
  mkdir(dir.Path("scripts/cron").c_str(), 0700);
  core.m_pconfig = &config;
  cron = std::make_unique<CCron>(&config, &core);
  server_core = &core;
  server_cron = cron.get();
  Command(20,
          "  HashArray row = req.GetRow();\n"
          "  int added = ad.AddCronJob(row.GetS(\"c1\"), row.GetS(\"c2\"));\n"
          "  HashArray jobs = new HashArray();\n"
          "  ad.ViewCronJob(jobs);\n"
          "  res.Addnew();\n"
          "  res.SetFieldAt(1, ad.IntToChar(added));\n"
          "  res.SetFieldAt(2, ad.IntToChar(jobs.GetRecordCount()));\n"
          "  res.SetFieldAt(3, jobs.GetS(row.GetS(\"c1\")));");
  Start();
  AdminWire wire;
  ASSERT_TRUE(wire.Connect(port.Port()));
  ASSERT_TRUE(wire.Request(20, {{"5 12 * * * mark.vx", "nightly"}}));
  auto answer = wire.Answer();
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(Cell(*answer, 0, "c1"), "1");
  EXPECT_EQ(Cell(*answer, 0, "c2"), "1");
  EXPECT_EQ(Cell(*answer, 0, "c3"), "nightly");
  // The same job again is refused; the list stays.
  ASSERT_TRUE(wire.Request(20, {{"5 12 * * * mark.vx", "other"}}));
  answer = wire.Answer();
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(Cell(*answer, 0, "c1"), "0");
  EXPECT_EQ(Cell(*answer, 0, "c2"), "1");
  VX_Array jobs;
  cron->ViewJob(&jobs, "nightly", 1);
  EXPECT_STREQ(jobs.GetS("5 12 * * * mark.vx"), "nightly");
  EXPECT_EQ(dir.Get("scripts/cron/brevant.crontab"), "5 12 * * * mark.vx=nightly\n");
}

TEST_F(AdminScriptServer, AllowListCheck) {
  Set("ip_allow_0", "127.0.0.5|127.0.0.9");
  config.ReadConfig();
  Command(21,
          "  res.Addnew();\n"
          "  res.SetFieldAt(1, ad.IntToChar(ad.IsAllowIpAdmin(\"127.0.0.6\")));\n"
          "  res.SetFieldAt(2, ad.IntToChar(ad.IsAllowIpAdmin(\"127.0.0.10\")));\n"
          "  res.SetFieldAt(3, ad.IntToChar(ad.IsAllowIpAdmin(\"127.0.0.1\")));");  // admitted, but not listed
  Start();
  AdminWire wire;
  ASSERT_TRUE(wire.Connect(port.Port()));
  ASSERT_TRUE(wire.Request(21, {}));
  auto answer = wire.Answer();
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(Cell(*answer, 0, "c1"), "1");
  EXPECT_EQ(Cell(*answer, 0, "c2"), "0");
  EXPECT_EQ(Cell(*answer, 0, "c3"), "0");
}

// A command whose nested script never ends: the stop reaches the nested
// interpreter, so the worker ends within the stop's wait instead of being
// left running.
TEST_F(AdminScriptServer, StopReachesANestedScript) {
  dir.Put("scripts/admin/loop.vx",
          "VX_ADMIN_SCRIPT ad = new VX_ADMIN_SCRIPT($_this);\n"
          "int main() {\n  ad.WriteLog(1, \"nested loop started\", 0);\n  int i = 0;\n"
          "  while (1) { i = i + 1; }\n  return 0;\n}\n");
  Command(22, "  ad.RunScript(\"loop.vx\");");
  Start();
  AdminWire wire;
  ASSERT_TRUE(wire.Connect(port.Port()));
  ASSERT_TRUE(wire.Request(22, {}));
  ASSERT_TRUE(LoggedContaining("nested loop started"));
  const auto start = std::chrono::steady_clock::now();
  OnMain([&] { server->Stop(); });
  EXPECT_LT(loopback::ElapsedMs(start), CServerAdmin::kWorkerStopWaitMs);
  int stopping = -1;
  OnMain([&] { stopping = server->GetStoppingCount(); });
  EXPECT_EQ(stopping, 0);
  EXPECT_TRUE(wire.ClosedWithin());
}

}  // namespace
