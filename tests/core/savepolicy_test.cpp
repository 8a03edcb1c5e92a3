#include "core/savepolicy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/db_ram.h"
#include "base/utility.h"
#include "core/countconn.h"
#include "tests/base/file_size_limit.h"
#include "tests/base/scratch_dir.h"
#include "tests/base/stderr_capture.h"

namespace {

using Outcome = CStoreSavePolicy::Outcome;
using Kind = CStoreSavePolicy::Kind;

constexpr int64_t kStart = 1800000000;

// The stores' own clock (they take a plain function).
int64_t g_store_now = kStart;
int64_t StoreNow() { return g_store_now; }

std::vector<std::string> Messages(CLogSimple& log) {
  std::vector<std::string> out;
  CSessionGuard hold(log);
  for (int i = 0; i < log.m_logs.GetSize(); ++i) out.push_back(log.m_logs.GetAt(i).message.GetData());
  log.m_logs.RemoveAll();
  return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line == text) return true;
  }
  return false;
}

class SavePolicy : public ::testing::Test {
protected:
  void SetUp() override {
    SetAppPath(dir.Root().c_str());
    g_store_now = kStart;
  }

  // A clock that moves on only when told to.
  CStoreSavePolicy MakePolicy() {
    return CStoreSavePolicy([this] { return now; });
  }

  // Moves past the next due time and makes one attempt.
  Outcome NextSave(CStoreSavePolicy& policy, bool busy = false) {
    now = policy.GetTimeToSave() + 1;
    return policy.SaveAll(false, busy, log);
  }

  ScratchDir dir;
  int64_t now = kStart;
  CLogSimple log;
};

TEST_F(SavePolicy, NothingIsDueWithinAMinuteUnlessForced) {
  CStoreSavePolicy policy = MakePolicy();
  int full_steps = 0;
  policy.AddStep(Kind::Full, [&] { ++full_steps; });
  now = kStart + 60;
  EXPECT_EQ(policy.SaveAll(false, false, log), Outcome::NotDue);
  EXPECT_EQ(policy.GetCountSaveForze(), 1);  // an attempt before the mark is not counted
  EXPECT_EQ(policy.SaveAll(true, true, log), Outcome::Full);
  EXPECT_EQ(full_steps, 1);
  EXPECT_EQ(policy.GetTimeToSave(), kStart + 120);
  now = kStart + 121;
  EXPECT_EQ(policy.SaveAll(false, false, log), Outcome::Hygiene);
}

TEST_F(SavePolicy, BusyWorkersPostponeUntilThe999thAttempt) {
  CStoreSavePolicy policy = MakePolicy();
  policy.SetConnectionIdSource([] { return 4242; });
  now = kStart + 61;
  int postponed = 0;
  Outcome outcome = Outcome::Postponed;
  while (outcome == Outcome::Postponed && postponed < 5000) {
    outcome = policy.SaveAll(false, true, log);
    if (outcome == Outcome::Postponed) ++postponed;
  }
  EXPECT_EQ(postponed, 998);
  EXPECT_EQ(outcome, Outcome::Hygiene);  // the 999th attempt saves, workers still busy
  EXPECT_EQ(GetAntispamIdConnFromDisk(), 4242);
  EXPECT_EQ(policy.GetCountSaveForze(), 1);

  // Idle workers: the first attempt past the mark saves at once.
  EXPECT_EQ(NextSave(policy, false), Outcome::Hygiene);
  // A postponed attempt leaves the files alone.
  ASSERT_TRUE(WriteAntispamIdConnToDisk(1));
  EXPECT_EQ(NextSave(policy, true), Outcome::Postponed);
  EXPECT_EQ(GetAntispamIdConnFromDisk(), 1);
}

TEST_F(SavePolicy, NineHygieneSavesThenAFullOneAndForcedSavesAreFull) {
  CStoreSavePolicy policy = MakePolicy();
  std::string outcomes;
  for (int i = 0; i < 20; ++i) outcomes += NextSave(policy) == Outcome::Full ? 'F' : 'h';
  EXPECT_EQ(outcomes, "hhhhhhhhhFhhhhhhhhhF");

  EXPECT_EQ(policy.SaveAll(true, false, log), Outcome::Full);  // right after a full save
  // A forced save restarts the count.
  outcomes.clear();
  for (int i = 0; i < 10; ++i) outcomes += NextSave(policy) == Outcome::Full ? 'F' : 'h';
  EXPECT_EQ(outcomes, "hhhhhhhhhF");

  const std::vector<std::string> lines = Messages(log);
  EXPECT_TRUE(Has(lines, "Start Automatic Save"));
  EXPECT_TRUE(Has(lines, "Hygiene DB O.K."));
  EXPECT_TRUE(Has(lines, "Save DB O.K"));
  EXPECT_TRUE(Has(lines, "End Automatic Save"));
}

TEST_F(SavePolicy, EachKindRunsItsOwnEntriesInOrder) {
  CStoreSavePolicy policy = MakePolicy();
  std::string trace;
  policy.AddStep(Kind::Hygiene, [&] { trace += "purge,"; });
  policy.AddStep(Kind::Full, [&] { trace += "stats,"; });
  policy.AddStep(Kind::Hygiene, [&] { trace += "stats,"; });
  policy.AddStep(Kind::Full, [&] { trace += "refresh,"; });
  NextSave(policy);
  EXPECT_EQ(trace, "purge,stats,");
  trace.clear();
  policy.SaveAll(true, true, log);
  EXPECT_EQ(trace, "stats,refresh,");
}

