/*
 * Exercises CDB_RAM, a keyed record store held in memory and kept in a file. The tests build the
 * file format byte by byte and cover loading, saving, renumbering, recovery from damaged or
 * foreign files, inserts, updates, deletes, exact and pattern lookup, queries, expiry by validity
 * period, store-name checks, failed saves, concurrent use and the save guards. A clock reading
 * g_now lets each case set the time. PlainStore is a straightforward model that a randomized run
 * compares the store against step by step.
 */
#include "base/db_ram.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/utility.h"
#include "base/vx_array.h"
#include "tests/base/file_size_limit.h"
#include "tests/base/scratch_dir.h"
#include "tests/base/stderr_capture.h"

namespace {

// Seconds in a day.
constexpr int64_t kDay = 86400;
constexpr int64_t kStart = 1700000000;
// Atomic because the store may read the clock from several threads at once in the concurrent case.
std::atomic<int64_t> g_now{kStart};
int64_t FakeClock() { return g_now.load(); }

// ---- the file format, built byte by byte from its description

std::string Int32(int32_t value) {
  // Four little-endian bytes, as every number in the file is written.
  const uint32_t v = static_cast<uint32_t>(value);
  const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 24)};
  return std::string(bytes, 4);
}

struct FileRecord {
  int32_t datetime;
  std::string key;
  std::string value;
};

std::string RecordBytes(const FileRecord& r) {
  // A record is twelve header bytes and then its texts; {1, "a", "x"} takes 14 bytes, the smallest
  // record the store keeps.
  return Int32(r.datetime) + Int32(static_cast<int32_t>(r.key.size())) + Int32(static_cast<int32_t>(r.value.size())) +
         r.key + r.value;
}

std::string StoreFile(const std::string& magic, int32_t count, const std::vector<FileRecord>& records) {
  // The count is given apart from the records, so a header can disagree with what follows.
  std::string bytes = magic + Int32(count);
  for (const FileRecord& r : records) bytes += RecordBytes(r);
  return bytes;
}

std::string StoreFile(const std::string& magic, const std::vector<FileRecord>& records) {
  return StoreFile(magic, static_cast<int32_t>(records.size()), records);
}

// ---- what a store holds, walked by record number as callers do

struct Held {
  int datetime;
  std::string key;
  std::string value;
  bool deleted;
  bool operator==(const Held&) const = default;
};

// Walks the records by number inside a transaction and checks that each record's index equals its
// position. The key is read as C text, so it stops at a NUL, and the value is read by its length.
std::vector<Held> Contents(CDB_RAM& store) {
  std::vector<Held> out;
  store.BiginTranstion();
  for (int i = 0; i < store.GetRecordCount(); ++i) {
    CDB_RAM::RECORD* r = store.GetByIndexPtr(i);
    if (r == nullptr) {
      ADD_FAILURE() << "no record " << i;
      continue;
    }
    EXPECT_EQ(r->index, static_cast<unsigned int>(i));
    out.push_back({r->datetime, r->key.GetData() ? r->key.GetData() : "",
                   r->value ? std::string(r->value, static_cast<size_t>(r->len_value)) : std::string(), r->isdelete});
  }
  store.EndTransation();
  return out;
}

std::vector<Held> AsHeld(const std::vector<FileRecord>& records) {
  std::vector<Held> out;
  for (const FileRecord& r : records) out.push_back({r.datetime, r.key, r.value, false});
  return out;
}

// The array's keys in its own order.
std::vector<std::string> Keys(VX_Array& array) {
  std::vector<std::string> keys;
  for (int i = 0; i < array.GetRecordCount(); ++i) keys.push_back(array.GetKeyByIndex(i));
  return keys;
}

class StoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Relative store names such as "db/s.db" are looked up under the scratch directory.
    SetAppPath(dir.Root().c_str());
    std::filesystem::create_directory(dir.Path("db"));
    g_now = kStart;
  }

  // A store opened on name with the fake clock.
  void OpenStore(CDB_RAM& store, const char* name) {
    // The clock is set before Open, so every stamp comes from g_now.
    store.SetClock(FakeClock);
    ASSERT_TRUE(store.Open(name));
  }

  std::vector<std::string> LeftoverFiles(const char* folder) const {
    // A failed save must leave nothing else in the folder.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path(folder)))
      names.push_back(entry.path().filename().string());
    return names;
  }

  ScratchDir dir;
};

// ------------------------------------------------------------------ format

TEST_F(StoreTest, OpenOfMissingFileCreatesAnEmptyCurrentStore) {
  // Before Open the type is 0; a missing file is created as the magic followed by a zero count.
  CDB_RAM store;
  EXPECT_EQ(store.GetTypeDB(), 0);
  ASSERT_TRUE(store.Open("db/new.db"));
  EXPECT_EQ(store.GetTypeDB(), 2);
  EXPECT_EQ(dir.Get("db/new.db"), std::string("DBK2.0") + Int32(0));
  // A file without records loads nothing, so Load reports false.
  EXPECT_FALSE(store.Load());  // no record to read
}

