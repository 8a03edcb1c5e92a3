#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "base/mythread.h"
#include "bindings/creeq.h"
#include "bindings/vx_tempo.h"

namespace {

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
public:
  explicit ScopedTimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    m_had = old != nullptr;
    if (m_had) m_old = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (m_had)
      setenv("TZ", m_old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

private:
  bool m_had;
  std::string m_old;
};

TEST(TempoTest, DatesAreUtcWhateverTheLocalZone) {
  const struct {
    const char* format;
    int time;
    const char* text;
  } cases[] = {
      {nullptr, 784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"%Y-%m-%d", 86400, "1970-01-02"},
      {"%A %B %d %H:%M", 1700000000, "Tuesday November 14 22:13"},
      {"%Y-%m-%d %H:%M:%S", 2147483647, "2038-01-19 03:14:07"},
      {"", 86400, ""},
  };
  for (const char* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT", "Asia/Tokyo"}) {
    ScopedTimeZone tz(zone);
    VX_Tempo tempo;
    for (const auto& c : cases) EXPECT_STREQ(tempo.DateTimeFormat(c.format, c.time), c.text) << zone << " " << c.time;
  }
}

TEST(TempoTest, TimeBelowOneMeansNow) {
  ScopedTimeZone tz("UTC0");  // "%s" reads the broken-down time as local time
  VX_Tempo tempo;
  for (int moment : {0, -1, -2147483647 - 1}) {
    const time_t before = std::time(nullptr);
    const std::string text = tempo.DateTimeFormat("%s", moment);
    const time_t after = std::time(nullptr);
    const long shown = std::atol(text.c_str());
    EXPECT_GE(shown, before) << moment;
    EXPECT_LE(shown, after) << moment;
  }
  const long now = std::time(nullptr);
  EXPECT_LE(std::labs(tempo.Time() - now), 1);
}

TEST(TempoTest, TextTooLongForTheResultGivesEmpty) {
  VX_Tempo tempo;
  const std::string fits(VX_Tempo::kMaxDateText, 'x');
  EXPECT_EQ(std::string(tempo.DateTimeFormat(fits.c_str(), 86400)), fits);
  const std::string longer(VX_Tempo::kMaxDateText + 1, 'x');
  EXPECT_STREQ(tempo.DateTimeFormat(longer.c_str(), 86400), "");
  std::string expanding;
  for (int i = 0; i < 30; ++i) expanding += "%c";
  EXPECT_STREQ(tempo.DateTimeFormat(expanding.c_str(), 86400), "");
  EXPECT_STREQ(tempo.DateTimeFormat("%Y", 86400), "1970");  // the buffer is reusable after a miss
}

TEST(TempoTest, TickCountStartsAtCreationAndSleepWaits) {
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  VX_Tempo tempo;
  const int first = tempo.GetTickCountT();
  EXPECT_GE(first, 0);
  // No more than the time since creation, however long a loaded machine
  // took to get here.
  EXPECT_LE(first, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() + 1);

  // No wait at all, rather than the size of a negative wait: a bound well
  // below the longest of them and far above any scheduling delay.
  start = Clock::now();
  tempo.Seelp(0);
  tempo.Seelp(-100);
  tempo.Seelp(-100000);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));

  start = Clock::now();
  tempo.Seelp(30);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_GE(tempo.GetTickCountT(), first + 30);
}

// A long pause on a worker thread ends as soon as the thread is asked to
// stop, so stopping it does not wait for the pause.
TEST(TempoTest, SleepOnAThreadEndsWhenTheThreadStops) {
  struct Sleeper {
    VX_Tempo tempo;
    std::atomic<bool> sleeping{false};
    CMyThread thread;
  } sleeper;
  sleeper.thread.SetFunction(
      [](void* param) -> void* {
        auto* s = static_cast<Sleeper*>(param);
        s->sleeping = true;
        s->tempo.Seelp(600000);
        return nullptr;
      },
      &sleeper);
  ASSERT_TRUE(sleeper.thread.WatchComm());
  while (!sleeper.sleeping) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(sleeper.thread.StopComm(-1));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(CREeqTest, MatchesKeepTheirFirstFiveGroups) {
  const struct {
    const char* subject;
    const char* pattern;
    int options;
    int result;
    const char* groups[5];
  } cases[] = {
      {"key=value", "(\\w+)=(\\w+)", 0, 1, {"key", "value", "", "", ""}},
      {"KEY=x", "(key)=", 0, 0, {"", "", "", "", ""}},
      {"KEY=x", "(key)=", 1, 1, {"KEY", "", "", "", ""}},
      {"abcdefg", "(a)(b)(c)(d)(e)(f)", 0, 1, {"a", "b", "c", "d", "e"}},
      {"ac", "(a)(b)?(c)", 0, 1, {"a", "", "c", "", ""}},
      {"line1\nline2", "^(line2)$", 2, 1, {"line2", "", "", "", ""}},
      {"a\nb", "a.b", 0, 0, {"", "", "", "", ""}},
      {"a\nb", "(a.b)", 4, 1, {"a\nb", "", "", "", ""}},
      {"", ".*", 0, 0, {"", "", "", "", ""}},
      {nullptr, ".*", 0, 0, {"", "", "", "", ""}},
      {"text", "(unclosed", 0, 0, {"", "", "", "", ""}},
      {"text", nullptr, 0, 0, {"", "", "", "", ""}},
  };
  CREeq re;
  for (const auto& c : cases) {
    re.REeq("x=y", "(\\w)=(\\w)", 0);  // the groups of an earlier match must not survive
    EXPECT_EQ(re.REeq(c.subject, c.pattern, c.options), c.result) << c.pattern;
    const char* got[5] = {re.r1(), re.r2(), re.r3(), re.r4(), re.r5()};
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(got[i], c.groups[i]) << c.pattern << " group " << i + 1;
  }
}

TEST(CREeqTest, LongCapturesAreCutAt4095Bytes) {
  const std::string subject = "<" + std::string(5000, 'z') + ">";
  CREeq re;
  ASSERT_EQ(re.REeq(subject.c_str(), "<(z+)>", 0), 1);
  EXPECT_EQ(std::string(re.r1()), std::string(4095, 'z'));
}

}  // namespace
