// The due test of a crontab line: the forms of one time field, then whole
// lines against a set local time.
#include "servers/cron/cron_job.h"

#include <gtest/gtest.h>

#include <climits>

#include "tests/servers/cron/cron_fake_clock.h"

namespace {

struct MacroCase {
  const char* field;
  int low, high, wrap;
  int value;
  bool matches;
};

constexpr int kMin[3] = {0, 59, 60};
constexpr int kMday[3] = {1, 31, 32};
constexpr int kWday[3] = {0, 6, 7};

MacroCase Minute(const char* field, int value, bool matches) {
  return {field, kMin[0], kMin[1], kMin[2], value, matches};
}
MacroCase Mday(const char* field, int value, bool matches) {
  return {field, kMday[0], kMday[1], kMday[2], value, matches};
}
MacroCase Wday(const char* field, int value, bool matches) {
  return {field, kWday[0], kWday[1], kWday[2], value, matches};
}

TEST(CronMacro, FieldForms) {
  const MacroCase cases[] = {
      Minute("*", 0, true),
      Minute("*", 59, true),
      // Steps count from the field's low end; a step below 1 is 1.
      Minute("*/15", 45, true),
      Minute("*/15", 50, false),
      Mday("*/15", 1, true),
      Mday("*/15", 16, true),
      Mday("*/15", 31, true),
      Mday("*/15", 15, false),
      Minute("*/0", 37, true),
      Mday("*/0", 1, true),
      // The step needs only to end the field.
      Minute("5*/10", 20, true),
      Minute("*/10x", 20, false),
      // Numbers.
      Minute("05", 5, true),
      Minute("60", 0, false),
      Minute("60", 59, false),
      Wday("7", 0, false),
      Wday("0", 0, true),
      // Lists, read piece by piece until an empty piece.
      Minute("1,15,30", 1, true),
      Minute("1,15,30", 15, true),
      Minute("1,15,30", 30, true),
      Minute("1,15,30", 2, false),
      Minute("1,,30", 1, true),
      Minute("1,,30", 30, false),
      Minute(",5", 5, false),
      Minute("1-5,7", 1, true),
      Minute("1-5,7", 7, true),
      Minute("1-5,7", 3, false),
      Minute("a,5", 0, true),  // a piece without digits reads as 0
      // Ranges; a start from wrap on counts as 0.
      Minute("10-20", 10, true),
      Minute("10-20", 20, true),
      Minute("10-20", 21, false),
      Minute("20-10", 15, false),
      Minute("70-80", 0, true),
      Minute("70-80", 59, true),
      Minute("-5", 3, false),
      Minute("5-", 5, false),
      // Anything else.
      Minute("", 0, false),
      Minute("x", 0, false),
      Minute("**", 0, false),
      Minute(" 5", 5, false),
  };
  for (const MacroCase& c : cases) {
    EXPECT_EQ(CCronJob::Macro(String(c.field), c.low, c.high, c.wrap, c.value), c.matches)
        << "field \"" << c.field << "\" value " << c.value;
  }
}

// Numbers beyond int saturate instead of wrapping around into small ones.
TEST(CronMacro, OverflowingNumbersSaturate) {
  const MacroCase cases[] = {
      Minute("*/99999999999", 0, true),                                     // only the low end
      Minute("*/99999999999", 1, false), Minute("*/4294967297", 1, false),  // would wrap to a step of 1
      Minute("4294967301", 5, false),                                       // would wrap to 5
      Minute("4294967301,9", 5, false),  Minute("0-4294967296", 30, true),  // saturates high, not to 0
      Minute("99999999999-5", 3, true),                                     // the start counts as 0
  };
  for (const MacroCase& c : cases) {
    EXPECT_EQ(CCronJob::Macro(String(c.field), c.low, c.high, c.wrap, c.value), c.matches)
        << "field \"" << c.field << "\" value " << c.value;
  }
}

TEST(CronJob, DueLinesAtALocalTime) {
  // Sunday 14 June 2026, 12:05:40 local time.
  FakeCronClock clock;
  clock.SetNow(FakeCronClock::Local(2026, 6, 14, 12, 5, 40));
  const struct {
    const char* line;
    bool due;
    const char* script;  // the name kept by the test
  } cases[] = {
      {"5 12 * * * job.vx", true, "job.vx"},
      {"5 12 14 6 0 job.vx", true, "job.vx"},
      {"*/5 */6 1-14 6 0,3 job.vx extra fields", true, "job.vx"},
      {"5 12 * * 7 job.vx", false, "job.vx"},  // Sunday is 0
      {"6 12 * * * job.vx", false, "job.vx"},
      {"5 12 * 5 * job.vx", false, "job.vx"},  // the month counts from 1
      {"5 12 * * * sub/x.vx", true, "subx.vx"},
      {"5 12 * * * ..\\x.vx", true, "..x.vx"},
      {"5  12 * * * job.vx", false, ""},  // two blanks end the fields
      {"5 12 * * *", false, ""},
      {"5 12 * * * /", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    CCronJob job(c.line, nullptr, &clock);
    EXPECT_EQ(job.CalcolateJob(), c.due) << c.line;
    EXPECT_STREQ(job.GetScriptName(), c.script) << c.line;
  }
}

TEST(CronJob, TakesTheTimeAfreshAtEachTest) {
  FakeCronClock clock;
  clock.SetNow(FakeCronClock::Local(2026, 6, 14, 12, 4, 50));
  CCronJob job("5 12 * * * job.vx", "sig", &clock);
  EXPECT_FALSE(job.CalcolateJob());
  clock.Advance(10);
  EXPECT_TRUE(job.CalcolateJob());
  EXPECT_STREQ(job.GetSignature(), "sig");
}

}  // namespace