TEST_F(StoreTest, ReadsBothMagicsAndWritesTheCurrentOneInBucketOrder) {
  // File order is not bucket order: 0xFF and 0x01 share bucket 1, then "A"
  // (65), then "b" (98), each bucket in the order its records were read.
  const std::vector<FileRecord> in_file = {
      {100, "b1", "one"}, {200, "\xFFy", "two"}, {300, "A2", "three"}, {400, "\x01x", "four"}, {500, "b0", "five"}};
  // In the store's buckets, keyed by the absolute value of the first byte as a signed char, 0xFF
  // and 0x01 both fall in 1, before "A" (65) and "b" (98).
  const std::vector<FileRecord> bucket_order = {in_file[1], in_file[3], in_file[2], in_file[0], in_file[4]};
  for (const auto& [magic, type] : {std::pair{"DBK1.0", 1}, std::pair{"DBK2.0", 2}}) {
    SCOPED_TRACE(magic);
    dir.Put("db/s.db", StoreFile(magic, in_file));
    CDB_RAM store;
    ASSERT_TRUE(store.Open("db/s.db"));
    EXPECT_EQ(store.GetTypeDB(), type);
    ASSERT_TRUE(store.Load());
    EXPECT_EQ(Contents(store), AsHeld(in_file));  // numbered in file order until the save
    ASSERT_TRUE(store.Save());
    // Either magic is read, but a save always writes "DBK2.0" and renumbers the records in bucket
    // order.
    EXPECT_EQ(dir.Get("db/s.db"), StoreFile("DBK2.0", bucket_order));
    EXPECT_EQ(Contents(store), AsHeld(bucket_order));
  }
}

TEST_F(StoreTest, RoundTripKeepsBinaryValuesAndCutsKeysAtTheirFirstNul) {
  // The key "ab\0cd" comes back as "ab", the value keeps its NUL, and the negative stamp -5
  // survives the round trip.
  dir.Put("db/s.db", StoreFile("DBK2.0", {{7, std::string("ab\0cd", 5), std::string("v\0w", 3)}, {-5, "k", "\xff"}}));
  CDB_RAM store;
  ASSERT_TRUE(store.Open("db/s.db"));
  ASSERT_TRUE(store.Load());
  EXPECT_EQ(Contents(store), (std::vector<Held>{{7, "ab", std::string("v\0w", 3), false}, {-5, "k", "\xff", false}}));
  ASSERT_TRUE(store.Save());
  CDB_RAM again;
  ASSERT_TRUE(again.Open("db/s.db"));
  ASSERT_TRUE(again.Load());
  EXPECT_EQ(Contents(again), Contents(store));
}

// A file without a store header is kept aside and told; the store stays not
// valid and never saves over it. An earlier copy of a damaged file stays as
// it was.
TEST_F(StoreTest, FileWithoutAStoreHeaderIsCopiedAsideAndLeftAlone) {
  const std::string foreign = "NOTADB\x01\x00\x00\x00 some bytes";
  dir.Put("db/s.db", foreign);
  // An existing .damaged file is never overwritten, so the copy goes to .damaged.2.
  dir.Put("db/s.db.damaged", "an earlier copy");
  CDB_RAM store;
  {
    StderrCapture captured(dir.Path("stderr"));
    EXPECT_FALSE(store.Open("db/s.db"));
  }
  EXPECT_EQ(dir.Get("db/s.db.damaged"), "an earlier copy");
  EXPECT_EQ(dir.Get("db/s.db.damaged.2"), foreign);
  const std::string note = "record store " + dir.Path("db/s.db") +
                           ": no store header; kept 0 records; the file was copied to " + dir.Path("db/s.db.damaged.2");
  // The same note reaches stderr and the store's log at level 0.
  EXPECT_EQ(dir.Get("stderr"), note + "\n");
  ASSERT_EQ(store.GetLog()->m_logs.GetCount(), 1);
  EXPECT_EQ(store.GetLog()->m_logs.GetAt(0).loglevel, 0);
  EXPECT_STREQ(store.GetLog()->m_logs.GetAt(0).message.GetData(), note.c_str());
  EXPECT_FALSE(store.Load());
  // An insert still works in memory, but Save refuses and the foreign file stays as it was.
  EXPECT_EQ(store.Insert("k", "v", 1, 0), 1);  // memory still works
  EXPECT_FALSE(store.Save());
  EXPECT_EQ(dir.Get("db/s.db"), foreign);
}

// What is not a regular file cannot be copied: it is told and stays.
TEST_F(StoreTest, StoreThatIsNotAFileIsToldAndLeftAlone) {
  // A directory stands where the store file should be.
  std::filesystem::create_directory(dir.Path("db/s.db"));
  CDB_RAM store;
  {
    StderrCapture captured(dir.Path("stderr"));
    EXPECT_FALSE(store.Open("db/s.db"));
  }
  EXPECT_EQ(dir.Get("stderr"), "record store " + dir.Path("db/s.db") +
                                   ": not a regular file; kept 0 records; no copy could be made, so the file is not "
                                   "saved over\n");
  EXPECT_EQ(store.GetLog()->m_logs.GetCount(), 1);
  EXPECT_FALSE(dir.Exists("db/s.db.damaged"));
  EXPECT_FALSE(store.Save());
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path("db/s.db")));
}

// A damaged file whose copy cannot be made (a full disk) keeps its intact
// records in memory, but no save replaces the file.
TEST_F(StoreTest, DamagedFileWithoutACopyIsNeverSavedOver) {
  // The count promises 2 records, but only one follows, plus 4 stray bytes.
  const std::string damaged = StoreFile("DBK2.0", 2, {{1, "a", "x"}}) + Int32(1);
  dir.Put("db/s.db", damaged);
  CDB_RAM store;
  ASSERT_TRUE(store.Open("db/s.db"));
  {
    StderrCapture captured(dir.Path("stderr"));
    // Files are limited to one byte less than the damaged file, so copying it aside fails while
    // the one intact record is still kept.
    FileSizeLimit full_disk(damaged.size() - 1);
    ASSERT_TRUE(store.Load());
  }
  EXPECT_EQ(store.GetRecordCount(), 1);
  ASSERT_EQ(store.GetLog()->m_logs.GetCount(), 1);
  const std::string note = store.GetLog()->m_logs.GetAt(0).message.GetData();
  EXPECT_NE(note.find("kept 1 records; no copy could be made, so the file is not saved over"), std::string::npos)
      << note;
  EXPECT_FALSE(dir.Exists("db/s.db.damaged"));
  EXPECT_FALSE(store.Save());
  EXPECT_EQ(dir.Get("db/s.db"), damaged);
}

