// One day's counters: the update operations, the listing for scripts, and
// the ".stc" file (layout, damaged and cut-short files, saves that fail).
#include "engines/stats/statistics_day.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/vx_array.h"
#include "tests/base/file_size_limit.h"
#include "tests/base/scratch_dir.h"
#include "tests/base/stderr_capture.h"

namespace {

// The fixed time that FixedClock hands to each day, so dates stamped on a save or a damaged load
// can be compared exactly.
constexpr time_t kClock = 1700000000;

// The returned clock ignores real time and always yields t; the day reads it when it stamps its
// date.
CStatitiche_Day::Clock FixedClock(time_t t) {
  return [t] { return t; };
}

// Little-endian pieces of a hand-made statistics file.
std::string U32(uint32_t v) {
  std::string out;
  // Writes byte i as v shifted right by 8*i and cut to a char, lowest byte first; U32(2) gives 02
  // 00 00 00.
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
  return out;
}
// Low byte then high byte; callers cast signed values to uint16_t first, so family -3 becomes
// 0xFFFD and is written FD FF.
std::string U16(uint16_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }
std::string F32(float f) {
  // The float's bit pattern is copied with memcpy rather than converted, so -2.25f is written as
  // its IEEE bits.
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return U32(bits);
}
// One record: a 4-byte name length, the name without a terminator, 2-byte family, 2-byte ord,
// 4-byte float; Record("a", 1, 0, 1) is 4+1+2+2+4 = 13 bytes.
std::string Record(const std::string& name, int16_t family, int16_t ord, float value) {
  return U32(static_cast<uint32_t>(name.size())) + name + U16(static_cast<uint16_t>(family)) +
         U16(static_cast<uint16_t>(ord)) + F32(value);
}

TEST(StatisticsDay, OperationsOnOneCounter) {
  CStatitiche_Day day;
  const struct {
    int oper;
    float value;
    float expected;
  } steps[] = {
      {STAT_ADD, 5, 5},  // created from 0
      {STAT_MAX, 3, 5},  // the larger stays
      {STAT_MIN, 3, 3},
      {STAT_DECREMENT, 99, 2},  // the value is not used
      {STAT_INCREMENT, 99, 3},
      {STAT_SUBTRACT, 1.5f, 1.5f},
      {STAT_SET, -7, -7},
      {STAT_MAX, -8, -7},
      {8, 100, -7},  // unknown operations change nothing
      {0, 100, -7},
      {-1, 100, -7},
  };
  // Every step updates the same counter, so each expected value follows from the one before: ADD 5
  // from 0 gives 5, MAX 3 keeps 5, MIN 3 gives 3, DECREMENT gives 2, INCREMENT gives 3, SUBTRACT
  // 1.5 gives 1.5.
  for (const auto& s : steps) {
    day.AddItem("f2cooperative_[mta]", 2, 0, s.value, s.oper);
    EXPECT_FLOAT_EQ(day.GetValueByName("f2cooperative_[mta]"), s.expected) << "operation " << s.oper;
  }
  EXPECT_EQ(day.GetCount(), 1);
}

TEST(StatisticsDay, CreationFamilyOrdAndPositions) {
  CStatitiche_Day day;
  day.AddItem("f1tot_conn", 1, 0, 0, STAT_INCREMENT);
  day.AddItem("fresh", 3, 4, 9, 42);  // unknown operation: created at 0
  day.AddItem("only_name");           // the script defaults: set to 0, family 0, ord 0
  day.AddItem(nullptr, 1, 0, 1, STAT_SET);
  day.AddItem("", 1, 0, 1, STAT_SET);
  // A null name, an empty name and a name one character over kMaxNameLength are all refused; a
  // name of exactly kMaxNameLength is accepted.
  day.AddItem(std::string(CStatitiche_Day::kMaxNameLength + 1, 'x').c_str(), 1, 0, 1, STAT_SET);
  day.AddItem(std::string(CStatitiche_Day::kMaxNameLength, 'y').c_str(), 1, 0, 1, STAT_SET);
  // The four accepted names are f1tot_conn, fresh, only_name and the long y name.
  ASSERT_EQ(day.GetCount(), 4);
  EXPECT_EQ(day.FindItem("f1tot_conn"), 0);
  EXPECT_EQ(day.FindItem("fresh"), 1);
  EXPECT_EQ(day.FindItem("only_name"), 2);
  EXPECT_EQ(day.FindItem("F1TOT_CONN"), -1);  // names are exact
  EXPECT_EQ(day.FindItem("absent"), -1);
  EXPECT_EQ(day.FindItem(nullptr), -1);
  EXPECT_FLOAT_EQ(day.GetValueByName("fresh"), 0);
  EXPECT_FLOAT_EQ(day.GetValueByName("absent"), 0);
  EXPECT_EQ(day.GetItem(1).family, 3);
  EXPECT_EQ(day.GetItem(1).ord, 4);
  EXPECT_EQ(day.GetItem(2).family, 0);

  // An existing counter takes the new family and ord.
  day.AddItem("fresh", 11, -2, 1, STAT_ADD);
  // The value goes from 0 to 1 by ADD, while family and ord are overwritten by the call's
  // arguments.
  EXPECT_EQ(day.GetItem(1).family, 11);
  EXPECT_EQ(day.GetItem(1).ord, -2);
  EXPECT_FLOAT_EQ(day.GetItem(1).value, 1);

  // Reset clears the name index as well as the list, so the next new name takes position 0 again.
  day.Reset();
  EXPECT_EQ(day.GetCount(), 0);
  EXPECT_EQ(day.FindItem("f1tot_conn"), -1);
  day.AddItem("again", 1, 0, 0, STAT_INCREMENT);
  EXPECT_EQ(day.FindItem("again"), 0);
}

TEST(StatisticsDay, ManyNamesKeepTheirPositions) {
  CStatitiche_Day day;
  constexpr int kNames = 10000;
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < kNames; ++i) day.AddItem(("f3fw_iphell_[" + std::to_string(i) + "]").c_str(), 3, 0, 0, 1);
  ASSERT_EQ(day.GetCount(), kNames);
  // A stride of 997 samples positions across the whole range without checking all 10000.
  for (int i = 0; i < kNames; i += 997) {
    EXPECT_EQ(day.FindItem(("f3fw_iphell_[" + std::to_string(i) + "]").c_str()), i);
    EXPECT_FLOAT_EQ(day.GetItem(i).value, 2);
  }
}

