// The cron scripts and crontab that app/ ships, run by the scheduler over a
// test application tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engines/stores/helo_forget.h"
#include "tests/base/tests_folder.h"
#include "tests/servers/cron/cron_harness.h"

namespace {

std::string Shipped(const std::string& name) {
  std::ifstream in(TestsFolder() + "/../app/scripts/cron/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ShippedCron : public ::testing::Test, protected CronHarness {
protected:
  void SetUp() override {
    for (const char* name : {"brevant.crontab", "helo_refresh.vx", "helo_refresh_start.vx"}) {
      const std::string text = Shipped(name);
      ASSERT_FALSE(text.empty()) << name;
      dir.Put(std::string("scripts/cron/") + name, text);
    }
    mkdir(dir.Path("db").c_str(), 0750);
    helo = std::make_unique<CHeloForget>();
    core.m_helo_forget = helo.get();
  }
  void TearDown() override {
    cron.reset();
    core.m_helo_forget = nullptr;
  }

  // One Run per simulated second until the local time given.
  void StepUntil(time_t until) {
    while (clock.Now() < until) {
      clock.Advance(1);
      clock.AdvanceTick(-750);
      cron->Run();
    }
    ASSERT_TRUE(Until([&] { return Settled(); }));
  }

  std::unique_ptr<CHeloForget> helo;
};

// The forged-HELO table is filled in the first minute after start, not
// again in the following minutes, and again at the daily time.
TEST_F(ShippedCron, TheHeloTableIsFilledAfterStartAndDaily) {
  config.Update([](CConfigValues& values) {
    values.myippub = "192.0.2.10";
    values.myname = "mail.example.org";
  });
  config.LoadBuffer("[CONFIG]\nmyippub=192.0.2.10\nmyname=mail.example.org\n");
  cron = std::make_unique<CCron>(&config, &core, &clock);  // reads the shipped crontab
  ASSERT_FALSE(helo->IsForgetHelo("friends"));

  StepUntil(FakeCronClock::Local(2026, 6, 14, 12, 0, 35));
  for (const char* greeting : {"friends", "localhost", "192.0.2.10", "[192.0.2.10]", "mail.example.org"}) {
    EXPECT_TRUE(helo->IsForgetHelo(greeting)) << greeting << ": " << Logged();
  }
  EXPECT_FALSE(helo->IsForgetHelo("example.org"));

  // Once only: a record gone stays gone in the next minutes.
  ASSERT_EQ(helo->Delete("friends"), 1);
  StepUntil(FakeCronClock::Local(2026, 6, 14, 12, 3, 35));
  EXPECT_FALSE(helo->IsForgetHelo("friends"));

  // The daily run, next morning.
  clock.SetNow(FakeCronClock::Local(2026, 6, 15, 4, 16, 50));
  StepUntil(FakeCronClock::Local(2026, 6, 15, 4, 17, 35));
  EXPECT_TRUE(helo->IsForgetHelo("friends")) << Logged();
}

// Without an own address there is nothing to build: the table stays as it
// is and the log says why.
TEST_F(ShippedCron, WithoutAnOwnAddressTheLogSaysWhy) {
  cron = std::make_unique<CCron>(&config, &core, &clock);
  StepUntil(FakeCronClock::Local(2026, 6, 14, 12, 0, 35));
  EXPECT_FALSE(helo->IsForgetHelo("localhost"));
  EXPECT_EQ(Count("Forged HELO table not refreshed: [CONFIG] myippub is not set"), 1) << Logged();
}

}  // namespace