TEST_F(StoreTest, LoadOfAFileWithoutRecordsKeepsWhatIsInMemory) {
  CDB_RAM store;
  OpenStore(store, "db/s.db");
  ASSERT_EQ(store.Insert("k", "v", 1, 0), 1);
  // Loading a file that has no records returns false and leaves the inserted record in memory.
  EXPECT_FALSE(store.Load());
  EXPECT_EQ(store.GetRecordCount(), 1);
  EXPECT_EQ(store.Find("k", 0), 0);
}

// Whatever was read whole is kept; the file is copied aside first, and the
// owner and the operator learn of it.
TEST_F(StoreTest, DamagedFilesKeepTheRecordsReadWholeAndAreCopiedAside) {
  const std::vector<FileRecord> good = {{1, "a", "x"}, {2, "b", "yy"}, {3, "c", "zzz"}};
  // A header that claims 3 records, followed by the first two; each case below appends or changes
  // bytes and gives how many records should survive.
  const std::string head = StoreFile("DBK2.0", 3, {good[0], good[1]});
  const std::string third = RecordBytes(good[2]);
  struct Case {
    const char* what;
    std::string bytes;
    int kept;
  } cases[] = {
      {"value length 0", head + Int32(3) + Int32(1) + Int32(0) + "c", 2},
      {"value length negative", head + Int32(3) + Int32(1) + Int32(-7) + "c", 2},
      {"key length above the limit", head + Int32(3) + Int32(40000) + Int32(3) + "c", 2},
      {"key length 0", head + Int32(3) + Int32(0) + Int32(3) + "zzz", 2},
      {"cut inside the value", head + third.substr(0, third.size() - 1), 2},
      {"cut inside the record header", head + third.substr(0, 7), 2},
      {"count beyond the records", StoreFile("DBK2.0", 1000, good), 3},
      {"largest count", StoreFile("DBK2.0", INT32_MAX, good), 3},
      {"records beyond the count", StoreFile("DBK2.0", 2, good), 2},
      {"cut inside the file header", "DBK2.0\x03", 0},
      {"negative count", StoreFile("DBK2.0", -3, good), 0},
      {"count 0 before records", StoreFile("DBK2.0", 0, good), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case's copy must land at the plain .damaged name, so the previous one is removed first.
    std::filesystem::remove(dir.Path("db/s.db.damaged"));
    dir.Put("db/s.db", c.bytes);
    CDB_RAM store;
    ASSERT_TRUE(store.Open("db/s.db"));
    {
      StderrCapture captured(dir.Path("stderr"));
      // Load is true exactly when at least one record was kept.
      EXPECT_EQ(store.Load(), c.kept > 0);
    }
    EXPECT_EQ(store.GetRecordCount(), c.kept);
    EXPECT_EQ(Contents(store), AsHeld(std::vector<FileRecord>(good.begin(), good.begin() + c.kept)));
    EXPECT_EQ(dir.Get("db/s.db.damaged"), c.bytes);
    // The owner learns what was dropped, at every log level, as does the
    // operator.
    ASSERT_EQ(store.GetLog()->m_logs.GetCount(), 1);
    EXPECT_EQ(store.GetLog()->m_logs.GetAt(0).loglevel, 0);
    const std::string note = store.GetLog()->m_logs.GetAt(0).message.GetData();
    EXPECT_EQ(note.rfind("record store " + dir.Path("db/s.db") + ": ", 0), 0u) << note;
    EXPECT_NE(note.find("; kept " + std::to_string(c.kept) + " records; the file was copied to " +
                        dir.Path("db/s.db.damaged")),
              std::string::npos)
        << note;
    EXPECT_EQ(dir.Get("stderr"), note + "\n");
    // Once copied, the file may be replaced by what was kept.
    ASSERT_TRUE(store.Save());
  }
}

// A whole file is neither copied nor told.
TEST_F(StoreTest, WholeFilesAreNotCopiedAside) {
  // A good file, an old-magic file with no records and a zero-byte file all count as whole.
  for (const std::string& bytes : {StoreFile("DBK2.0", {{1, "a", "x"}}), StoreFile("DBK1.0", {}), std::string()}) {
    dir.Put("db/s.db", bytes);
    CDB_RAM store;
    ASSERT_TRUE(store.Open("db/s.db"));
    store.Load();
    EXPECT_EQ(store.GetLog()->m_logs.GetCount(), 0);
    EXPECT_FALSE(dir.Exists("db/s.db.damaged"));
  }
}

TEST_F(StoreTest, LoadSurvivesRandomDamage) {
  std::vector<FileRecord> records;
  for (int i = 0; i < 40; ++i)
    records.push_back({i, "key" + std::to_string(i * 7919), std::string(static_cast<size_t>(1 + i % 9), 'v')});
  const std::string original = StoreFile("DBK2.0", records);
  // The seed is fixed, so the 400 rounds of byte flips and cuts are the same on every run.
  std::mt19937 random(12345);
  for (int round = 0; round < 400; ++round) {
    std::string bytes = original;
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int f = 0; f < flips; ++f) bytes[random() % bytes.size()] = static_cast<char>(random());
    if (random() % 2) bytes.resize(random() % bytes.size());
    dir.Put("db/f.db", bytes);

    CDB_RAM store;
    std::filesystem::remove(dir.Path("db/f.db.damaged"));
    StderrCapture captured(dir.Path("stderr"));
    if (!store.Open("db/f.db") || !store.Load()) continue;
    // A 14-byte minimum per record bounds how many records any file of this size can yield.
    ASSERT_LE(store.GetRecordCount(), static_cast<int>(bytes.size() / 14)) << "round " << round;
    // Whatever survived saves and reloads to the same records, except keys
    // that began with a NUL byte: an empty key cannot be written.
    ASSERT_TRUE(store.Save());
    std::vector<Held> writable = Contents(store);  // also checks every record number
    // Keys whose first byte was flipped to NUL read as empty, and the reload cannot contain them.
    std::erase_if(writable, [](const Held& h) { return h.key.empty(); });
    CDB_RAM again;
    ASSERT_TRUE(again.Open("db/f.db"));
    if (!writable.empty()) {
      ASSERT_TRUE(again.Load());
      EXPECT_EQ(Contents(again), writable) << "round " << round;
    }
  }
}

