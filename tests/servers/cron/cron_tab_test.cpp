// The crontab: reading, the job list's edits and saving it back.
#include "servers/cron/cron_tab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utility.h"
#include "base/vx_array.h"
#include "servers/cron/cron.h"
#include "tests/base/file_size_limit.h"
#include "tests/base/scratch_dir.h"
#include "tests/servers/cron/cron_fake_clock.h"

namespace {

// The crontab's path under the application directory: the scheduler reads it when built, and Save
// writes it.
const char kTabName[] = "scripts/cron/brevant.crontab";

// A scheduler over a scratch application directory.
class CronTab : public ::testing::Test {
protected:
  CronTab() {
    SetAppPath(dir.Root().c_str());
    mkdir(dir.Path("scripts").c_str(), 0700);
    mkdir(dir.Path("scripts/cron").c_str(), 0700);
    clock.SetNow(FakeCronClock::Local(2026, 6, 14, 12, 0, 0));
  }

  // A scheduler with no configuration and no core is enough for reading, editing and saving the
  // job list.
  std::unique_ptr<CCron> Open() { return std::make_unique<CCron>(nullptr, nullptr, &clock); }

  // "job=signature" of every job in list order, one per line.
  static std::string List(CCron& cron, const char* search = nullptr, int where = 0) {
    VX_Array array;
    // No expected list contains the stale entry, so ViewJob empties the array before filling it.
    array.AddValueS("stale", "entry");
    // where picks what search is matched against: 0 is the job line and 1 the signature, while 7
    // matches nothing in these tests. A null search lists every job.
    cron.ViewJob(&array, search, where);
    std::string all;
    for (int i = 0; i < array.GetRecordCount(); ++i)
      all += std::string(array.GetKeyByIndex(i)) + "=" + array.GetByIndexS(i) + "\n";
    return all;
  }

