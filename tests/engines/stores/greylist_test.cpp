// Greylisting: the triplets of a message, the embargo with its retry counts,
// the passed flag, the statistics, the paged view, and decisions that stay
// with the triplet asked while a purge renumbers the store.
#include "engines/stores/greylist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/checksum_md5.h"
#include "base/utility.h"
#include "base/vx_array.h"
#include "engines/stats/statistics_brevant.h"
#include "tests/base/scratch_dir.h"

namespace {

constexpr int64_t kStart = 1700000000;
std::atomic<int64_t> g_now{kStart};
// A per-thread offset added to the shared time, so one thread can stamp records in the past
// without moving the clock for the others.
thread_local int64_t t_skew = 0;  // lets one thread stamp records in the past
int64_t FakeClock() { return g_now.load() + t_skew; }

// A triplet is client, sender and recipient joined by 0x02. A list of triplets joins them with
// 0x03.
std::string T(const std::string& client, const std::string& sender, const std::string& rcpt) {
  return client + "\x02" + sender + "\x02" + rcpt;
}

class GreyTest : public ::testing::Test {
protected:
  // SetClock comes before any add, so every stamp uses the fake clock. With (1, 60), a triplet
  // added at kStart passes at kStart+60, as EmbargoOfOneMinute shows.
  GreyTest() {
    SetAppPath(dir.Root().c_str());
    std::filesystem::create_directory(dir.Path("db"));
    g_now = kStart;
    grey = std::make_unique<CGreyList>();
    grey->SetClock(FakeClock);
    grey->SetTimeOfImbargo(1, 60);
  }

  std::string Value(const std::string& triplet) {
    // Records are keyed by the MD5 of the triplet text. "<absent>" means Find located no record
    // for it.
    const CDB_RAM::RECORD* r = grey->GetByIndexPtr(grey->Find(MD5(triplet.c_str()), 0));
    return r == nullptr ? "<absent>" : std::string(r->value, r->len_value);
  }
  float Counter(const char* name) { return stats.m_day.GetValueByName(name); }