// ------------------------------------------------------------------ records

TEST_F(StoreTest, InsertRefusesBadArgumentsAndDuplicatesWithoutForce) {
  CDB_RAM store;
  OpenStore(store, "db/s.db");
  const std::string longest(CDB_RAM::kMaxField, 'k');
  const std::string too_long(CDB_RAM::kMaxField + 1, 'k');
  const std::string big_value(CDB_RAM::kMaxField + 1, 'v');
  // A null or empty key, a null value, and a key or value over kMaxField are refused with -1;
  // exactly kMaxField is accepted.
  EXPECT_EQ(store.Insert(nullptr, "v", 1, 0), -1);
  EXPECT_EQ(store.Insert("", "v", 1, 0), -1);
  EXPECT_EQ(store.Insert("k", nullptr, 1, 0), -1);
  EXPECT_EQ(store.Insert(too_long.c_str(), "v", 1, 0), -1);
  EXPECT_EQ(store.Insert("k", big_value.c_str(), CDB_RAM::kMaxField + 1, 0), -1);
  EXPECT_EQ(store.Insert(longest.c_str(), big_value.c_str(), CDB_RAM::kMaxField, 0), 1);
  EXPECT_EQ(store.GetRecordCount(), 1);

  EXPECT_EQ(store.Insert("k", "first", 5, 0), 1);
  // The last argument forces an insert: 0 refuses a second "k", while 1 adds it beside the first.
  EXPECT_EQ(store.Insert("k", "again", 5, 0), -1);
  EXPECT_EQ(store.Insert("k", "second", 6, 1), 1);
  EXPECT_EQ(store.GetRecordCount(), 3);
  EXPECT_EQ(store.Find("k", 0), 1);  // the first of the two
}

// Every change of the records' contents moves the change count; reads,
// saves and refused changes do not.
TEST_F(StoreTest, ChangeCountFollowsContentChanges) {
  CDB_RAM store;
  OpenStore(store, "db/count.db");
  uint64_t last = store.GetChangeCount();
  // True when the change count moved since the last call.
  const auto moved = [&]() {
    const uint64_t now = store.GetChangeCount();
    const bool changed = now != last;
    last = now;
    return changed;
  };
  EXPECT_EQ(store.Insert("k", "v", 1, 0), 1);
  EXPECT_TRUE(moved());
  EXPECT_EQ(store.Insert("k", "w", 1, 0), -1);
  EXPECT_FALSE(moved());
  EXPECT_GE(store.Update("k", "w", 1, 0), 0);
  EXPECT_TRUE(moved());
  EXPECT_GE(store.Find("k", 0), 0);
  EXPECT_TRUE(store.Save());
  EXPECT_FALSE(moved());
  EXPECT_EQ(store.Delete("k"), 1);
  EXPECT_TRUE(moved());
  EXPECT_TRUE(store.Load());
  // Both Load and Reset count as changes to the contents.
  EXPECT_TRUE(moved());
  store.Reset();
  EXPECT_TRUE(moved());
}

TEST_F(StoreTest, DeleteMarksUntilTheSaveRenumbers) {
  CDB_RAM store;
  OpenStore(store, "db/s.db");
  for (const char* key : {"b", "a", "k", "c"}) ASSERT_EQ(store.Insert(key, key, 1, 0), 1);
  ASSERT_EQ(store.Insert("k", "K", 1, 1), 1);

  EXPECT_EQ(store.Delete("k"), 1);
  EXPECT_EQ(store.Delete("missing"), -1);
  EXPECT_EQ(store.Delete(nullptr), -1);
  EXPECT_EQ(store.GetRecordCount(), 5);
  // Delete only marks: the record count stays at 5, while the live count drops to 4.
  EXPECT_EQ(store.GetRealRecordCount(), 4);
  // The forced duplicate, record number 4, is now the "k" that answers.
  EXPECT_EQ(store.Find("k", 0), 4);  // the duplicate now answers
  store.BiginTranstion();
  CDB_RAM::RECORD* marked = store.GetByIndexPtr(2);
  ASSERT_NE(marked, nullptr);
  EXPECT_TRUE(marked->isdelete);
  EXPECT_EQ(store.GetByIndexPtr(store.GetRecordCount()), nullptr);
  EXPECT_EQ(store.GetByIndexPtr(-1), nullptr);
  store.EndTransation();

  ASSERT_TRUE(store.Save());
  EXPECT_EQ(store.GetRecordCount(), 4);
  EXPECT_EQ(store.GetRealRecordCount(), 4);
  // After the save, the marked record is gone and numbers follow bucket order: a (97), b (98), c
  // (99), then the surviving "k" (107) holding "K".
  const std::vector<Held> held = Contents(store);  // numbers 0..3 in bucket order
  ASSERT_EQ(held.size(), 4u);
  EXPECT_EQ(held[0].key, "a");
  EXPECT_EQ(held[1].key, "b");
  EXPECT_EQ(held[2].key, "c");
  EXPECT_EQ(held[3].value, "K");
}