  ScratchDir dir;
  FakeCronClock clock;
};

TEST(CronTabText, LinesAndFields) {
  const struct {
    const char* text;
    std::vector<std::string> entries;  // "job|signature"
  } cases[] = {
      {"", {}},
      {"a b=s\n", {"a b|s"}},
      {"a b=s", {"a b|s"}},                // the last line without "\n"
      {"a\r\nb=x\r\n", {"a|", "b|x"}},     // CRLF reads as LF
      {"a\r b=\rx\n", {"a b|x"}},          // every CR goes
      {"  a b  =  s t  \n", {"a b|s t"}},  // blanks trimmed
      {"a=s=t=u\n", {"a|s"}},              // up to a second "="
      {"=s\n   =t\n\n\nb\n", {"b|"}},      // empty job lines are skipped
      {"\ta=s\n", {"\ta|s"}},              // only blanks are trimmed
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // Null job or signature data reads as an empty string, so an entry without a signature shows
    // as "job|".
    for (const CCronTabEntry& e : ParseCronTab(c.text))
      got.push_back(std::string(e.job.GetData() ? e.job.GetData() : "") + "|" +
                    (e.signature.GetData() ? e.signature.GetData() : ""));
    EXPECT_EQ(got, c.entries) << c.text;
  }
}

TEST_F(CronTab, ReadsTheWholeFileWithoutDuplicates) {
  // Of the first four lines, the second a.vx line repeats a job line and b.vx repeats the
  // signature "first", so both are dropped. That leaves 2 + 300 + 1 = 303 jobs.
  std::string text = "1 * * * * a.vx=first\r\n1 * * * * a.vx=second\r\n2 * * * * b.vx=first\r\n3 * * * * c.vx=\n";
  // Far beyond a single 4 KB read.
  for (int i = 0; i < 300; ++i)
    text += std::to_string(i % 60) + " " + std::to_string(i) + " * * * job.vx=s" + std::to_string(i) + "\n";
  text += "59 23 * * * last.vx=tail";  // no final line feed
  dir.Put(kTabName, text);
  auto cron = Open();
  EXPECT_EQ(cron->JobCount(), 2 + 300 + 1);
  EXPECT_EQ(List(*cron, "first", 1), "1 * * * * a.vx=first\n");
  EXPECT_EQ(List(*cron, "3 * * * * c.vx", 0), "3 * * * * c.vx=\n");
  EXPECT_EQ(List(*cron, "tail", 1), "59 23 * * * last.vx=tail\n");
  // i = 299 gives minute 299 % 60 = 59 and an hour field of 299, which the list keeps as written.
  EXPECT_EQ(List(*cron, "s299", 1), "59 299 * * * job.vx=s299\n");
  EXPECT_EQ(List(*cron, "tail", 7), "");
}

TEST_F(CronTab, MissingCrontabGivesNoJobsButSaves) {
  auto cron = Open();
  EXPECT_EQ(cron->JobCount(), 0);
  // There is nothing to read, yet an added job is saved with an empty signature after the "=".
  EXPECT_EQ(cron->AddJob("1 2 3 4 5 x.vx", nullptr), 1);
  EXPECT_TRUE(cron->Save());
  EXPECT_EQ(dir.Get(kTabName), "1 2 3 4 5 x.vx=\n");
}

TEST_F(CronTab, AddJobRefusesWhatWouldNotReadBack) {
  auto cron = Open();
  const struct {
    const char* job;
    const char* signature;
    int taken;
  } cases[] = {
      {nullptr, "s", 0},
      {"", nullptr, 0},
      {"   ", "s", 0},
      {"1 * * * * a.vx\n2 * * * * evil.vx", nullptr, 0},
      {"1 * * * * a.vx\r", nullptr, 0},
      {"1 * * * * a.vx=x", nullptr, 0},
      {"1 * * * * a.vx", "s\nt", 0},
      {"1 * * * * a.vx", "s\r", 0},
      {"1 * * * * a.vx", "s=t", 0},
      {"  1 * * * * a.vx  ", "  one  ", 1},
      {"1 * * * * a.vx", "other", 0},  // same job line once trimmed
      {"2 * * * * b.vx", "one", 0},    // same signature
      {"2 * * * * b.vx", "", 1},       // empty signatures may repeat
      {"3 * * * * c.vx", nullptr, 1},
  };
  // The cases run in order against one list, so later duplicates are judged against the jobs taken
  // earlier.
  for (const auto& c : cases) {
    EXPECT_EQ(cron->AddJob(c.job, c.signature), c.taken)
        << (c.job ? c.job : "(null)") << " / " << (c.signature ? c.signature : "(null)");
  }
  // Only three jobs were taken, all trimmed, and the null signature is stored as empty.
  EXPECT_EQ(List(*cron), "1 * * * * a.vx=one\n2 * * * * b.vx=\n3 * * * * c.vx=\n");
}

TEST_F(CronTab, SaveThenReloadGivesTheSameList) {
  auto cron = Open();
  ASSERT_EQ(cron->AddJob("*/5 * * * * a.vx", "alpha"), 1);
  ASSERT_EQ(cron->AddJob("0 3 * * 1-5 b.vx", nullptr), 1);
  ASSERT_EQ(cron->AddJob("0 4 1,15 * * c.vx", " gamma "), 1);
  ASSERT_TRUE(cron->Save());
  // " gamma " is trimmed when added and written as "gamma".
  EXPECT_EQ(dir.Get(kTabName), "*/5 * * * * a.vx=alpha\n0 3 * * 1-5 b.vx=\n0 4 1,15 * * c.vx=gamma\n");
  auto again = Open();
  EXPECT_EQ(List(*again), List(*cron));
}

TEST_F(CronTab, DeleteAndView) {
  auto cron = Open();
  cron->AddJob("1 * * * * a.vx", "alpha");
  cron->AddJob("2 * * * * b.vx", "beta");
  cron->AddJob("3 * * * * c.vx", "gamma");
  // A null job line deletes nothing, even with a signature that exists.
  EXPECT_EQ(cron->DeleteJob(nullptr, "alpha"), 0);
  EXPECT_EQ(cron->DeleteJob("9 * * * * none.vx", "none"), 0);
  // By signature and by line: two different jobs go.
  EXPECT_EQ(cron->DeleteJob("3 * * * * c.vx", "alpha"), 1);
  // One call removed c.vx by its line and a.vx by its signature, yet returned 1.
  EXPECT_EQ(List(*cron), "2 * * * * b.vx=beta\n");
  EXPECT_EQ(cron->DeleteJob("2 * * * * b.vx", nullptr), 1);
  EXPECT_EQ(cron->JobCount(), 0);
  cron->ViewJob(nullptr, nullptr, 0);  // nothing to fill
}

TEST_F(CronTab, AFailedSaveReportsItAndKeepsTheFile) {
  dir.Put(kTabName, "1 * * * * a.vx=alpha\n");
  auto cron = Open();
  for (int i = 0; i < 200; ++i) cron->AddJob(("2 " + std::to_string(i) + " * * * b.vx").c_str(), nullptr);
  {
    // While the limit holds, the 201 jobs do not fit in 512 bytes: Save fails and the file on disk
    // keeps its old text.
    FileSizeLimit limit(512);
    EXPECT_FALSE(cron->Save());
  }
  EXPECT_EQ(dir.Get(kTabName), "1 * * * * a.vx=alpha\n");
  // With the limit gone, the same list saves and reads back whole.
  EXPECT_TRUE(cron->Save());
  EXPECT_EQ(Open()->JobCount(), 201);
}

}  // namespace
