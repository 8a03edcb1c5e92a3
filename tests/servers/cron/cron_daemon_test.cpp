// The daemon program with its scheduler, under a shifted clock (the
// faketime library): a crontab job runs its cron script at its minute, and
// so does a job that an administration command adds while the daemon runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/base/scratch_dir.h"
#include "tests/core/daemon_program.h"
#include "tests/core/own_ports.h"
#include "tests/engines/clients/admin_peer.h"

namespace {

const char kFakeTimeLibrary[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

// The daemon's environment with its clock started at 12:05:04 UTC.
std::vector<std::string> ShiftedClockEnvironment(const ScratchDir& dir) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {"BREVANT_CONF=" + dir.Path("conf"), "BREVANT_PIDFILE=" + dir.Path("pid"),
          std::string("LD_PRELOAD=") + kFakeTimeLibrary, "FAKETIME=@2026-06-14 12:05:04", "TZ=UTC",
          // The preloaded library comes before the sanitizer's runtime.
          std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":verify_asan_link_order=0"};
}

// The cron script that logs the time it ran at.
constexpr const char kMarkScript[] =
    "VX_CRON_SCRIPT cs = new VX_CRON_SCRIPT($_this);\n"
    "int main() { cs.WriteLog(1, \"cron mark \" + cs.DateTimeFormat(\"%H:%M:%S\", 0), 0); return 0; }\n";

// The second of the first "cron mark 12:05:ss" line in log, or "" when there is none.
std::string MarkSecond(const std::string& log) {
  const size_t at = log.find("cron mark 12:05:");
  return at != std::string::npos ? log.substr(at + 16, 2) : "";
}

TEST(CronDaemon, AJobRunsAtItsMinute) {
  if (geteuid() != 0) GTEST_SKIP() << "the daemon starts only as root";
  if (access(kFakeTimeLibrary, R_OK) != 0) GTEST_SKIP() << "faketime is not installed";
  ScratchDir dir;
  OwnPorts ports;
  mkdir(dir.Path("scripts").c_str(), 0755);
  mkdir(dir.Path("scripts/cron").c_str(), 0755);
  dir.Put("conf", "[CONFIG]\napp_path=" + dir.Root() +
                      "\nloglevel=1\nkrnversion=3.0.1\nlisten_ip=127.0.0.1\n"
                      "listen_port=" +
                      ports.smtp.Port() + "\n[DNS]\ntimeout_millisecond=0\n[DNSBL]\nenable_dnsbl=0\n" +
                      ports.Sections());
  const std::string crontab = "5 12 * * * mark.vx=mark\n6 12 * * * mark.vx=not yet\n";
  dir.Put("scripts/cron/brevant.crontab", crontab);
  dir.Put("scripts/cron/mark.vx", kMarkScript);
  // The clock starts 31 s before the job's first chance: the scheduler
  // waits 30 s after start and tests the jobs from second 35 of a minute.
  DaemonProgram program({"-D"}, ShiftedClockEnvironment(dir));
  const pid_t pid = program.Start();
  ASSERT_GT(pid, 0);
  const bool marked =
      WaitFor([&] { return dir.Get("brevant_log.xml").find("cron mark") != std::string::npos; }, 120000);
  kill(pid, SIGTERM);
  program.ReadAll();
  EXPECT_EQ(program.Wait(), 0);
  const std::string log = dir.Get("brevant_log.xml");
  ASSERT_TRUE(marked) << log;
  EXPECT_GE(MarkSecond(log), "35") << log;
  EXPECT_EQ(dir.Get("scripts/cron/brevant.crontab"), crontab);
}

// The reference client sends a command whose script adds a job for the
// current minute; the scheduler runs it at that minute and the crontab
// holds it.
TEST(CronDaemon, AJobAddedByAnAdministrationCommandRuns) {
  if (geteuid() != 0) GTEST_SKIP() << "the daemon starts only as root";
  if (access(kFakeTimeLibrary, R_OK) != 0) GTEST_SKIP() << "faketime is not installed";
  constexpr const char* kKey = "00112233445566778899aabbccddeeff";
  ScratchDir dir;
  OwnPorts ports;
  mkdir(dir.Path("scripts").c_str(), 0755);
  mkdir(dir.Path("scripts/cron").c_str(), 0755);
  mkdir(dir.Path("scripts/admin").c_str(), 0755);
  dir.Put("conf", "[CONFIG]\napp_path=" + dir.Root() +
                      "\nloglevel=4\nkrnversion=3.0.1\nlisten_ip=127.0.0.1\n"
                      "listen_port=" +
                      ports.smtp.Port() +
                      "\n[DNS]\ntimeout_millisecond=0\n[DNSBL]\nenable_dnsbl=0\n"
                      "[READMIN]\nport=" +
                      ports.admin.Port() + "\nkey=" + kKey + "\n" + ports.Sections());
  dir.Put("scripts/cron/mark.vx", kMarkScript);
  dir.Put("scripts/admin/20.vx",
          "#import(class, HashArray)\n"
          "VX_ADMIN_SCRIPT ad = new VX_ADMIN_SCRIPT($_this);\n"
          "int Main(CAdminRequest req, CAdminResponse res) {\n"
          "  HashArray row = req.GetRow();\n"
          "  res.Addnew();\n"
          "  res.SetFieldAt(1, ad.IntToChar(ad.AddCronJob(row.GetS(\"c1\"), row.GetS(\"c2\"))));\n"
          "  res.Send(20, 0);\n"
          "  return 0;\n"
          "}\n");
  DaemonProgram program({"-D"}, ShiftedClockEnvironment(dir));
  const pid_t pid = program.Start();
  ASSERT_GT(pid, 0);
  const std::string started = "Start Server for RemoteAdmin port " + ports.admin.Port();
  const bool listening = WaitFor([&] { return dir.Get("brevant_log.xml").find(started) != std::string::npos; }, 20000);
  const std::string added =
      listening ? AdminPeerClient(ports.admin.Port(), kKey, 20, R"([["5 12 * * * mark.vx", "by command"]])") : "";
  const bool marked =
      !added.empty() &&
      WaitFor([&] { return dir.Get("brevant_log.xml").find("cron mark") != std::string::npos; }, 120000);
  kill(pid, SIGTERM);
  program.ReadAll();
  EXPECT_EQ(program.Wait(), 0);
  const std::string log = dir.Get("brevant_log.xml");
  ASSERT_TRUE(listening) << log;
  EXPECT_EQ(added, R"({"cmd": 20, "c": 1, "r": 1, "e": 0, "complete": true, "rows": [["1"]]})"
                   "\n");
  ASSERT_TRUE(marked) << log;
  EXPECT_GE(MarkSecond(log), "35") << log;
  EXPECT_EQ(dir.Get("scripts/cron/brevant.crontab"), "5 12 * * * mark.vx=by command\n");
}

}  // namespace