TEST_F(StoreTest, UpdateRestampsOnlyWithoutForce) {
  CDB_RAM store;
  OpenStore(store, "db/s.db");
  ASSERT_EQ(store.Insert("x", "1", 1, 0), 1);
  ASSERT_EQ(store.Insert("k", "old", 3, 0), 1);
  g_now = kStart + 50;
  // Force 1 keeps the old stamp and force 0 sets the current time; either way, Update returns the
  // record's number, 1.
  EXPECT_EQ(store.Update("k", "kept stamp", 10, 1), 1);
  EXPECT_EQ(Contents(store)[1], (Held{static_cast<int>(kStart), "k", "kept stamp", false}));
  EXPECT_EQ(store.Update("k", "new stamp", 9, 0), 1);
  EXPECT_EQ(Contents(store)[1], (Held{static_cast<int>(kStart + 50), "k", "new stamp", false}));
  EXPECT_EQ(store.Update("missing", "v", 1, 0), -1);
  EXPECT_EQ(store.Update("k", nullptr, 1, 0), -1);
  EXPECT_EQ(store.Update("k", "v", CDB_RAM::kMaxField + 1, 0), -1);
}

TEST_F(StoreTest, UpdateMayTakeItsValueFromTheRecordItself) {
  CDB_RAM store;
  OpenStore(store, "db/s.db");
  ASSERT_EQ(store.Insert("k", "abcdef", 6, 0), 1);
  store.BiginTranstion();
  const char* own = store.GetByIndexPtr(0)->value;
  store.EndTransation();
  // The new value is read from the record's own old value; "abcdef" from offset 2 for 3 bytes
  // becomes "cde".
  EXPECT_EQ(store.Update("k", own + 2, 3, 1), 0);
  EXPECT_EQ(Contents(store)[0].value, "cde");
}

TEST_F(StoreTest, FindByPatternTriesEveryStoredKeyAsAPattern) {
  CDB_RAM store;
  OpenStore(store, "db/s.db");
  ASSERT_EQ(store.Insert("(unbalanced", "1", 1, 0), 1);
  ASSERT_EQ(store.Insert("^SPAM", "1", 1, 0), 1);
  // Each stored key is tried as a pattern against the subject. "(unbalanced" cannot compile and is
  // passed over, and "^SPAM" matches "spammer", so matching ignores case. Force 0 asks for an
  // exact key and finds nothing.
  EXPECT_EQ(store.Find("spammer", 1), 1);
  EXPECT_EQ(store.Find("spammer", 0), -1);
  EXPECT_EQ(store.Find("ham", 1), -1);
  EXPECT_EQ(store.Find(nullptr, 1), -1);
}

// A pattern lookup after records were freed and others took their place
// must use the new keys, never what was compiled for the old ones.
TEST_F(StoreTest, FindByPatternFollowsDeletesSavesAndReloads) {
  CDB_RAM store;
  OpenStore(store, "db/s.db");
  struct Step {
    const char* action;  // "insert", "delete", "save", "load"
    const char* key;
    const char* subject;
    int found;  // Find(subject, 1) afterwards
  };
  // For example, once "^a" is deleted, "abc" finds nothing; the save then renumbers "b$" to 0, and
  // later "^A" matches "abc" at number 2.
  const Step steps[] = {
      {"insert", "^a", "abc", 0},  {"insert", "b$", "xb", 1},  {"delete", "^a", "abc", -1}, {"save", "", "xb", 0},
      {"insert", "^x", "abc", -1}, {"insert", "^A", "abc", 2}, {"save", "", "abc", 1},      {"delete", "b$", "xb", 0},
      {"save", "", "xb", 0},       {"insert", "(", "abc", 1},  {"load", "", "xb", 0},       {"insert", "b", "xb", 0},
      {"delete", "^x", "xb", 2},   {"save", "", "xb", 1},      {"insert", "", "", -1},
  };
  for (const Step& step : steps) {
    const std::string action = step.action;
    if (action == "insert") {
      // Inserts are forced, so a key may repeat; the final empty key is refused, and an empty
      // subject finds nothing.
      store.Insert(step.key, "v", 1, 1);
    } else if (action == "delete") {
      ASSERT_EQ(store.Delete(step.key), 1) << step.key;
    } else if (action == "save") {
      ASSERT_TRUE(store.Save());
    } else {
      ASSERT_TRUE(store.Load());
    }
    EXPECT_EQ(store.Find(step.subject, 1), step.found) << action << " " << step.key << ", then " << step.subject;
  }
}

// Rounds of pattern keys that are found, deleted and freed, then replaced
// by keys of the same size (which the allocator likes to put in the freed
// places): no earlier round's key may answer any more.
TEST_F(StoreTest, FreedPatternKeysNeverAnswerAgain) {
  CDB_RAM store;
  OpenStore(store, "db/s.db");
  char text[32];
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 20; ++i) {
      std::snprintf(text, sizeof text, "^r%02d_%02d$", round, i);
      ASSERT_EQ(store.Insert(text, "v", 1, 0), 1);
    }
    for (int earlier = 0; earlier <= round; ++earlier) {
      std::snprintf(text, sizeof text, "r%02d_07", earlier);
      // Only the current round's key answers, at number 7, because each earlier round was deleted
      // and saved away and numbering restarted at 0.
      ASSERT_EQ(store.Find(text, 1), earlier == round ? 7 : -1) << text;
    }
    for (int i = 0; i < 20; ++i) {
      std::snprintf(text, sizeof text, "^r%02d_%02d$", round, i);
      ASSERT_EQ(store.Delete(text), 1);
    }
    ASSERT_TRUE(store.Save());
  }
}

// The straightforward store: buckets in ascending order, each a list; the
// first unmarked record of a key in its bucket is the one found.
class PlainStore {
public:
  // A record is shared between its bucket list and the numbered list.
  struct Record {
    std::string key, value;
    int datetime;
    bool deleted = false;
  };

