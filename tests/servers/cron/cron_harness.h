// A scheduler over a scratch application directory, with a clock the test
// moves, a configuration, a persistent-object registry and an otherwise
// empty core; its log read back as text.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/utility.h"
#include "bindings/persistent.h"
#include "core/brevantcore.h"
#include "core/config.h"
#include "servers/cron/cron.h"
#include "tests/base/scratch_dir.h"
#include "tests/servers/cron/cron_fake_clock.h"

// Every cron script starts with this: the object and out(text), which
// writes one item to the job's log.
inline const std::string kHead =
    "VX_CRON_SCRIPT cs = new VX_CRON_SCRIPT($_this);\n"
    "int out(string text) { cs.WriteLog(1, text, 0); return 0; }\n";

// Waits for a "go" entry of the configuration that the test sets.
inline const std::string kWaitForGo =
    "int wait_go() { while (cs.CharToInt(cs.GetConfig(\"go\", \"TEST\")) == 0) { cs.Sleep(2); } return 0; }\n";

class CronHarness {
public:
  CronHarness() {
    SetAppPath(dir.Root().c_str());
    mkdir(dir.Path("scripts").c_str(), 0700);
    mkdir(dir.Path("scripts/cron").c_str(), 0700);
    config.LoadBuffer("[TEST]\ngo=0\n");
    core.m_pconfig = &config;
    core.m_kernel_objects = &kernel;
    clock.SetNow(FakeCronClock::Local(2026, 6, 14, 12, 0, 0));
  }
  ~CronHarness() {
    cron.reset();
    core.m_kernel_objects = nullptr;  // the core would free what it does not own
  }

  void Script(const std::string& name, const std::string& body) { dir.Put("scripts/cron/" + name, kHead + body); }

  void Start(const char* job) {
    cron = std::make_unique<CCron>(&config, &core, &clock);
    ASSERT_EQ(cron->AddJob(job, nullptr), 1);
  }

  // One Run per simulated second up to hh:mm:ss of the same day; the tick
  // moves 250 ms per Run, so every Run also does the housekeeping.
  void StepTo(int hour, int minute, int second) {
    const time_t until = FakeCronClock::Local(2026, 6, 14, hour, minute, second);
    while (clock.Now() < until) {
      clock.Advance(1);
      clock.AdvanceTick(-750);
      cron->Run();
    }
  }

  // Runs the housekeeping (the wall clock stands still) until pred holds;
  // false after 30 s.
  template <class Pred>
  bool Until(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      clock.AdvanceTick(250);
      cron->Run();
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // Every message of the scheduler's log, "|"-separated.
  std::string Logged() {
    CSessionGuard guard(cron->m_log);
    std::string all;
    for (int i = 0; i < cron->m_log.m_logs.GetSize(); ++i) {
      const char* message = cron->m_log.m_logs.GetAt(i).message.GetData();
      all += (i ? "|" : "") + std::string(message != nullptr ? message : "");
    }
    return all;
  }
  int Count(const std::string& text) {
    const std::string all = "|" + Logged() + "|";
    int n = 0;
    for (size_t at = all.find("|" + text + "|"); at != std::string::npos; at = all.find("|" + text + "|", at + 1)) ++n;
    return n;
  }
  bool Settled() { return cron->ThreadCount() == 0; }

  // Runs the cron script `name` once as a job due every minute; its log.
  std::string RunOnce(const std::string& name) {
    clock.SetNow(FakeCronClock::Local(2026, 6, 14, 12, 0, 0));
    cron = std::make_unique<CCron>(&config, &core, &clock);
    EXPECT_EQ(cron->AddJob(("* * * * * " + name).c_str(), nullptr), 1);
    StepTo(12, 0, 35);
    EXPECT_TRUE(Until([&] { return Settled(); }));
    std::string logged = Logged();
    cron.reset();
    return logged;
  }

  ScratchDir dir;
  CConfig config;
  VX_Brevant_kernel kernel;
  CBrevantCore core;
  FakeCronClock clock;
  std::unique_ptr<CCron> cron;
};