TEST(StatisticsDay, CountsFromManyThreadsAtOnce) {
  CStatitiche_Day day;
  constexpr int kThreads = 4;
  constexpr int kCounts = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&day, t] {
      for (int i = 0; i < kCounts; ++i) {
        // All threads hit one shared name, so a lost update would leave the total below 4 * 2000 =
        // 8000.
        day.AddItem("f1tot_conn", 1, 0, 0, STAT_INCREMENT);
        day.AddItem(("own_" + std::to_string(t) + "_" + std::to_string(i % 50)).c_str(), 2, 0, 0, STAT_INCREMENT);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_FLOAT_EQ(day.GetValueByName("f1tot_conn"), kThreads * kCounts);
  // Each thread makes 50 names of its own (i % 50), plus the shared one: 1 + 4 * 50 = 201.
  EXPECT_EQ(day.GetCount(), 1 + kThreads * 50);
  // Each own name is counted once every 50 iterations: 2000 / 50 = 40.
  EXPECT_FLOAT_EQ(day.GetValueByName("own_3_49"), kCounts / 50);
}

TEST(StatisticsDay, ListsValueAndFamilyForScripts) {
  CStatitiche_Day day;
  day.AddItem("f11_bayes_spam", 11, 0, 1.5f, STAT_SET);
  day.AddItem("f1max_conn_contemp", 1, 0, 6, STAT_MAX);
  VX_Array arr;
  arr.AddValueS("stale", "x");
  // The array is emptied before filling, so the stale key disappears; each value is printed with
  // three decimals, then '|', then the family.
  day.PololateArray(&arr);
  EXPECT_EQ(arr.GetRecordCount(), 2);
  EXPECT_STREQ(arr.GetS("f11_bayes_spam"), "1.500|11");
  EXPECT_STREQ(arr.GetS("f1max_conn_contemp"), "6.000|1");
  EXPECT_EQ(arr.KeyExists("stale"), 0);
  day.PololateArray(nullptr);  // nothing to fill
}

TEST(StatisticsDay, SavesTheDocumentedLayoutAndLoadsItBack) {
  ScratchDir dir;
  const std::string path = dir.Path("DAY_2026-12-14.stc");
  CStatitiche_Day day(FixedClock(kClock));
  day.AddItem("f1tot_conn", 1, 0, 0, STAT_INCREMENT);
  day.AddItem("neg", -3, -1, -2.25f, STAT_SET);
  // Save has no path to write to until Load or SaveAs has set one.
  EXPECT_EQ(day.Save(), 0);              // no file name yet
  // A missing file leaves the counters in place but still records the path, as GetFileName shows
  // next.
  EXPECT_EQ(day.Load(path.c_str()), 0);  // missing file: counters kept
  EXPECT_EQ(day.GetCount(), 2);
  EXPECT_STREQ(day.GetFileName().GetData(), path.c_str());
  ASSERT_EQ(day.Save(), 1);
  EXPECT_EQ(day.GetDate(), kClock);  // stamped on the first save
  // The header is the date then the record count; the INCREMENT counter is saved as 1.
  EXPECT_EQ(dir.Get("DAY_2026-12-14.stc"),
            U32(kClock) + U32(2) + Record("f1tot_conn", 1, 0, 1) + Record("neg", -3, -1, -2.25f));

  CStatitiche_Day back;
  ASSERT_EQ(back.Load(path.c_str()), 1);
  EXPECT_EQ(back.GetDate(), kClock);
  ASSERT_EQ(back.GetCount(), 2);
  EXPECT_STREQ(back.GetItem(1).name.GetData(), "neg");
  EXPECT_EQ(back.GetItem(1).family, -3);
  EXPECT_EQ(back.GetItem(1).ord, -1);
  EXPECT_FLOAT_EQ(back.GetItem(1).value, -2.25f);
  // The count stays 2, so the increment found the loaded entry through an index rebuilt by Load
  // rather than adding a duplicate.
  back.AddItem("f1tot_conn", 1, 0, 0, STAT_INCREMENT);  // the index was rebuilt
  EXPECT_FLOAT_EQ(back.GetValueByName("f1tot_conn"), 2);
  EXPECT_EQ(back.GetCount(), 2);
  // Load(nullptr) fails without replacing the remembered file name.
  EXPECT_EQ(back.Load(nullptr), 0);
  EXPECT_STREQ(back.GetFileName().GetData(), path.c_str());
}

TEST(StatisticsDay, EmptySetAndFailedSaveKeepTheOldFile) {
  ScratchDir dir;
  const std::string old = U32(5) + U32(1) + Record("kept", 1, 0, 7);
  dir.Put("day.stc", old);
  CStatitiche_Day day(FixedClock(kClock));
  ASSERT_EQ(day.Load(dir.Path("day.stc").c_str()), 1);
  day.Reset();
  // An empty set is not written, so the old file keeps its record.
  EXPECT_EQ(day.Save(), 0);
  EXPECT_EQ(dir.Get("day.stc"), old);

  for (int i = 0; i < 200; ++i) day.AddItem(("counter_" + std::to_string(i)).c_str(), 1, 0, 1, STAT_SET);
  {
    // 200 records exceed 64 bytes, so the write fails partway and the old file must survive whole.
    FileSizeLimit limit(64);  // as a full disk
    EXPECT_EQ(day.Save(), 0);
  }
  EXPECT_EQ(dir.Get("day.stc"), old);
  EXPECT_EQ(dir.Count(), 1);  // no temporary file left behind
  // SaveAs into a missing folder fails; the following Save still goes to day.stc, so the failed
  // call did not change the file name.
  EXPECT_EQ(day.SaveAs(dir.Path("no/such/folder.stc").c_str()), 0);
  EXPECT_EQ(day.Save(), 1);
  EXPECT_NE(dir.Get("day.stc"), old);
}

TEST(StatisticsDay, DamagedFilesLoadEmpty) {
  const std::string good = Record("a", 1, 0, 1);
  const struct {
    const char* what;
    std::string content;
  } damaged[] = {
      {"first record length 0", U32(9) + U32(1) + U32(0)},
      {"length above 32768", U32(9) + U32(2) + good + U32(32769) + std::string(32769, 'n') + U16(1) + U16(0) + F32(1)},
      {"more records counted than present", U32(9) + U32(3) + good + good},
      {"cut inside a name", U32(9) + U32(1) + U32(10) + "abc"},
      {"cut inside the value", U32(9) + U32(1) + good.substr(0, good.size() - 2)},
      {"cut inside the header", U32(9) + "\x01\x00"},
      {"empty file", ""},
      {"name with a zero byte", U32(9) + U32(1) + Record(std::string("\0x", 2), 1, 0, 1)},
  };
  ScratchDir dir;
  for (const auto& d : damaged) {
    dir.Put("bad.stc", d.content);
    // Removes the previous case's copy so each case checks a copy of its own bytes.
    std::remove(dir.Path("bad.stc.damaged").c_str());
    CStatitiche_Day day(FixedClock(kClock));
    day.AddItem("before", 1, 0, 1, STAT_SET);
    {
      StderrCapture captured(dir.Path("stderr"));
      EXPECT_EQ(day.Load(dir.Path("bad.stc").c_str()), 0) << d.what;
    }
    EXPECT_EQ(day.GetCount(), 0) << d.what;
    // The date comes from the clock, not from the damaged header.
    EXPECT_EQ(day.GetDate(), kClock) << d.what;  // stamped with the time of the load
    EXPECT_EQ(day.FindItem("a"), -1) << d.what;
    // Its bytes are kept before a save can replace them, and it is told.
    EXPECT_EQ(dir.Get("bad.stc.damaged"), d.content) << d.what;
    ASSERT_EQ(day.GetLog()->m_logs.GetCount(), 1) << d.what;
    EXPECT_EQ(day.GetLog()->m_logs.GetAt(0).loglevel, 0);
    const std::string note = day.GetLog()->m_logs.GetAt(0).message.GetData();
    // rfind with start 0 tests that the note begins with the path and the damage reason.
    EXPECT_EQ(note.rfind("statistics day file " + dir.Path("bad.stc") + ": damaged file (", 0), 0u) << note;
    EXPECT_NE(note.find("; kept 0 records; the file was copied to " + dir.Path("bad.stc.damaged")), std::string::npos)
        << note;
    // The same note is also written to stderr, followed by a newline.
    EXPECT_EQ(dir.Get("stderr"), note + "\n") << d.what;
  }
}

// A file that cannot be copied (not a regular file, or on a full disk) is
// told, and no save replaces it.
TEST(StatisticsDay, DamagedFileWithoutACopyIsNeverSavedOver) {
  ScratchDir dir;
  const std::string cut = U32(9) + U32(1) + U32(10) + "abc";
  dir.Put("cut.stc", cut);
  mkdir(dir.Path("folder.stc").c_str(), 0700);
  for (const std::string name : {"cut.stc", "folder.stc"}) {
    CStatitiche_Day day(FixedClock(kClock));
    {
      StderrCapture captured(dir.Path("stderr"));
      // The limit is one byte below the file's size, so copying cut.stc fails; folder.stc is a
      // directory and cannot be copied at all.
      FileSizeLimit full_disk(cut.size() - 1);
      EXPECT_EQ(day.Load(dir.Path(name).c_str()), 0);
    }
    ASSERT_EQ(day.GetLog()->m_logs.GetCount(), 1) << name;
    const std::string note = day.GetLog()->m_logs.GetAt(0).message.GetData();
    EXPECT_NE(note.find("no copy could be made, so the file is not saved over"), std::string::npos) << note;
    day.AddItem("new", 1, 0, 1, STAT_SET);
    // With no copy kept, Save refuses to replace the damaged file even after new counters are
    // added.
    EXPECT_EQ(day.Save(), 0) << name;
  }
  EXPECT_EQ(dir.Get("cut.stc"), cut);
  EXPECT_FALSE(dir.Exists("cut.stc.damaged"));
}

TEST(StatisticsDay, CountZeroRepeatedNamesAndTrailingBytes) {
  ScratchDir dir;
  CStatitiche_Day day(FixedClock(kClock));
  dir.Put("zero.stc", U32(77) + U32(0) + Record("ignored", 1, 0, 1));
  {
    StderrCapture captured(dir.Path("stderr"));
    EXPECT_EQ(day.Load(dir.Path("zero.stc").c_str()), 0);
  }
  EXPECT_EQ(day.GetCount(), 0);
  // A zero count still takes its date from the header (77) rather than from the clock.
  EXPECT_EQ(day.GetDate(), 77);

  // Records beyond the count are ignored; a repeated name is kept as it is
  // and counting goes to its first record.
  dir.Put("twice.stc", U32(78) + U32(2) + Record("dup", 1, 0, 1) + Record("dup", 2, 0, 5) + "trailing");
  {
    StderrCapture captured(dir.Path("stderr"));
    // Trailing bytes do not make the load fail; both counted records are loaded.
    ASSERT_EQ(day.Load(dir.Path("twice.stc").c_str()), 1);
  }
  // The bytes past the count are kept aside before a save drops them.
  EXPECT_EQ(dir.Get("twice.stc.damaged"), dir.Get("twice.stc"));
  // zero.stc got a copy too, since its record lay past a count of 0.
  EXPECT_EQ(dir.Get("zero.stc.damaged"), dir.Get("zero.stc"));
  ASSERT_EQ(day.GetCount(), 2);
  EXPECT_EQ(day.FindItem("dup"), 0);
  day.AddItem("dup", 1, 0, 0, STAT_INCREMENT);
  // Only the first dup changes, from 1 to 2; the second keeps 5.
  EXPECT_FLOAT_EQ(day.GetItem(0).value, 2);
  EXPECT_FLOAT_EQ(day.GetItem(1).value, 5);
}

}  // namespace
