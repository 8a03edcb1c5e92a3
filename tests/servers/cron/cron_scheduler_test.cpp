// The scheduler with a clock the test moves: when jobs start, that a job
// never runs twice at once, load failures and retries, and cooperative
// stops of job threads whatever their script is doing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/vx_array.h"
#include "tests/servers/cron/cron_harness.h"

namespace {

// Each test gets a fresh harness: an empty scratch tree, go=0 in [TEST] and the fake clock at
// 12:00:00 on 14 June 2026. Tests that start several schedulers in one body reset the clock
// themselves.
class Scheduler : public ::testing::Test, protected CronHarness {};

TEST_F(Scheduler, NothingRunsInTheFirstThirtySeconds) {
  // Starting at 12:00:36 is already past second 35 of minute 12:00, so that minute's launch is
  // gone and the first one the test can see is 12:01:35.
  clock.SetNow(FakeCronClock::Local(2026, 6, 14, 12, 0, 36));
  Script("a.vx", "int main() { out(\"ran\"); return 0; }");
  Start("* * * * * a.vx");
  // Stepping one simulated second per Run to 12:01:05 and then to 12:01:34 must start nothing,
  // although minute 12:01 has been due since 12:01:00.
  StepTo(12, 1, 5);
  EXPECT_EQ(cron->ThreadCount(), 0);
  StepTo(12, 1, 34);
  EXPECT_EQ(cron->ThreadCount(), 0);
  StepTo(12, 1, 35);
  // Exactly one "ran" item and no thread left: the job ran once, at 12:01:35.
  ASSERT_TRUE(Until([&] { return Count("ran") == 1 && Settled(); })) << Logged();
}

TEST_F(Scheduler, AJobDueAtFivePastTwelveStartsAtThirtyFiveSeconds) {
  clock.SetNow(FakeCronClock::Local(2026, 6, 14, 12, 4, 0));
  // The script blocks in wait_go, so its thread stays alive long enough to be counted.
  Script("a.vx", kWaitForGo + "int main() { wait_go(); return 0; }");
  Start("5 12 * * * a.vx");
  StepTo(12, 5, 34);
  // At 12:05:34 the minute is due, but the launch second has not come yet.
  EXPECT_EQ(cron->ThreadCount(), 0);
  StepTo(12, 5, 35);
  EXPECT_EQ(cron->ThreadCount(), 1);
  // Setting go to 1 ends wait_go's polling loop, so main returns and the housekeeping driven by
  // Until can reap the thread.
  config.WriteString("TEST", "go", "1");
  ASSERT_TRUE(Until([&] { return Settled(); }));
  // Stepping past 12:06 shows that a line for minute 5 alone is not started again in the next
  // minute.
  StepTo(12, 7, 0);
  EXPECT_EQ(cron->ThreadCount(), 0);
}

TEST_F(Scheduler, ARunningJobIsNotStartedAgain) {
  Script("slow.vx", kWaitForGo + "int main() { out(\"start\"); wait_go(); out(\"end\"); return 0; }");
  Start("* * * * * slow.vx");
  StepTo(12, 0, 35);
  ASSERT_TRUE(Until([&] { return Count("start") == 1; })) << Logged();
  StepTo(12, 1, 50);  // due again at 12:01:35, still running
  // Still one thread after the 12:01:35 launch time, so the scheduler skipped a job whose previous
  // run had not ended.
  EXPECT_EQ(cron->ThreadCount(), 1);
  config.WriteString("TEST", "go", "1");
  ASSERT_TRUE(Until([&] { return Count("end") == 1 && Settled(); })) << Logged();
  // Only one "start" after the first run ended means the skipped launch was dropped, not queued
  // for later.
  EXPECT_EQ(Count("start"), 1);
  // go is still 1, so the 12:02:35 run passes wait_go at once and ends by itself.
  StepTo(12, 2, 35);
  ASSERT_TRUE(Until([&] { return Count("end") == 2 && Settled(); })) << Logged();
  EXPECT_EQ(Count("start"), 2);
}

TEST_F(Scheduler, AScriptThatDoesNotLoadIsTriedAgain) {
  Start("* * * * * late.vx");
  StepTo(12, 0, 35);
  ASSERT_TRUE(Until([&] { return Settled(); }));
  // The message gives the script's place under the application directory, with a leading slash.
  EXPECT_NE(Logged().find("can't open script file \"/scripts/cron/late.vx\""), std::string::npos) << Logged();
  Script("late.vx", "int main() { out(\"ran\"); return 0; }");
  // The file now exists and the next minute's launch loads it, so a failed load does not retire
  // the job.
  StepTo(12, 1, 35);
  ASSERT_TRUE(Until([&] { return Count("ran") == 1 && Settled(); })) << Logged();
}

// A job that cannot be read, compiled or run is told at level 1 by the
// job's name, with why.
TEST_F(Scheduler, AFailedJobIsLoggedAtLevelOneByItsName) {
  // Each case is the crontab script name, the body to write for it, and a piece of text the
  // failure message must contain.
  struct FailCase {
    const char* job;
    const char* main;  // nullptr: no file
    const char* why;   // a piece of the reason
  };
  // The cases are a missing file, a syntax error reported with its line and the parser's reason,
  // and a modulo by zero while running. For the last one only the class prefix of the message is
  // checked.
  const FailCase cases[] = {
      {"missing.vx", nullptr, "can't open script file \"/scripts/cron/missing.vx\""},
      {"broken.vx", "int main() {\n  int x = ;\n  return 0;\n}\n",
       "line 4: int x = ; VX_Scripting::PR_expression() = empty expression"},
      {"failing.vx", "int main() {\n  int z = 0;\n  int pct = 100 % z;\n  return 0;\n}\n", "VX_"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.job);
    if (c.main != nullptr) Script(c.job, c.main);
    // Each case resets the clock, and Start replaces the scheduler. The log read below is
    // therefore the new scheduler's alone, and its launch falls at 12:00:35.
    clock.SetNow(FakeCronClock::Local(2026, 6, 14, 12, 0, 0));
    Start((std::string("* * * * * ") + c.job).c_str());
    StepTo(12, 0, 35);
    ASSERT_TRUE(Until([&] { return Settled(); }));
    const std::string failed = std::string("Cron job ") + c.job + " failed: ";
    CSessionGuard guard(cron->m_log);
    int told = 0;
    for (int i = 0; i < cron->m_log.m_logs.GetSize(); ++i) {
      const auto& item = cron->m_log.m_logs.GetAt(i);
      const std::string message = item.message.GetData() != nullptr ? item.message.GetData() : "";
      // rfind at position 0 matches only at the start, so items not beginning with "Cron job
      // <name> failed: " are skipped.
      if (message.rfind(failed, 0) != 0) continue;
      ++told;
      EXPECT_EQ(item.loglevel, 1);
      EXPECT_NE(message.find(c.why), std::string::npos) << message;
    }
    // There must be exactly one failure item per job.
    EXPECT_EQ(told, 1) << Logged();
  }
}

TEST_F(Scheduler, LogItemsAndExit) {
  // WriteLog with a type of 0 takes the default type CRON, while "MINE" is kept as given. Exit
  // ends the script, so "after exit" is never logged.
  Script("x.vx",
         "int main() { cs.WriteLog(2, \"one\", 0); cs.WriteLog(1, \"two\", \"MINE\"); cs.Exit();"
         " out(\"after exit\"); return 0; }");
  Start("* * * * * x.vx");
  StepTo(12, 0, 35);
  ASSERT_TRUE(Until([&] { return Settled(); }));
  ASSERT_EQ(Logged(), "one|two");
  {
    CSessionGuard guard(cron->m_log);
    const auto& one = cron->m_log.m_logs.GetAt(0);
    EXPECT_EQ(one.loglevel, 2);
    EXPECT_STREQ(one.type.GetData(), "CRON");
    EXPECT_STREQ(one.filename.GetData(), "/scripts/cron/x.vx");
    EXPECT_EQ(one.id_connection, 0);
    EXPECT_STREQ(cron->m_log.m_logs.GetAt(1).type.GetData(), "MINE");
  }
  // Exit ended only that run: the job stays in the list and is launched again at 12:01:35, so
  // "two" appears twice.
  StepTo(12, 1, 35);  // runs again after its Exit
  ASSERT_TRUE(Until([&] { return Count("two") == 2 && Settled(); })) << Logged();
}

TEST_F(Scheduler, APersistentObjectOutlivesTheRuns) {
  // The second run's CreatePersistentOBJ("runs", ...) gives the same VX_Flag, held by the
  // harness's kernel registry. The counter therefore goes from 1 to 2 across two separate job
  // threads.
  dir.Put("scripts/cron/count.vx",
          "#import(class, VX_Flag)\n" + kHead +
              "int main() { VX_Flag f; f = cs.CreatePersistentOBJ(\"runs\", \"VX_Flag\"); f.SetInt(f.GetInt() + 1);"
              " out(\"runs \" + cs.IntToChar(f.GetInt())); return 0; }");
  Start("* * * * * count.vx");
  StepTo(12, 0, 35);
  ASSERT_TRUE(Until([&] { return Settled(); }));
  StepTo(12, 1, 35);
  ASSERT_TRUE(Until([&] { return Count("runs 2") == 1 && Settled(); })) << Logged();
  EXPECT_EQ(Logged(), "runs 1|runs 2");
}

TEST_F(Scheduler, NestedScripts) {
  // x.vx logs "cleaned" and returns 7. Its item comes first because job.vx's out runs only after
  // every RunScript in its argument has returned.
  Script("x.vx", "int main() { out(\"cleaned\"); return 7; }");
  dir.Put("scripts/cron/subx.vx", kHead + "int main() { return 8; }");
  Script("nomain.vx", "int other() { return 1; }");
  // Each level returns its nested result plus 1. The expected 15 is the refused innermost call's
  // -1 plus the 16 levels that did run.
  Script("self.vx", "int main() { return cs.RunScript(\"self.vx\") + 1; }");
  // bad.vx does not compile, so RunScript gives -1. So do an empty name, a file without main, a
  // missing file and "..".
  Script("bad.vx", "int main( { }");
  // The path "../sub/x.vx" reaches subx.vx, whose 8 shows in the second place.
  Script("job.vx",
         "int main() {"
         " out(cs.IntToChar(cs.RunScript(\"\")) + \" \" + cs.IntToChar(cs.RunScript(\"../sub/x.vx\")) + \" \" +"
         " cs.IntToChar(cs.RunScript(\"x.vx\")) + \" \" + cs.IntToChar(cs.RunScript(\"nomain.vx\")) + \" \" +"
         " cs.IntToChar(cs.RunScript(\"missing.vx\")) + \" \" + cs.IntToChar(cs.RunScript(\"bad.vx\")) + \" \" +"
         " cs.IntToChar(cs.RunScript(\"..\")));"
         // 16 nested levels: the innermost is refused and gives -1.
         " out(cs.IntToChar(cs.RunScript(\"self.vx\"))); return 0; }");
  Start("* * * * * job.vx");
  StepTo(12, 0, 35);
  ASSERT_TRUE(Until([&] { return Settled(); }));
  // The nested runs' own items stay in the job's log; their load messages
  // are dropped.
  EXPECT_EQ(Logged(), "cleaned|-1 8 7 -1 -1 -1 -1|15");
}

// A stop must reach a script wherever it loops: in main, in a nested
// script, or in top-level code (which runs on the job thread too).
TEST_F(Scheduler, StopEndsLoopingScripts) {
  // spin logs "looping" once before an endless loop, so the test knows the script is inside the
  // loop when it calls Stop.
  const std::string spin = "int spin() { out(\"looping\"); int n = 0; while (1) { n = n + 1; } return 0; }\n";
  Script("loop.vx", spin + "int main() { spin(); return 0; }");
  // The loop sits in main, in a script reached through RunScript, and in a global initializer that
  // runs while the script loads.
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"main.vx", spin + "int main() { spin(); return 0; }"},
      {"nested.vx", "int main() { cs.RunScript(\"loop.vx\"); out(\"not reached\"); return 0; }"},
      {"top.vx", spin + "int started = spin();\nint main() { return 0; }"},
  };
  // Every case starts its own scheduler at 12:00:00 and destroys it at the end, so the counts of
  // "looping" and "not reached" are per case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script(c.name, c.body);
    clock.SetNow(FakeCronClock::Local(2026, 6, 14, 12, 0, 0));
    Start((std::string("* * * * * ") + c.name).c_str());
    StepTo(12, 0, 35);
    ASSERT_TRUE(Until([&] { return Count("looping") == 1; })) << Logged();
    // Stop returns only after the job thread has ended: the thread count is 0 right after it, with
    // no housekeeping in between.
    cron->Stop();
    EXPECT_EQ(cron->ThreadCount(), 0);
    // For nested.vx the stop also unwinds the outer script, so its line after RunScript never
    // runs.
    EXPECT_EQ(Count("not reached"), 0);
    EXPECT_NE(Logged().find("stopped by request"), std::string::npos) << Logged();
    EXPECT_EQ(cron->JobCount(), 1);  // the jobs stay
    cron.reset();
  }
}