  int Insert(const std::string& key, const std::string& value, int force) {
    // Force 0 refuses a key that already has an unmarked record.
    if (force == 0 && First(key) != nullptr) return -1;
    auto record = std::make_shared<Record>(Record{key, value, static_cast<int>(g_now.load())});
    m_buckets[BucketOf(key)].push_back(record);
    m_numbered.push_back(record);
    return 1;
  }
  int Update(const std::string& key, const std::string& value, int force) {
    Record* record = First(key);
    if (record == nullptr) return -1;
    record->value = value;
    // As in the store, only force 0 restamps, and the result is the record's current number.
    if (force == 0) record->datetime = static_cast<int>(g_now.load());
    return NumberOf(record);
  }
  // Marks what was stamped at or before limit, and saves when it marked any.
  int Purge(int64_t limit) {
    // The limit in AgreesWithAPlainStore is now minus 60 seconds, so at step 100 every record
    // stamped at or before kStart + 40 is marked.
    bool marked = false;
    for (const auto& r : m_numbered) {
      if (!r->deleted && r->datetime <= limit) marked = r->deleted = true;
    }
    if (!marked) return 0;
    Save();
    return 1;
  }
  int Delete(const std::string& key) {
    Record* record = First(key);
    if (record == nullptr) return -1;
    record->deleted = true;
    return 1;
  }
  int Find(const std::string& key) {
    Record* record = First(key);
    return record != nullptr ? NumberOf(record) : -1;
  }
  void Save() {
    // Drops marked records and renumbers bucket by bucket in ascending order; between saves, new
    // records take the next numbers at the end.
    m_numbered.clear();
    for (auto& [bucket, records] : m_buckets) {
      std::erase_if(records, [](const auto& r) { return r->deleted; });
      m_numbered.insert(m_numbered.end(), records.begin(), records.end());
    }
  }
  std::vector<Held> Contents() const {
    std::vector<Held> out;
    for (const auto& r : m_numbered) out.push_back({r->datetime, r->key, r->value, r->deleted});
    return out;
  }

private:
  static int BucketOf(const std::string& key) {
    // The first byte as a signed char, made positive: 'a' gives 97, and 0x01 and 0xFF both give 1.
    const int first = static_cast<signed char>(key[0]);
    return first < 0 ? -first : first;
  }
  Record* First(const std::string& key) {
    // The first unmarked record of the key in its bucket's insertion order.
    for (const auto& r : m_buckets[BucketOf(key)]) {
      if (r->key == key && !r->deleted) return r.get();
    }
    return nullptr;
  }
  int NumberOf(const Record* record) const {
    for (size_t i = 0; i < m_numbered.size(); ++i) {
      if (m_numbered[i].get() == record) return static_cast<int>(i);
    }
    return -1;
  }

  std::map<int, std::vector<std::shared_ptr<Record>>> m_buckets;
  std::vector<std::shared_ptr<Record>> m_numbered;
};

// Random inserts (some forced beside an existing key), updates (some
// restamping), deletes, purges, saves and reloads over keys that share
// buckets and collide in the key index, each answer checked against the
// plain store.
TEST_F(StoreTest, AgreesWithAPlainStore) {
  CDB_RAM store;
  OpenStore(store, "db/s.db");
  // Validity 60 with unit 1, giving a 60-second period.
  constexpr int kValidity = 60;
  store.SetTimeOfValidityRecord(kValidity, 1);
  PlainStore plain;
  std::mt19937 random(1215);
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* firsts[] = {"a", "b", "\x01", "\x81", "\xff"};  // 0x01, 0x81 and 0xff share bucket 1
  for (int step = 0; step < 6000; ++step) {
    // Five first bytes times 12 numbers give 60 keys, so inserts collide often.
    const std::string key = std::string(firsts[pick(5)]) + std::to_string(pick(12));
    const std::string value = "v" + std::to_string(step);
    // The clock advances one second per step, so records age into the purge.
    g_now = kStart + step;
    // Insert 40%, update 15%, delete 28%, purge 2%, save 12%, save and reload 3%.
    const int action = pick(100);
    if (action < 40) {
      const int force = pick(2);
      ASSERT_EQ(store.Insert(key.c_str(), value.data(), static_cast<int>(value.size()), force),
                plain.Insert(key, value, force))
          << "step " << step;
    } else if (action < 55) {
      const int force = pick(2);
      ASSERT_EQ(store.Update(key.c_str(), value.data(), static_cast<int>(value.size()), force),
                plain.Update(key, value, force))
          << "step " << step;
    } else if (action < 83) {
      ASSERT_EQ(store.Delete(key.c_str()), plain.Delete(key)) << "step " << step;
    } else if (action < 85) {
      ASSERT_EQ(store.SanitaryAndSave(), plain.Purge(g_now - kValidity)) << "step " << step;
    } else if (action < 97) {
      ASSERT_TRUE(store.Save());
      plain.Save();
    } else {
      ASSERT_TRUE(store.Save());
      plain.Save();
      // A store file with no records makes Load return false, so only a non-empty one is reloaded.
      if (store.GetRecordCount() > 0) {
        ASSERT_TRUE(store.Load());
      }
    }
    ASSERT_EQ(store.Find(key.c_str(), 0), plain.Find(key)) << "step " << step;
    if (step % 100 == 0) {
      ASSERT_EQ(Contents(store), plain.Contents()) << "step " << step;
    }
  }
  EXPECT_EQ(Contents(store), plain.Contents());
}

