// The time bound of script runs: the watchdog stops a run past its limit
// through the stop request, leaves runs within it and later runs alone, and
// carries a stop wanted by its owner to the stop it forwards to.
#include "script/script_watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "script/script_stop.h"
#include "tests/base/loopback.h"
#include "tests/script/script_runner.h"

namespace {

const char* const kLoop = "while (1 == 1) {}\nreturn 1;\n";
const char* const kStopped = "VX_Scripting::run(): stopped by request";

// Runs the text under the stop, as a host runs an event.
std::string RunUnder(CScriptStop& stop, ScriptRunner& runner, const char* text) {
  CScriptStop::Running running(&stop, &runner.engine);
  return runner.run(text);
}

TEST(ScriptWatchdog, StopsARunPastItsLimitOnlyAndNotTheNextRuns) {
  CScriptWatchdog watchdog({}, 10);
  CScriptStop stop;
  stop.SetTimeLimit(200);
  watchdog.Watch(&stop);
  ScriptRunner looping;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunUnder(stop, looping, kLoop), kStopped);
  const long took = loopback::ElapsedMs(start);
  EXPECT_GE(took, 200);
  EXPECT_LT(took, 5000);
  EXPECT_TRUE(stop.TimedOut());
  EXPECT_FALSE(stop.Stopped());  // the bound ends one run, it does not stop the worker
  // The next run under the same stop begins a new deadline and ends well.
  ScriptRunner quick;
  EXPECT_EQ(RunUnder(stop, quick, "int n = 0;\nwhile (n < 1000) { n = n + 1; }\nreturn n;\n"), "int 1000");
  EXPECT_FALSE(stop.TimedOut());
  watchdog.Unwatch(&stop);
}

TEST(ScriptWatchdog, ExpiresOnlyARunningScriptWithALimitPastItsDeadline) {
  const auto now = CScriptStop::Clock::now();
  const auto later = now + std::chrono::seconds(10);
  Interpreter script;
  struct Case {
    const char* name;
    int limit_ms;
    bool running;
    CScriptStop::Clock::time_point at;
    bool expires;
  };
  const Case cases[] = {
      {"past its limit", 100, true, later, true},
      {"within its limit", 60000, true, later, false},
      {"without a limit", -1, true, later, false},
      {"not running", 100, false, later, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CScriptStop stop;
    stop.SetTimeLimit(c.limit_ms);
    script.stop_requested.store(false);
    stop.Begin(&script);
    if (!c.running) stop.End();
    EXPECT_EQ(stop.Expire(c.at), c.expires);
    EXPECT_EQ(stop.Expire(c.at), false);  // told once
    EXPECT_EQ(script.stop_requested.load(), c.expires);
    EXPECT_EQ(stop.TimedOut(), c.expires);
  }
}

TEST(ScriptWatchdog, CarriesAWantedStopToTheForwardedStopOnly) {
  std::atomic<bool> wanted{false};
  CScriptWatchdog watchdog([&] { return wanted.load(); }, 10);
  CScriptStop forwarded, other;
  watchdog.Watch(&forwarded);
  watchdog.Watch(&other);
  watchdog.ForwardStopRequest(&forwarded);
  watchdog.Look();
  EXPECT_FALSE(forwarded.Stopped());
  wanted.store(true);
  ScriptRunner looping;
  // The owner's thread is inside the script: only the watchdog can end it.
  EXPECT_EQ(RunUnder(forwarded, looping, kLoop), kStopped);
  EXPECT_TRUE(forwarded.Stopped());
  EXPECT_FALSE(other.Stopped());
  watchdog.ForwardStopRequest(nullptr);
  watchdog.Unwatch(&forwarded);
  watchdog.Unwatch(&other);
}

}  // namespace