  ScratchDir dir;
  std::unique_ptr<CGreyList> grey;
  CStatitiche_Brevant stats;
};

TEST_F(GreyTest, PrepareTriplesTable) {
  // The client is the reverse name without its first label when that name has more than two
  // labels, otherwise the IP. The sender is the BATV-cleaned from, or the HELO name when from is
  // empty. Every 0x02 and 0x03 inside the inputs is removed, which is why "s\x02@y" becomes "s@y".
  const struct {
    const char* what;
    const char *rcpt, *ip, *from, *helo, *reverse;
    std::string list;
  } cases[] = {
      {"reverse name without its first label, BATV tag removed, two recipients", "a@x.example b@x.example", "192.0.2.7",
       "prvs=1234abcd=bob@sender.example", "helo.example", "mx1.mail.example.org",
       T("mail.example.org", "bob@sender.example", "a@x.example") + "\x03" +
           T("mail.example.org", "bob@sender.example", "b@x.example")},
      {"no reverse name: the address", "a@x", "192.0.2.7", "s@y", "h", "", T("192.0.2.7", "s@y", "a@x")},
      {"a two-label name: the address", "a@x", "192.0.2.7", "s@y", "h", "example.org", T("192.0.2.7", "s@y", "a@x")},
      {"empty sender: the HELO name", "a@x", "192.0.2.7", "", "helo.example", nullptr,
       T("192.0.2.7", "helo.example", "a@x")},
      {"case is kept", "A@X", "192.0.2.7", "PRVS=0001=Bob@Y", "h", "MX.Big.Example.COM",
       T("Big.Example.COM", "Bob@Y", "A@X")},
      {"an empty word ends the list", "a@x  b@x", "1.2.3.4", "s@y", "h", nullptr, T("1.2.3.4", "s@y", "a@x")},
      {"a leading blank gives no triplet", " a@x", "1.2.3.4", "s@y", "h", nullptr, ""},
      {"separators cannot smuggle a triplet", "a@x\x03other.example\x02s@y\x02z@x", "1.2.3.4", "s\x02@y", "h", nullptr,
       T("1.2.3.4", "s@y", "a@xother.examples@yz@x")},
      {"null texts", nullptr, nullptr, nullptr, nullptr, nullptr, T("", "", "")},
  };
  // res starts as "old" to check that PrepareTriples replaces it, and the returned text must equal
  // res.
  for (const auto& c : cases) {
    String res("old");
    EXPECT_EQ(std::string(grey->PrepareTriples(res, c.rcpt, c.ip, c.from, c.helo, c.reverse)), c.list) << c.what;
    EXPECT_EQ(std::string(res.GetData() ? res.GetData() : ""), c.list) << c.what;
  }
}

// An unknown triplet gives 0. Adding stores the triplet, 0x02 and a retry count of 0. A retry at
// +59 is still embargoed: the count rises to 1 and f8_grey_forze is counted. At +60 it passes and
// counts a recall and the m5 delay.
TEST_F(GreyTest, EmbargoOfOneMinute) {
  const std::string t = T("1.2.3.4", "s@y", "a@x");
  EXPECT_EQ(grey->ByPassGreyList(t.c_str(), &stats), 0);  // unknown
  EXPECT_EQ(grey->AddGreyList(t.c_str(), &stats), 1);
  EXPECT_EQ(Value(t), t + "\x02"
                          "0");
  EXPECT_TRUE(grey->IsExists(t.c_str()));

  g_now = kStart + 59;
  EXPECT_EQ(grey->ByPassGreyList(t.c_str(), &stats), 0);
  EXPECT_EQ(Value(t), t + "\x02"
                          "1");
  EXPECT_EQ(Counter("f8_grey_forze"), 1);

  g_now = kStart + 60;
  EXPECT_EQ(grey->ByPassGreyList(t.c_str(), &stats), 1);
  EXPECT_EQ(Counter("f8_grey_recall"), 1);
  EXPECT_EQ(Counter("f8_grey_m5"), 1);
  EXPECT_EQ(grey->GetByIndexPtr(0)->datetime, kStart);  // updates keep the stamp

  EXPECT_EQ(grey->AddGreyList(nullptr, &stats), 0);
  EXPECT_EQ(grey->ByPassGreyList(nullptr, &stats), 0);
  EXPECT_FALSE(grey->IsExists(nullptr));
}

// The second add finds both triplets: the count stays 2, f8_grey_bloc is not counted again, and r2
// keeps its retry count of 1.
TEST_F(GreyTest, AddingTwiceAddsAndCountsOnce) {
  const std::string list = T("c", "s", "r1") + "\x03" + T("c", "s", "r2");
  grey->AddGreyList(list.c_str(), &stats);
  g_now = kStart + 10;
  grey->ByPassGreyList(list.c_str(), &stats);
  grey->AddGreyList(list.c_str(), &stats);
  EXPECT_EQ(grey->GetRecordCount(), 2);
  EXPECT_EQ(Counter("f8_grey_bloc"), 1);
  EXPECT_EQ(Value(T("c", "s", "r2")), T("c", "s", "r2") +
                                          "\x02"
                                          "1");  // kept as it was
  // Only the first triplet of the list decides the count.
  grey->AddGreyList((T("c", "s", "r1") + "\x03" + T("c", "s", "r3")).c_str(), &stats);
  // r1 already exists, so f8_grey_bloc stays at 1 even though r3 is new and is stored.
  EXPECT_EQ(Counter("f8_grey_bloc"), 1);
  EXPECT_EQ(grey->GetRecordCount(), 3);
}

// Bucket upper bounds are inclusive: 300 is m5 and 301 is m10, and likewise at 600, 900, 1200,
// 1800 and 3600. Above 3600 is mmax. The embargo of (0, 60) lets even age 0 pass.
TEST_F(GreyTest, DelayBucketsAtTheirEdges) {
  grey->SetTimeOfImbargo(0, 60);
  const struct {
    int age;
    const char* counter;
  } cases[] = {{0, "f8_grey_m5"},     {300, "f8_grey_m5"},   {301, "f8_grey_m10"},  {600, "f8_grey_m10"},
               {601, "f8_grey_m15"},  {900, "f8_grey_m15"},  {901, "f8_grey_m20"},  {1200, "f8_grey_m20"},
               {1201, "f8_grey_m30"}, {1800, "f8_grey_m30"}, {1801, "f8_grey_m60"}, {3600, "f8_grey_m60"},
               {3601, "f8_grey_mmax"}};
  int n = 0;
  for (const auto& c : cases) {
    // Each case uses its own triplet, so every pass starts from a fresh record.
    const std::string t = T("c", "s", "r" + std::to_string(n++));
    g_now = kStart;
    grey->AddGreyList(t.c_str(), nullptr);
    g_now = kStart + c.age;
    CStatitiche_Brevant own;
    EXPECT_EQ(grey->ByPassGreyList(t.c_str(), &own), 1) << c.age;
    EXPECT_EQ(own.m_day.GetValueByName(c.counter), 1) << c.age;
    EXPECT_EQ(own.m_day.GetValueByName("f8_grey_recall"), 1) << c.age;
    // Each pass records exactly two counters: the recall and one delay bucket.
    EXPECT_EQ(own.m_day.GetCount(), 2) << c.age;
  }
}

// The list is walked in order. young, stamped at the current time, is embargoed and raised.
// unknown is skipped. old_t, at age 100, passes and ends the walk, so after is never examined. Its
// delay of 100 seconds falls in m5.
TEST_F(GreyTest, WalkStopsAtThePassingTriplet) {
  const std::string old_t = T("c", "s", "old");
  const std::string young = T("c", "s", "young");
  const std::string after = T("c", "s", "after");
  grey->AddGreyList(old_t.c_str(), nullptr);
  g_now = kStart + 100;
  grey->AddGreyList((young + "\x03" + after).c_str(), nullptr);
  const std::string list = young + "\x03" + T("c", "s", "unknown") + "\x03" + old_t + "\x03" + after;
  EXPECT_EQ(grey->ByPassGreyList(list.c_str(), &stats), 1);
  EXPECT_EQ(Value(young), young +
                              "\x02"
                              "1");  // waiting before it: raised
  EXPECT_EQ(Value(after), after +
                              "\x02"
                              "0");  // after it: not examined
  EXPECT_EQ(Counter("f8_grey_forze"), 1);
  EXPECT_EQ(Counter("f8_grey_m5"), 1);
}

// Adding and then retrying the list at age 0 raises both a and b to 1. The retry of b alone takes
// it to 2.
TEST_F(GreyTest, RetryCountsResetAndPassedFlag) {
  const std::string a = T("c", "s", "a");
  const std::string b = T("c", "s", "b");
  const std::string list = a + "\x03" + b;
  grey->AddGreyList(list.c_str(), nullptr);
  grey->ByPassGreyList(list.c_str(), nullptr);
  grey->ByPassGreyList(b.c_str(), nullptr);
  EXPECT_EQ(grey->GetForzeMoltiplicatore(list.c_str()), 2);  // the last one found
  EXPECT_EQ(grey->GetForzeMoltiplicatore(a.c_str()), 1);
  // The unknown triplet is not found, so b is the last one found and gives 2.
  EXPECT_EQ(grey->GetForzeMoltiplicatore((b + "\x03" + T("x", "y", "z")).c_str()), 2);
  EXPECT_EQ(grey->GetForzeMoltiplicatore(nullptr), 0);

  // Resetting sets each count to 0 and appends 0x02 and the passed flag 1, keeping the stamp.
  grey->AzzeraMoltiplicatore(list.c_str());
  EXPECT_EQ(Value(a), a + "\x02"
                          "0\x02"
                          "1");
  EXPECT_EQ(Value(b), b + "\x02"
                          "0\x02"
                          "1");
  EXPECT_EQ(grey->GetByIndexPtr(0)->datetime, kStart);

  // Passed: no delay statistics when let through again.
  g_now = kStart + 61;
  EXPECT_EQ(grey->ByPassGreyList(a.c_str(), &stats), 1);
  EXPECT_EQ(Counter("f8_grey_recall"), 0);
  // A retry in the embargo drops the flag again.
  grey->SetTimeOfImbargo(1, 3600);
  // With the embargo now 3600 seconds, b at age 61 is embargoed again. Its value becomes a count
  // of 1 with no passed flag.
  EXPECT_EQ(grey->ByPassGreyList(b.c_str(), nullptr), 0);
  EXPECT_EQ(Value(b), b + "\x02"
                          "1");
}

TEST_F(GreyTest, RetryCountsSaturate) {
  const std::string t = T("c", "s", "r");
  const std::string key = MD5(t.c_str());
  grey->VXInsert(key.c_str(),
                 (t + "\x02"
                      "99999999999999")
                     .c_str(),
                 0);
  // A stored count beyond the int range reads as INT_MAX, and a further retry does not wrap it.
  EXPECT_EQ(grey->GetForzeMoltiplicatore(t.c_str()), INT_MAX);
  grey->ByPassGreyList(t.c_str(), nullptr);
  EXPECT_EQ(grey->GetForzeMoltiplicatore(t.c_str()), INT_MAX);
}

// Five triplets are stamped kStart through kStart+4, with clients alternating client0 and client1.
// s0 is retried once, so its count is 1.
TEST_F(GreyTest, ViewPagesAndFilters) {
  for (int i = 0; i < 5; ++i) {
    g_now = kStart + i;
    grey->AddGreyList(T("client" + std::to_string(i % 2), "s" + std::to_string(i) + "@y", "r@x").c_str(), nullptr);
  }
  grey->ByPassGreyList(T("client0", "s0@y", "r@x").c_str(), nullptr);
  grey->Delete(MD5(T("client1", "s3@y", "r@x").c_str()));  // 4 live of 5 held

  const std::string key0 = MD5(T("client0", "s0@y", "r@x").c_str());
  const struct {
    const char* what;
    int page, start;
    const char* search;
    int col;
    int records;
  } cases[] = {
      {"page 0 is the default 100", 0, 0, nullptr, 0, 4},
      {"start 0 gives page-size records", 2, 0, nullptr, 0, 2},
      {"start 1 gives one more", 2, 1, nullptr, 0, 3},
      {"start past the end", 2, 9, nullptr, 0, 0},
      {"negative start is 0", 2, -5, nullptr, 0, 2},
      {"client column, case-insensitive", 100, 0, "^CLIENT0$", 1, 3},
      {"sender column", 100, 0, "s[12]@", 2, 2},
      {"recipient column", 100, 0, "nobody", 3, 0},
      {"count column", 100, 0, "^1$", 4, 1},
      {"key column", 100, 0, key0.c_str(), 0, 1},
      {"another column filters nothing", 100, 0, "nothing", 7, 4},
      {"a broken pattern matches nothing", 100, 0, "(", 1, 0},
  };
  for (const auto& c : cases) {
    VX_Array arr;
    EXPECT_EQ(grey->ViewGreyListDB(&arr, c.page, c.start, c.search, c.col), 1) << c.what;
    EXPECT_EQ(arr.GetRecordCount(), c.records) << c.what;
  }
  VX_Array arr;
  grey->ViewGreyListDB(&arr, 100, 0, "^1$", 4);
  const std::string line = std::to_string(kStart) +
                           "\x02"
                           "client0\x02"
                           "s0@y\x02"
                           "r@x\x02"
                           "1\x02";
  // Rows are keyed by record key. Each row is the stamp, client, sender, recipient and count, each
  // followed by 0x02.
  EXPECT_STREQ(arr.GetS(key0.c_str()), line.c_str());
  // A null array is refused with 0.
  EXPECT_EQ(grey->ViewGreyListDB(nullptr, 1, 0, nullptr, 0), 0);
}

TEST_F(GreyTest, LoadsItsStoreAtConstruction) {
  grey->AddGreyList(T("c", "s", "r").c_str(), nullptr);
  ASSERT_TRUE(grey->Save());
  // A new list loads the saved store when constructed, with no explicit Load call.
  CGreyList again;
  EXPECT_EQ(again.GetRecordCount(), 1);
  EXPECT_EQ(again.mg_value, 0);
}

// Retries are counted while the store's purge renumbers it: every retry
// lands on its own triplet and none is lost; old triplets still pass.
TEST_F(GreyTest, ByPassDuringSanitaryAndSave) {
  // With a validity of 3600 seconds and an embargo of 1800, the triplet stamped 3000 seconds back
  // passes and is not purged.
  grey->SetTimeOfValidityRecord(1, 3600);
  grey->SetTimeOfImbargo(1, 1800);
  constexpr int kTriplets = 4;
  constexpr int kRounds = 3000;
  g_now = kStart - 3000;  // old enough to pass, young enough to stay
  grey->AddGreyList(T("c", "s", "passes").c_str(), nullptr);
  g_now = kStart;
  std::vector<std::string> mine;
  for (int i = 0; i < kTriplets; ++i) {
    mine.push_back(T("c", "s", "waiting" + std::to_string(i)));
    grey->AddGreyList(mine.back().c_str(), nullptr);
  }
  // Without its folder a save fails at once but still renumbers the store:
  // many more purges meet the retries.
  std::filesystem::remove_all(dir.Path("db"));
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kTriplets; ++i) {
    // Every retry happens at kStart, inside the embargo, so it must return 0. Any other result
    // counts as wrong.
    threads.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round)
        if (grey->ByPassGreyList(mine[i].c_str(), nullptr) != 0) ++wrong;
    });
  }
  // The passing triplet is asked in a loop until the retry threads finish, and each answer must be
  // 1.
  threads.emplace_back([&] {
    const std::string pass = T("c", "s", "passes");
    while (!stop)
      if (grey->ByPassGreyList(pass.c_str(), nullptr) != 1) ++wrong;
  });
  threads.emplace_back([&] {
    // Expired records keep coming, so every pass purges and renumbers.
    for (int n = 0; !stop; ++n) {
      // Stamped 7200 seconds back, past the 3600-second validity, so each SanitaryAndSave has a
      // record to purge.
      t_skew = -7200;
      grey->AddGreyList(T("old", "s", std::to_string(n)).c_str(), nullptr);
      t_skew = 0;
      grey->SanitaryAndSave();
    }
  });
  // Only the retry threads are joined first. stop is set after them, so the pass and purge threads
  // keep running for the whole of the retries.
  for (int i = 0; i < kTriplets; ++i) threads[i].join();
  stop = true;
  threads[kTriplets].join();
  threads[kTriplets + 1].join();
  EXPECT_EQ(wrong, 0);
  // Each waiting triplet's count equals kRounds, 3000. Every retry raised its own record, and none
  // landed on another.
  for (const std::string& t : mine) EXPECT_EQ(grey->GetForzeMoltiplicatore(t.c_str()), kRounds) << t;
}

}  // namespace