TEST_F(StoreTest, QueryByKeyValueAndPattern) {
  CDB_RAM store;
  OpenStore(store, "db/s.db");
  for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
           {"abc", "1"}, {"xABy", "2"}, {"zz", "abc"}, {"ab", "v"}, {"gone", "abc"}})
    ASSERT_EQ(store.Insert(key, value, static_cast<int>(std::strlen(value)), 0), 1);
  // "gone" is marked deleted and must never be listed.
  ASSERT_EQ(store.Delete("gone"), 1);
  const std::vector<std::string> live = {"ab", "abc", "xABy", "zz"};
  struct Case {
    const char* search;
    int like;
    int where;
    std::vector<std::string> keys;  // in key order, as the array lists them
  } cases[] = {
      {"abc", 0, 0, {"abc"}},
      {"abc", 0, 1, {"zz"}},  // a value is found whatever bucket its key is in
      {"ab", 1, 0, {"ab", "abc", "xABy"}},
      {"^A", 1, 1, {"zz"}},
      {"", 0, 0, live},
      {nullptr, 1, 1, live},
      {"ab", 5, 0, live},
      {"ab", 0, 2, {}},
      {"ab", 1, 2, {}},
      {"(", 1, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.search ? c.search : "(null)") + " " + std::to_string(c.like) + " " +
                 std::to_string(c.where));
    VX_Array array;
    // A stale entry proves that Query empties the array before filling it.
    array.AddValueS("stale", "entry");
    EXPECT_EQ(store.Query(c.search, &array, c.like, c.where), 1);
    EXPECT_EQ(Keys(array), c.keys);
  }
  VX_Array array;
  EXPECT_EQ(store.Query("abc", &array, 0, 1), 1);
  EXPECT_STREQ(array.GetS("zz"), "abc");
  // Without an array, Query returns 0.
  EXPECT_EQ(store.Query("abc", nullptr, 0, 0), 0);
}

TEST_F(StoreTest, ScriptInsertAndUpdateTakeNonEmptyTexts) {
  CDB_RAM store;
  OpenStore(store, "db/s.db");
  // Empty or null texts are refused with 0, and so is a duplicate insert.
  EXPECT_EQ(store.VXInsert("k", "", 0), 0);
  EXPECT_EQ(store.VXInsert("k", nullptr, 0), 0);
  EXPECT_EQ(store.VXInsert(nullptr, "v", 0), 0);
  EXPECT_EQ(store.GetRecordCount(), 0);
  EXPECT_EQ(store.VXInsert("k", "value", 0), 1);
  EXPECT_EQ(store.VXInsert("k", "value", 0), 0);
  EXPECT_EQ(store.VXUpdate("k", "other", 0), 1);
  EXPECT_EQ(store.VXUpdate("missing", "other", 0), 0);
  EXPECT_EQ(Contents(store)[0].value, "other");  // stored without its NUL
}

TEST_F(StoreTest, ResetEmptiesMemoryButNotTheFile) {
  CDB_RAM store;
  OpenStore(store, "db/s.db");
  ASSERT_EQ(store.Insert("k", "v", 1, 0), 1);
  ASSERT_TRUE(store.Save());
  // Reset empties memory only, so Load brings the saved "k" back as number 0.
  store.Reset();
  EXPECT_EQ(store.GetRecordCount(), 0);
  EXPECT_EQ(store.Find("k", 0), -1);
  ASSERT_TRUE(store.Load());
  EXPECT_EQ(store.Find("k", 0), 0);
}

// ------------------------------------------------------------------ expiry

TEST_F(StoreTest, SanitaryAndSavePurgesWhatOutlivedTheValidity) {
  CDB_RAM store;
  OpenStore(store, "db/s.db");
  // Two days of validity; "old" is stamped three days back and "new" now.
  store.SetTimeOfValidityRecord(2, kDay);
  g_now = kStart - 3 * kDay;
  ASSERT_EQ(store.Insert("old", "v", 1, 0), 1);
  g_now = kStart;
  ASSERT_EQ(store.Insert("new", "v", 1, 0), 1);

  EXPECT_EQ(store.SanitaryAndSave(), 1);
  EXPECT_EQ(dir.Get("db/s.db"), StoreFile("DBK2.0", {{static_cast<int32_t>(kStart), "new", "v"}}));

  // Nothing expired: nothing is written.
  dir.Put("db/s.db", "sentinel");
  // With nothing expired, SanitaryAndSave returns 0 and leaves the file untouched.
  EXPECT_EQ(store.SanitaryAndSave(), 0);
  EXPECT_EQ(dir.Get("db/s.db"), "sentinel");
}

TEST_F(StoreTest, ValidityPeriodsAtTheirLimits) {
  struct Case {
    int value;
    int unit;
    int result;
    int left;
  } cases[] = {
      {0, 0, 0, 1},          // no validity set: nothing happens
      {0, 86400, 1, 0},      // a period of 0 seconds drops everything
      {30000, 86400, 0, 1},  // beyond 2^31 seconds: nothing expires
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " x " + std::to_string(c.unit));
    CDB_RAM store;
    OpenStore(store, "db/v.db");
    ASSERT_EQ(store.Insert("k", "v", 1, 0), 1);
    store.SetTimeOfValidityRecord(c.value, c.unit);
    EXPECT_EQ(store.GetVauleTime(), c.value);
    EXPECT_EQ(store.GetVaule_smhdMy(), c.unit);
    EXPECT_EQ(store.SanitaryAndSave(), c.result);
    EXPECT_EQ(store.GetRealRecordCount(), c.left);
  }
  CDB_RAM store;
  store.SetClock(FakeClock);
  // A first argument of 1 goes back in time and 0 goes forward: 2 × 3600 adds 7200 seconds.
  EXPECT_EQ(store.GetTimeUNIX(0, 0, 0), kStart);
  EXPECT_EQ(store.GetTimeUNIX(1, 30000, 86400), kStart - int64_t{30000} * 86400);
  EXPECT_EQ(store.GetTimeUNIX(0, 2, 3600), kStart + 7200);
}

// ------------------------------------------------------------------ files

TEST(StoreNames, StayUnderTheApplicationDirectory) {
  // ".." is refused only as a whole path component, so "..x.db" and "x..db" are accepted.
  for (const char* name : {"db/x.db", "x.db", "db/..x.db", "db/x..db", "db/./x.db"})
    EXPECT_TRUE(CDB_RAM::IsSafeStoreName(name)) << name;
  for (const char* name : {"", "/etc/x.db", "../x.db", "db/../../x.db", "db/..", "..", "a/../b.db"})
    EXPECT_FALSE(CDB_RAM::IsSafeStoreName(name)) << name;
  EXPECT_FALSE(CDB_RAM::IsSafeStoreName(nullptr));
}

