// The scheduler's cost to the main loop and to the scripts it runs:
// - the longest supervisor turn (CCron::Run) while a job whose top-level
//   code works for 1 s starts, next to the turns of a scheduler without jobs;
// - a 10^7-iteration loop in a cron job (pause hook in place) next to the
//   same loop in a plain interpreter;
// - registering the cron class's 96 natives next to compiling and running a
//   small script.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/utility.h"
#include "core/brevantcore.h"
#include "script/interpreter.h"
#include "servers/cron/cron.h"
#include "servers/cron/vx_cron_script.h"
#include "tests/base/scratch_dir.h"
#include "tests/servers/cron/cron_fake_clock.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const char kHead[] = "VX_CRON_SCRIPT cs = new VX_CRON_SCRIPT($_this);\n";
const char kLoop[] = "int main() { int i = 0; while (i < 10000000) { i = i + 1; } return i; }\n";

// A scheduler over a scratch folder whose clock is at 12:00:34 of a day;
// the next turn evaluates the jobs.
struct Bench {
  Bench() {
    SetAppPath(dir.Root().c_str());
    mkdir(dir.Path("scripts").c_str(), 0700);
    mkdir(dir.Path("scripts/cron").c_str(), 0700);
    clock.SetNow(FakeCronClock::Local(2026, 6, 14, 11, 59, 0));
    cron = std::make_unique<CCron>(nullptr, &core, &clock);
    clock.SetNow(FakeCronClock::Local(2026, 6, 14, 12, 0, 34));
  }
  void Job(const std::string& name, const std::string& text) {
    dir.Put("scripts/cron/" + name, text);
    cron->AddJob(("* * * * * " + name).c_str(), nullptr);
  }
  // Turns the loop (1 ms apart, as the supervisor does) for `ms` of real
  // time; the longest turn in ms.
  double LongestTurn(int ms) {
    clock.Advance(1);
    double longest = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      const auto start = Clock::now();
      cron->Run();
      longest = std::max(longest, MillisSince(start));
      clock.AdvanceTick(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return longest;
  }
  void WaitSettled() {
    while (cron->ThreadCount() > 0) {
      clock.AdvanceTick(250);
      cron->Run();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  ScratchDir dir;
  FakeCronClock clock;
  CBrevantCore core;
  std::unique_ptr<CCron> cron;
};

void BM_LongestTurnWhileAJobStarts(benchmark::State& state) {
  for (auto _ : state) {
    double without = 0;
    {
      Bench idle;
      without = idle.LongestTurn(1500);
    }
    Bench busy;
    busy.Job("slow.vx", std::string(kHead) +
                            "int t0 = cs.GetTickCount();\n"
                            "int spin() { while (cs.GetTickCount() - t0 < 1000) { } return 0; }\n"
                            "int done = spin();\nint main() { return 0; }\n");
    const double with = busy.LongestTurn(1500);
    busy.WaitSettled();
    state.SetIterationTime(with / 1000.0);
    state.counters["with_job_ms"] = with;
    state.counters["without_jobs_ms"] = without;
  }
}
BENCHMARK(BM_LongestTurnWhileAJobStarts)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LoopInACronJob(benchmark::State& state) {
  for (auto _ : state) {
    Bench bench;
    bench.Job("loop.vx", std::string(kHead) + kLoop);
    const auto start = Clock::now();
    bench.clock.Advance(1);
    bench.cron->Run();
    bench.WaitSettled();
    const double cron_ms = MillisSince(start);

    ScratchDir dir;
    dir.Put("loop.vx", kLoop);
    Interpreter plain;
    std::unique_ptr<const char[]> text(plain.PreProcessorRAM(dir.Path("loop.vx").c_str()));
    plain.loadbyram(text.get());
    const auto plain_start = Clock::now();
    plain.run("main");
    const double plain_ms = MillisSince(plain_start);
    state.SetIterationTime(cron_ms / 1000.0);
    state.counters["cron_job_ms"] = cron_ms;
    state.counters["plain_ms"] = plain_ms;
  }
}
BENCHMARK(BM_LoopInACronJob)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RegisterTheCronClass(benchmark::State& state) {
  for (auto _ : state) {
    Interpreter engine;
    RegisterCronScript(&engine);
    benchmark::DoNotOptimize(engine.extern_classes.size());
  }
}
BENCHMARK(BM_RegisterTheCronClass)->Unit(benchmark::kMicrosecond);

void BM_CompileAndRunASmallScript(benchmark::State& state) {
  const char text[] =
      "int main() { string s = \"a\"; int i = 0; while (i < 10) { s = s + \"b\"; i = i + 1; } return i; }";
  for (auto _ : state) {
    Interpreter engine;
    engine.loadbyram(text);
    benchmark::DoNotOptimize(engine.run("main"));
  }
}
BENCHMARK(BM_CompileAndRunASmallScript)->Unit(benchmark::kMicrosecond);

}  // namespace
