// The daemon program with its scheduler, under a shifted clock (the
// faketime library): a crontab job runs its cron script at its minute.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/loopback.h"
#include "base/scratch_dir.h"
#include "core/daemon_program.h"

namespace {

const char kFakeTimeLibrary[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

TEST(CronDaemon, AJobRunsAtItsMinute) {
  if (geteuid() != 0) GTEST_SKIP() << "the daemon starts only as root";
  if (access(kFakeTimeLibrary, R_OK) != 0) GTEST_SKIP() << "faketime is not installed";
  ScratchDir dir;
  loopback::ReservedPort port(true);
  mkdir(dir.Path("scripts").c_str(), 0755);
  mkdir(dir.Path("scripts/cron").c_str(), 0755);
  dir.Put("conf", "[CONFIG]\napp_path=" + dir.Root() + "\nloglevel=1\nkrnversion=3.0.1\nlisten_ip=127.0.0.1\n"
                  "listen_port=" + port.Port() + "\n[DNS]\ntimeout_millisecond=0\n[DNSBL]\nenable_dnsbl=0\n");
  const std::string crontab = "5 12 * * * mark.vx=mark\n6 12 * * * mark.vx=not yet\n";
  dir.Put("scripts/cron/brevant.crontab", crontab);
  dir.Put("scripts/cron/mark.vx",
          "VX_CRON_SCRIPT cs = new VX_CRON_SCRIPT($_this);\n"
          "int main() { cs.WriteLog(1, \"cron mark \" + cs.DateTimeFormat(\"%H:%M:%S\", 0), 0); return 0; }\n");
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The clock starts 31 s before the job's first chance: the scheduler
  // waits 30 s after start and tests the jobs from second 35 of a minute.
  DaemonProgram program({"-D"}, {"BREVANT_CONF=" + dir.Path("conf"), "BREVANT_PIDFILE=" + dir.Path("pid"),
                                 std::string("LD_PRELOAD=") + kFakeTimeLibrary, "FAKETIME=@2026-06-14 12:05:04",
                                 "TZ=UTC",
                                 // The preloaded library comes before the sanitizer's runtime.
                                 std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                     ":verify_asan_link_order=0"});
  const pid_t pid = program.Start();
  ASSERT_GT(pid, 0);
  const bool marked = WaitFor([&] { return dir.Get("brevant_log.xml").find("cron mark") != std::string::npos; },
                              120000);
  kill(pid, SIGTERM);
  program.ReadAll();
  EXPECT_EQ(program.Wait(), 0);
  const std::string log = dir.Get("brevant_log.xml");
  ASSERT_TRUE(marked) << log;
  const size_t at = log.find("cron mark 12:05:");
  ASSERT_NE(at, std::string::npos) << log;
  const std::string second = log.substr(at + 16, 2);
  EXPECT_GE(second, "35") << log;
  EXPECT_EQ(dir.Get("scripts/cron/brevant.crontab"), crontab);
}

}  // namespace