TEST_F(StoreTest, RefusedNameCreatesNoFile) {
  std::filesystem::create_directory(dir.Path("app"));
  SetAppPath(dir.Path("app").c_str());
  CDB_RAM store;
  // A refused name creates no file on Open and none on Save.
  EXPECT_FALSE(store.Open("../escape.db"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("escape.db")));
  EXPECT_FALSE(store.Save());
  EXPECT_FALSE(std::filesystem::exists(dir.Path("escape.db")));
}

TEST_F(StoreTest, SaveThatCannotFinishKeepsTheOldFile) {
  CDB_RAM store;
  OpenStore(store, "db/s.db");
  ASSERT_EQ(store.Insert("k", "v", 1, 0), 1);
  ASSERT_TRUE(store.Save());
  const std::string saved = dir.Get("db/s.db");
  const std::string big(30000, 'x');
  // Twenty values of 30000 bytes put the file far past the 64 KB limit below.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(store.VXInsert(("big" + std::to_string(i)).c_str(), big.c_str(), 0), 1);

  // A disk that fills up: writes beyond 64 KB fail.
  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  struct rlimit small = before;
  small.rlim_cur = 65536;
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
  // process.
  signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved_on_full_disk = store.Save();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
  EXPECT_FALSE(saved_on_full_disk);
  EXPECT_EQ(dir.Get("db/s.db"), saved);
  // The failed save leaves the old file as it was and no other file behind.
  EXPECT_EQ(LeftoverFiles("db"), std::vector<std::string>{"s.db"});

  // A folder that went away.
  CDB_RAM lost;
  std::filesystem::create_directory(dir.Path("db/sub"));
  OpenStore(lost, "db/sub/s.db");
  ASSERT_EQ(lost.Insert("k", "v", 1, 0), 1);
  std::filesystem::remove_all(dir.Path("db/sub"));
  EXPECT_FALSE(lost.Save());

  // Room again: the same records save.
  EXPECT_TRUE(store.Save());
  CDB_RAM again;
  ASSERT_TRUE(again.Open("db/s.db"));
  ASSERT_TRUE(again.Load());
  // Once the limit is lifted, the same 21 records (1 + 20) save.
  EXPECT_EQ(again.GetRecordCount(), 21);
}

// ------------------------------------------------------------------ threads

TEST_F(StoreTest, ConcurrentReadersWritersAndSaves) {
  CDB_RAM store;
  OpenStore(store, "db/c.db");
  // All stamps are kStart and the limit is kStart − 60, so SanitaryAndSave never drops anything
  // here.
  store.SetTimeOfValidityRecord(1, 60);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&store, w] {
      // Each of the three writers works over 300 keys, alternating forced inserts, deleting every
      // third and updating every fifth.
      for (int i = 0; i < 1500; ++i) {
        const std::string key = "w" + std::to_string(w) + "-" + std::to_string(i % 300);
        store.Insert(key.c_str(), key.c_str(), static_cast<int>(key.size()), i % 2);
        if (i % 3 == 0) store.Delete(key.c_str());
        if (i % 5 == 0) store.VXUpdate(key.c_str(), "updated", 0);
      }
    });
  }
  threads.emplace_back([&store, &stop] {
    while (!stop) {
      store.Find("w1-7", 1);
      VX_Array array;
      store.Query("w2", &array, 1, 0);
      Contents(store);
    }
  });
  threads.emplace_back([&store, &stop] {
    while (!stop) {
      store.Save();
      store.SanitaryAndSave();
    }
  });
  for (int w = 0; w < 3; ++w) threads[static_cast<size_t>(w)].join();
  stop = true;
  for (size_t t = 3; t < threads.size(); ++t) threads[t].join();

  ASSERT_TRUE(store.Save());
  CDB_RAM again;
  ASSERT_TRUE(again.Open("db/c.db"));
  ASSERT_TRUE(again.Load());
  // After all threads join, a final save and a reload must match memory.
  EXPECT_EQ(Contents(again), Contents(store));
}

// A store that asked for it refuses every save until a Load read its file,
// so records met in memory alone never replace the file; an unbound store
// never writes again.
TEST_F(StoreTest, SaveGuardsKeepTheFile) {
  {
    CDB_RAM first;
    OpenStore(first, "db/guarded.db");
    first.VXInsert("kept", "1", 0);
    ASSERT_TRUE(first.Save());
  }
  const std::string saved = dir.Get("db/guarded.db");
  CDB_RAM store;
  store.RequireLoadBeforeSave();
  OpenStore(store, "db/guarded.db");
  store.VXInsert("new", "1", 0);
  // Until Load has read the file, Save refuses and SanitaryAndSave returns 0, so the file keeps
  // "kept" alone.
  EXPECT_FALSE(store.Save());
  EXPECT_EQ(store.SanitaryAndSave(), 0);
  EXPECT_EQ(dir.Get("db/guarded.db"), saved);
  ASSERT_TRUE(store.Load());
  EXPECT_TRUE(store.Save());

  // A file with no record counts as read.
  CDB_RAM fresh;
  fresh.RequireLoadBeforeSave();
  OpenStore(fresh, "db/fresh.db");
  EXPECT_FALSE(fresh.Save());
  // A file without records still counts as read, even though Load returns false.
  EXPECT_FALSE(fresh.Load());
  EXPECT_TRUE(fresh.Save());

  const std::string before = dir.Get("db/guarded.db");
  store.Unbind();
  store.VXInsert("later", "1", 0);
  // After Unbind, no save writes to the file again.
  EXPECT_FALSE(store.Save());
  EXPECT_EQ(dir.Get("db/guarded.db"), before);
}

}  // namespace