// A script's long pause does not hold up the stop.
TEST_F(Scheduler, StopCutsALongSleepShort) {
  // The script logs, then enters a long sleep. Stop has to end the thread while it sleeps,
  // measured below in real time.
  Script("nap.vx", "int main() { out(\"napping\"); cs.Sleep(600000); return 0; }");
  Start("* * * * * nap.vx");
  StepTo(12, 0, 35);
  ASSERT_TRUE(Until([&] { return Count("napping") == 1; })) << Logged();
  const auto start = std::chrono::steady_clock::now();
  cron->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(cron->ThreadCount(), 0);
}

TEST_F(Scheduler, DeletingARunningJobStopsItsThread) {
  Script("loop.vx", "int main() { out(\"looping\"); int n = 0; while (1) { n = n + 1; } return 0; }");
  Start("* * * * * loop.vx");
  // A second job that is never due during the test shows that deleting one line leaves the others
  // in place.
  ASSERT_EQ(cron->AddJob("0 0 1 1 * other.vx", "keep"), 1);
  StepTo(12, 0, 35);
  ASSERT_TRUE(Until([&] { return Count("looping") == 1; })) << Logged();
  // Deleting by job line returns 1 at once while the thread is still looping, and the list shrinks
  // to the kept job straight away.
  EXPECT_EQ(cron->DeleteJob("* * * * * loop.vx", nullptr), 1);
  EXPECT_EQ(cron->JobCount(), 1);
  // The deleted job's thread ends later, as seen through the housekeeping that Until runs.
  ASSERT_TRUE(Until([&] { return Settled(); }));
  EXPECT_NE(Logged().find("stopped by request"), std::string::npos) << Logged();
}

// Deleting from another thread while the main loop turns, as an
// administration script does.
TEST_F(Scheduler, JobsChangeWhileTheLoopTurns) {
  Script("quick.vx", "int main() { return 0; }");
  Start("* * * * * quick.vx");
  std::atomic<bool> done{false};
  std::thread admin([&] {
    for (int i = 0; i < 200; ++i) {
      const std::string job = "* * * * * quick" + std::to_string(i % 3) + ".vx";
      cron->AddJob(job.c_str(), nullptr);
      VX_Array array;
      cron->ViewJob(&array, nullptr, 0);
      cron->DeleteJob(job.c_str(), nullptr);
    }
    done = true;
  });
  // The wall clock jumps to second 50 of minutes 0 to 49 in turn, with one Run each, until the
  // admin thread is done.
  for (int minute = 0; !done; minute = (minute + 1) % 50) {
    clock.SetNow(FakeCronClock::Local(2026, 6, 14, 12, minute, 50));
    clock.AdvanceTick(250);
    cron->Run();
  }
  admin.join();
  EXPECT_TRUE(Until([&] { return Settled(); }));
  // Each add was paired with a delete of the same line, so only quick.vx is left.
  EXPECT_EQ(cron->JobCount(), 1);
}

}  // namespace