// Hygiene writes a store only when records expired; a full save writes it
// whole; the connection counter and the statistics step run either way.
TEST_F(SavePolicy, HygieneWritesOnlyStoresThatLostRecords) {
  CDB_RAM fresh;
  CDB_RAM stale;
  fresh.SetClock(StoreNow);
  stale.SetClock(StoreNow);
  ASSERT_TRUE(fresh.Open("fresh.db"));
  ASSERT_TRUE(stale.Open("stale.db"));
  fresh.SetTimeOfValidityRecord(1, 3600);
  stale.SetTimeOfValidityRecord(1, 60);
  const std::string empty_store = dir.Get("fresh.db");
  fresh.Insert("a.example", "1", 1, 0);
  stale.Insert("old.example", "1", 1, 0);
  g_store_now = kStart + 120;  // stale's record is past its minute
  stale.Insert("new.example", "1", 1, 0);

  CStoreSavePolicy policy = MakePolicy();
  int stats = 0;
  int next_id = 10;
  policy.SetConnectionIdSource([&] { return next_id; });
  for (CDB_RAM* store : {&fresh, &stale}) policy.AddStore(Kind::Hygiene, store, "store");
  policy.AddStep(Kind::Hygiene, [&] { ++stats; });
  policy.AddStore(Kind::Full, &fresh, "fresh.db");

  ASSERT_EQ(NextSave(policy), Outcome::Hygiene);
  EXPECT_EQ(dir.Get("fresh.db"), empty_store);
  EXPECT_EQ(stats, 1);
  EXPECT_EQ(GetAntispamIdConnFromDisk(), 10);
  CDB_RAM reread;
  ASSERT_TRUE(reread.Open("stale.db"));
  ASSERT_TRUE(reread.Load());
  EXPECT_EQ(reread.GetRealRecordCount(), 1);
  EXPECT_GE(reread.Find("new.example", 0), 0);
  EXPECT_EQ(reread.Find("old.example", 0), -1);

  next_id = 11;
  ASSERT_EQ(policy.SaveAll(true, false, log), Outcome::Full);
  EXPECT_NE(dir.Get("fresh.db"), empty_store);
  EXPECT_EQ(GetAntispamIdConnFromDisk(), 11);
}

// A save that could not write every store says which, in the log and to the
// operator (the log may be on the full disk too), and only a save that wrote
// them all says O.K.; a store that could not be written keeps its file.
TEST_F(SavePolicy, StoresThatCannotBeWrittenAreNamedAndTheSaveIsNotOK) {
  CDB_RAM store;
  store.SetClock(StoreNow);
  ASSERT_TRUE(store.Open("big.db"));
  store.SetTimeOfValidityRecord(1, 60);
  store.Insert("key", "v", 1, 0);
  ASSERT_TRUE(store.Save());
  const std::string before = dir.Get("big.db");
  const std::string large(4000, 'x');
  g_store_now = kStart + 120;  // "key" is past its minute
  store.Insert("large", large.c_str(), static_cast<int>(large.size()), 0);

  CStoreSavePolicy policy = MakePolicy();
  bool embargo_saved = true;
  policy.AddStore(Kind::Hygiene, &store, "db/big.db");
  policy.AddStep(Kind::Hygiene, "db/embargo.db", [&] { return embargo_saved; });
  policy.AddStore(Kind::Full, &store, "db/big.db");
  ScratchDir out;
  StderrCapture captured(out.Path("stderr"));
  {
    FileSizeLimit full_disk(before.size() + 100);
    EXPECT_EQ(NextSave(policy), Outcome::Hygiene);
    EXPECT_EQ(policy.SaveAll(true, false, log), Outcome::Full);
    EXPECT_TRUE(policy.GetUnsaved() == "db/big.db");
    embargo_saved = false;
    EXPECT_EQ(NextSave(policy), Outcome::Hygiene);
    EXPECT_TRUE(policy.GetUnsaved() == "db/embargo.db");
  }
  EXPECT_EQ(dir.Get("big.db"), before);
  std::vector<std::string> lines = Messages(log);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Error saving the stores: db/big.db"), 2);
  EXPECT_TRUE(Has(lines, "Error saving the stores: db/embargo.db"));  // nothing expired any more
  EXPECT_FALSE(Has(lines, "Hygiene DB O.K."));
  EXPECT_FALSE(Has(lines, "Save DB O.K"));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "End Automatic Save"), 3);

  // Space again: the same saves say O.K.
  embargo_saved = true;
  EXPECT_EQ(policy.SaveAll(true, false, log), Outcome::Full);
  EXPECT_EQ(NextSave(policy), Outcome::Hygiene);
  lines = Messages(log);
  EXPECT_TRUE(Has(lines, "Save DB O.K"));
  EXPECT_TRUE(Has(lines, "Hygiene DB O.K."));
  EXPECT_TRUE(policy.GetUnsaved().IsEmpty());
  EXPECT_NE(dir.Get("big.db"), before);
  captured.Restore();
  EXPECT_EQ(out.Get("stderr"),
            "Error saving the stores: db/big.db\nError saving the stores: db/big.db\n"
            "Error saving the stores: db/embargo.db\n");
}

}  // namespace
