// The daemon's statistics for today: today's file under the application
// directory, saves, and the change of day, driven by a clock the test sets.
#include "engines/stats/statistics_brevant.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "tests/base/file_size_limit.h"
#include "tests/base/scratch_dir.h"
#include "tests/base/stderr_capture.h"

namespace {

// Seconds since 1970 of a local date and time.
time_t Local(int year, int month, int day, int hour, int minute) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return mktime(&t);
}

class DailyStatistics : public ::testing::Test {
protected:
  void SetUp() override {
    mkdir(dir.Path("db").c_str(), 0700);
    now = Local(2026, 12, 14, 15, 0);
  }

  std::unique_ptr<CStatitiche_Brevant> Make() {
    return std::make_unique<CStatitiche_Brevant>([this] { return now.load(); });
  }

  // A day's file read back on its own.
  std::unique_ptr<CStatitiche_Day> Read(const std::string& day) {
    auto set = std::make_unique<CStatitiche_Day>();
    EXPECT_EQ(set->Load(dir.Path("db/DAY_" + day).c_str()), 1) << day;
    return set;
  }

  ScratchDir dir;
  std::atomic<time_t> now{0};
};

TEST_F(DailyStatistics, NamesAndPathsOfDays) {
  auto stats = Make();
  String name;
  stats->GetName(name);
  EXPECT_STREQ(name.GetData(), "2026-12-14.stc");
  now = Local(2027, 1, 2, 0, 0);
  stats->GetName(name);
  EXPECT_STREQ(name.GetData(), "2027-01-02.stc");
  stats->SetPathDB((dir.Root() + "//").c_str());
  EXPECT_STREQ(stats->DayPath("x.stc").GetData(), (dir.Root() + "/db/DAY_x.stc").c_str());
  EXPECT_FALSE(stats->IsRotate());
  now = Local(2027, 1, 3, 0, 0);
  EXPECT_TRUE(stats->IsRotate());
  EXPECT_FALSE(stats->IsRotate());
}

TEST_F(DailyStatistics, LoadsTodaysFileAndSavesIt) {
  {
    CStatitiche_Day earlier;
    earlier.AddItem("f1tot_conn", 1, 0, 41, STAT_SET);
    ASSERT_EQ(earlier.SaveAs(dir.Path("db/DAY_2026-12-14.stc").c_str()), 1);
  }
  auto stats = Make();
  stats->SaveAll();  // before SetPathDB: nowhere to save
  stats->SetPathDB(dir.Root().c_str());
  EXPECT_FLOAT_EQ(stats->m_day.GetValueByName("f1tot_conn"), 41);
  stats->m_day.AddItem("f1tot_conn", 1, 0, 0, STAT_INCREMENT);
  now = now + 60;
  stats->SaveAll();
  auto saved = Read("2026-12-14.stc");
  EXPECT_FLOAT_EQ(saved->GetValueByName("f1tot_conn"), 42);
  EXPECT_EQ(saved->GetDate(), now.load());

  // Destruction saves once more.
  stats->m_day.AddItem("f3fw_timeout", 3, 0, 0, STAT_INCREMENT);
  stats.reset();
  EXPECT_FLOAT_EQ(Read("2026-12-14.stc")->GetValueByName("f3fw_timeout"), 1);
}

// A save says whether the day's file was written: not when the disk is full
// (the file keeps what it held); before it knows its folder, or on a day
// without counters, there is nothing to write.
TEST_F(DailyStatistics, SaveSaysWhetherTheFileWasWritten) {
  auto stats = Make();
  EXPECT_TRUE(stats->SaveAll());  // before SetPathDB
  stats->SetPathDB(dir.Root().c_str());
  EXPECT_TRUE(stats->SaveAll());  // no counters
  EXPECT_FALSE(dir.Exists("db/DAY_2026-12-14.stc"));
  stats->m_day.AddItem("f1tot_conn", 1, 0, 7, STAT_SET);
  ASSERT_TRUE(stats->SaveAll());
  const std::string before = dir.Get("db/DAY_2026-12-14.stc");
  stats->m_day.AddItem("f3fw_timeout", 3, 0, 1, STAT_SET);
  {
    FileSizeLimit full_disk(before.size());
    EXPECT_FALSE(stats->SaveAll());
  }
  EXPECT_EQ(dir.Get("db/DAY_2026-12-14.stc"), before);
  EXPECT_TRUE(stats->SaveAll());
  EXPECT_NE(dir.Get("db/DAY_2026-12-14.stc"), before);
}

TEST_F(DailyStatistics, MissingOrDamagedTodayStartsEmpty) {
  dir.Put("db/DAY_2026-12-14.stc", std::string("\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00", 12));
  for (const bool damaged : {true, false}) {
    if (!damaged) std::remove(dir.Path("db/DAY_2026-12-14.stc").c_str());
    auto stats = Make();
    stats->m_day.AddItem("stale", 1, 0, 1, STAT_SET);
    {
      StderrCapture captured(dir.Path("stderr"));
      stats->SetPathDB(dir.Root().c_str());
    }
    EXPECT_EQ(stats->m_day.GetCount(), 0) << damaged;
    EXPECT_EQ(stats->m_day.GetLog()->m_logs.GetCount(), damaged ? 1 : 0);
  }
  EXPECT_TRUE(dir.Exists("db/DAY_2026-12-14.stc.damaged"));
}

TEST_F(DailyStatistics, DayChangeClosesThePreviousDay) {
  now = Local(2026, 12, 14, 23, 50);
  auto stats = Make();
  stats->SetPathDB(dir.Root().c_str());
  stats->m_day.AddItem(CStatitiche_Brevant::kRestartCounter, 1, 0, 1765700000, STAT_SET);
  stats->m_day.AddItem("f1tot_conn", 1, 0, 0, STAT_INCREMENT);
  stats->SaveAll();

  now = Local(2026, 12, 15, 0, 5);
  stats->m_day.AddItem("f1tot_conn", 1, 0, 0, STAT_INCREMENT);  // after midnight, before the save
  stats->SaveAll();
  auto closed = Read("2026-12-14.stc");
  EXPECT_EQ(closed->GetDate(), Local(2026, 12, 14, 23, 55));
  EXPECT_FLOAT_EQ(closed->GetValueByName("f1tot_conn"), 2);
  EXPECT_FALSE(dir.Exists("db/DAY_2026-12-15.stc"));
  ASSERT_EQ(stats->m_day.GetCount(), 1);
  EXPECT_FLOAT_EQ(stats->m_day.GetValueByName(CStatitiche_Brevant::kRestartCounter), 1765700000);
  EXPECT_EQ(stats->m_day.GetItem(0).family, 1);

  // The next save writes the new day's file.
  stats->m_day.AddItem("f1tot_conn", 1, 0, 0, STAT_INCREMENT);
  now = Local(2026, 12, 15, 0, 6);
  stats->SaveAll();
  auto today = Read("2026-12-15.stc");
  EXPECT_EQ(today->GetCount(), 2);
  EXPECT_FLOAT_EQ(today->GetValueByName("f1tot_conn"), 1);
  EXPECT_EQ(today->GetDate(), now.load());
  EXPECT_FLOAT_EQ(Read("2026-12-14.stc")->GetValueByName("f1tot_conn"), 2);
}

}  // namespace
