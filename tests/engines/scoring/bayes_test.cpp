// The Bayes word store: learning with saturating counts, classification,
// neutral-token removal and statistics; the quarantine stores with their
// message files and expiry; loading damaged stores.
#include "engines/scoring/bayes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/checksum_md5.h"
#include "base/utility.h"
#include "base/vx_array.h"
#include "engines/mail/parsemail.h"
#include "engines/scoring/bayes_words.h"
#include "engines/scoring/quarantine_copy.h"
#include "engines/stats/statistics_brevant.h"
#include "tests/base/scratch_dir.h"
#include "tests/base/stderr_capture.h"

namespace {

// A fixed clock start; g_now is atomic because the store may read the clock from the threads of
// the concurrency test.
constexpr int64_t kStart = 1700000000;
std::atomic<int64_t> g_now{kStart};
int64_t FakeClock() { return g_now.load(); }

// Keeps the tokens in order with duplicates, as learning counts each copy.
CBayesWord List(std::initializer_list<const char*> tokens) {
  CBayesWord words;
  for (const char* t : tokens) words.m_words.append(String(t));
  return words;
}

// The two bytes of a count, low byte first, as the store keeps them: 5 gives 05 00, -1 gives FF
// FF.
std::string Bytes(int16_t count) {
  const auto v = static_cast<uint16_t>(count);
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

class BayesTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetAppPath(dir.Root().c_str());
    std::filesystem::create_directory(dir.Path("db"));
    g_now = kStart;
    // Record stamps and expiry go by g_now, which the tests move by hand.
    bayes.SetClock(FakeClock);
  }

  // Stores a raw word store value.
  void Put(const char* token, const std::string& value) {
    // Plants raw bytes directly, so tests can set any count or an unreadable value without
    // learning.
    ASSERT_EQ(bayes.Insert(token, value.data(), static_cast<int>(value.size()), 1), 1);
  }
  std::string Value(const char* token) {
    // Find gives -1 for an absent token, which GetByIndexPtr is relied on to map to null.
    const CDB_RAM::RECORD* r = bayes.GetByIndexPtr(bayes.Find(token, 0));
    return r == nullptr || r->value == nullptr ? "<absent>" : std::string(r->value, r->len_value);
  }

  ScratchDir dir;
  CBayes bayes;
};

TEST_F(BayesTest, MinimumOccurrencesTable) {
  const struct {
    float percent;
    float limit;
  } cases[] = {{-3, 1.0f}, {0, 1.0f}, {0.5f, 1.0f}, {32, 0.68f}, {99, 0.01f}, {150, 0.01f}, {NAN, 1.0f}};
  EXPECT_FLOAT_EQ(bayes.GetMinOccorenze(), 0.1f);
  for (const auto& c : cases) {
    bayes.SetMinOccorenze(c.percent);
    EXPECT_NEAR(bayes.GetMinOccorenze(), c.limit, 1e-6) << c.percent;
  }
}

TEST_F(BayesTest, LearningStoresLittleEndianCountsAndKeepsTheStamp) {
  CBayesWord spam = List({"token", "token", "other"});
  bayes.PopolateDB(&spam, 1);
  EXPECT_EQ(Value("token"), std::string("\x02\x00", 2));  // each copy counts
  EXPECT_EQ(Value("other"), std::string("\x01\x00", 2));
  EXPECT_EQ(bayes.GetRecordCount(), 2);

  g_now = kStart + 500;
  CBayesWord ham = List({"other", "other", "newham"});
  bayes.PopolateDB(&ham, 2);
  // Learning ham subtracts one per copy: other goes from 1 to -1, and newham starts at -1.
  EXPECT_EQ(Value("other"), std::string("\xFF\xFF", 2));
  EXPECT_EQ(Value("newham"), std::string("\xFF\xFF", 2));
  // The stamp of other is still the first learning's, though the clock moved 500 seconds.
  EXPECT_EQ(bayes.GetByIndexPtr(bayes.Find("other", 0))->datetime, kStart);

  CBayesWord anything = List({"typed"});
  bayes.PopolateDB(&anything, 7);  // any type but 2 learns spam
  EXPECT_EQ(Value("typed"), Bytes(1));
  // A null or empty list learns nothing: the four tokens token, other, newham and typed remain.
  bayes.PopolateDB(nullptr, 1);
  CBayesWord empty;
  bayes.PopolateDB(&empty, 1);
  EXPECT_EQ(bayes.GetRecordCount(), 4);
}

TEST_F(BayesTest, CountsSaturateBothWays) {
  Put("highh", Bytes(32767));
  Put("loww", Bytes(-32768));
  Put("odd3", "abc");  // not a count: learning starts it from 0
  CBayesWord high = List({"highh", "odd3"});
  // Spam learning on 32767 and ham learning on -32768 leave both at their 16-bit limits, not
  // wrapped.
  bayes.PopolateDB(&high, 1);
  CBayesWord low = List({"loww"});
  bayes.PopolateDB(&low, 2);
  EXPECT_EQ(Value("highh"), Bytes(32767));
  EXPECT_EQ(Value("loww"), Bytes(-32768));
  EXPECT_EQ(Value("odd3"), Bytes(1));
  // From the ceiling, ham learning still takes one off.
  bayes.PopolateDB(&high, 2);
  EXPECT_EQ(Value("highh"), Bytes(32766));
}

// Counts are clamped to -2..2 before weighing; spam and ham are shares of the total weight, in
// which each unknown token weighs 1, and unknown is the share of tokens not in the store. For
// example, spam5, ham9 and ham1 clamp to 2, -2 and -1: total 5, spam 0.4, ham 0.6, accuracy 5.
TEST_F(BayesTest, ClassificationTable) {
  Put("spam5", Bytes(5));
  Put("ham1", Bytes(-1));
  Put("ham9", Bytes(-9));
  Put("zero", Bytes(0));
  Put("bad3", "xyz");
  const struct {
    const char* what;
    CBayesWord words;
    float percent;
    int verdict;
    float spam, ham, unknown;
    int accuracy;
  } cases[] = {
      {"+5 and -1 clamp to +2 and -1", List({"spam5", "ham1"}), 32, 1, 2.0f / 3, 1.0f / 3, 0, 3},
      {"ham weighs more", List({"spam5", "ham9", "ham1"}), 32, 2, 0.4f, 0.6f, 0, 5},
      {"equal weights", List({"spam5", "ham9"}), 32, 3, 0.5f, 0.5f, 0, 4},
      {"a zero count is neither", List({"zero"}), 32, 3, 0, 0, 0, 0},
      {"an unreadable count is 0", List({"bad3", "spam5"}), 32, 1, 1, 0, 0, 2},
      {"all unknown over 0.68", List({"aaaa", "bbbb"}), 32, 4, 0, 0, 1, 2},
      {"all unknown, never too many at 0", List({"aaaa", "bbbb"}), 0, 3, 0, 0, 1, 2},
      {"unknown weigh in the total", List({"spam5", "aaaa", "bbbb"}), 0, 1, 0.5f, 0, 2.0f / 3, 4},
  };
  for (const auto& c : cases) {
    bayes.SetMinOccorenze(c.percent);
    CBayes_res res;
    CBayesWord words;
    // The cases are const, so each run copies its tokens into a fresh list.
    for (int i = 0; i < c.words.m_words.size(); ++i) words.m_words.append(c.words.m_words[i]);
    // The verdict is 1 when the spam share leads, 2 when ham leads, 3 on a tie (including no
    // weight at all), and 4 when the unknown share is above the limit the percent sets.
    EXPECT_EQ(bayes.IsSpam(&words, &res), c.verdict) << c.what;
    EXPECT_FLOAT_EQ(res.m_spam, c.spam) << c.what;
    EXPECT_FLOAT_EQ(res.m_ham, c.ham) << c.what;
    EXPECT_FLOAT_EQ(res.m_neutral, c.unknown) << c.what;
    EXPECT_EQ(res.m_accuracy, c.accuracy) << c.what;
    EXPECT_EQ(res.m_total_word, words.m_words.size()) << c.what;
    // The result records the list size and the limit in force.
    EXPECT_FLOAT_EQ(res.m_occorenze, bayes.GetMinOccorenze()) << c.what;
    // Without a result object, the verdict is the same.
    EXPECT_EQ(bayes.IsSpam(&words, nullptr), c.verdict) << c.what;
  }
}

TEST_F(BayesTest, EmptyListIsUndecidedAndLeavesTheResult) {
  CBayes_res res;
  res.m_total_word = 42;
  CBayesWord empty;
  EXPECT_EQ(bayes.IsSpam(&empty, &res), 3);
  EXPECT_EQ(bayes.IsSpam(nullptr, &res), 3);
  // Neither call writes the result: the planted 42 survives.
  EXPECT_EQ(res.m_total_word, 42);
}

TEST_F(BayesTest, ScriptClassificationNumbersLinesPerKind) {
  Put("spam5", Bytes(5));
  Put("spam1", Bytes(1));
  Put("ham1", Bytes(-1));
  bayes.SetMinOccorenze(0);
  CBayesWord words = List({"spam5", "ham1", "none", "spam1"});
  VX_Array arr;
  arr.AddValueS("kept", "1");
  EXPECT_EQ(bayes.IsSpamScript(&words, &arr), 1);
  // Lines are keyed by kind and numbered per kind in list order, each holding "SCORE" with the
  // clamped count; a token not in the store goes under n_ with 0.
  EXPECT_STREQ(arr.GetS("s_0"), "SCORE 2 : spam5");
  EXPECT_STREQ(arr.GetS("s_1"), "SCORE 1 : spam1");
  EXPECT_STREQ(arr.GetS("h_0"), "SCORE -1 : ham1");
  EXPECT_STREQ(arr.GetS("n_0"), "SCORE 0 : none");
  // The four lines join the entry already there.
  EXPECT_EQ(arr.GetRecordCount(), 5);
  // Without an array, the verdict is 3.
  EXPECT_EQ(bayes.IsSpamScript(&words, nullptr), 3);
}

TEST_F(BayesTest, RemoveNeutralDropsZerosAndSaves) {
  // Open binds the store to its file, which RemoveNeutral saves to.
  ASSERT_TRUE(bayes.Open("db/bayeswords.db"));
  Put("zero", Bytes(0));
  Put("one1", Bytes(1));
  Put("bad3", "abc");  // unreadable: counts as non-zero
  // Only exact zeros go; the unreadable value stays, and a fresh SuperLoad sees the save.
  bayes.RemoveNeutral(false);
  EXPECT_EQ(bayes.GetRecordCount(), 2);
  EXPECT_EQ(bayes.Find("zero", 0), -1);

  CBayes reloaded;
  reloaded.SuperLoad();
  EXPECT_EQ(reloaded.GetRecordCount(), 2);

  // Nothing to drop: only a forced save writes.
  Put("later", Bytes(3));
  bayes.RemoveNeutral(false);
  CBayes unchanged;
  unchanged.SuperLoad();
  EXPECT_EQ(unchanged.GetRecordCount(), 2);
  // Argument 1 forces the save, so the reload now sees later too.
  bayes.RemoveNeutralScript(1);
  CBayes forced;
  forced.SuperLoad();
  EXPECT_EQ(forced.GetRecordCount(), 3);
}

TEST_F(BayesTest, ShutdownSaveWritesOnlyWhatWasLearned) {
  ASSERT_TRUE(bayes.Open("db/bayeswords.db"));
  const std::string file = dir.Path("db/bayeswords.db");
  const auto size_before = std::filesystem::file_size(file);
  // With nothing learned, the call succeeds without rewriting: the size is unchanged.
  EXPECT_TRUE(bayes.SaveWordsIfChanged());
  EXPECT_EQ(std::filesystem::file_size(file), size_before);
  CBayesWord words = List({"learned"});
  bayes.PopolateDB(&words, 1);
  EXPECT_TRUE(bayes.SaveWordsIfChanged());
  CBayes reloaded;
  reloaded.SuperLoad();
  // The learned token is the only record, at index 0.
  EXPECT_EQ(reloaded.Find("learned", 0), 0);

  // A failed save is reported and keeps the store marked as changed.
  bayes.PopolateDB(&words, 1);
  std::filesystem::remove_all(dir.Path("db"));
  EXPECT_FALSE(bayes.SaveWordsIfChanged());
  std::filesystem::create_directory(dir.Path("db"));
  // Once the folder is back, the change still pending is written.
  EXPECT_TRUE(bayes.SaveWordsIfChanged());
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(BayesTest, WordsCount) {
  Put("s1", Bytes(3));
  Put("s2", Bytes(1));
  Put("h1", Bytes(-4));
  Put("z1", Bytes(0));
  Put("z2", Bytes(0));
  Put("bad", "xyz");
  // After the delete, SPAM sums positive counts (3), Ham sums the sizes of negative ones (4), and
  // neutral counts zero tokens (2, the unreadable one not among them); names ignore case, and an
  // unknown or null name gives 0.
  ASSERT_EQ(bayes.Delete("s2"), 1);
  const struct {
    const char* name;
    int count;
  } cases[] = {{"SPAM", 3}, {"spam", 3}, {"Ham", 4}, {"neutral", 2}, {"other", 0}, {nullptr, 0}};
  for (const auto& c : cases) EXPECT_EQ(bayes.GetWordsCount(c.name), c.count) << (c.name ? c.name : "null");
}

TEST_F(BayesTest, WordsCountClampsItsSum) {
  // 65540 x 32767 is past INT_MAX.
  for (int i = 0; i < 65540; ++i) Put(("t" + std::to_string(i)).c_str(), Bytes(32767));
  // The sum stops at INT_MAX instead of overflowing.
  EXPECT_EQ(bayes.GetWordsCount("spam"), INT_MAX);
}

// ---- quarantine

class QuarantineTest : public BayesTest {
protected:
  void SetUp() override {
    BayesTest::SetUp();
    // SuperLoad makes the quarantine folders; the key, an MD5 of the message, names its stored
    // file.
    bayes.SuperLoad();
    mail.LoadMail(kMessage);
    mail.Parse();
    key = MD5(kMessage);
  }

  std::string File(const char* folder) const { return std::string("quarantine/") + folder + "/" + key + ".eml"; }
  std::string Record(CDB_RAM& store) {
    const CDB_RAM::RECORD* r = store.GetByIndexPtr(store.Find(key.c_str(), 0));
    return r == nullptr ? "<absent>" : std::string(r->value, r->len_value);
  }
  float Counter(const char* name) { return stats.m_day.GetValueByName(name); }

  static constexpr const char* kMessage = "Subject: cheap offer\r\nFrom: a@b.example\r\n\r\nbuy now\r\n";
  CParseMail mail;
  CStatitiche_Brevant stats;
  std::string key;
};

TEST_F(QuarantineTest, SuperLoadCreatesTheFolders) {
  for (const char* folder : {"spam", "ham", "neutral", "learn"}) {
    struct stat st;
    ASSERT_EQ(stat(dir.Path(std::string("quarantine/") + folder).c_str(), &st), 0) << folder;
    // Each folder is created with mode 0750.
    EXPECT_EQ(st.st_mode & 0777, 0750u) << folder;
  }
}

TEST_F(QuarantineTest, TwiceAsSpamThenAsHam) {
  EXPECT_TRUE(bayes.AddQuarantena(&mail, "from@x", "to@y", 1, &stats));
  // The same message twice keeps one record and counts the statistic once.
  EXPECT_TRUE(bayes.AddQuarantena(&mail, "from@x", "to@y", 1, &stats));
  EXPECT_EQ(bayes.m_quarantena_spam.GetRecordCount(), 1);
  EXPECT_EQ(Counter("f11_bayes_spam"), 1);
  // The value is sender, recipient and subject joined by byte 2, stamped with the clock.
  EXPECT_EQ(Record(bayes.m_quarantena_spam),
            "from@x\x02to@y\x02"
            "cheap offer");
  EXPECT_EQ(bayes.m_quarantena_spam.GetByIndexPtr(0)->datetime, kStart);
  EXPECT_EQ(dir.Get(File("spam")), kMessage);

  // As ham it goes into the ham store and folder as well: each type has its own.
  EXPECT_TRUE(bayes.AddQuarantena(&mail, "from@x", "to@y", 2, &stats));
  EXPECT_EQ(bayes.m_quarantena_ham.GetRecordCount(), 1);
  EXPECT_EQ(Counter("f11_bayes_ham"), 1);
  EXPECT_TRUE(dir.Exists(File("ham")));

  const struct {
    int type;
    const char* folder;
    CDB_RAM* store;
    const char* counter;
  } kinds[] = {{3, "neutral", &bayes.m_quarantena_neutral, "f11_bayes_neutral"},
               {4, "learn", &bayes.m_quarantena_learn, "f11_bayes_tolearn"}};
  for (const auto& k : kinds) {
    // A null sender and recipient give empty fields; without statistics, nothing is counted.
    EXPECT_TRUE(bayes.AddQuarantena(&mail, nullptr, nullptr, k.type, nullptr));
    EXPECT_EQ(Record(*k.store),
              "\x02\x02"
              "cheap offer");
    EXPECT_TRUE(dir.Exists(File(k.folder)));
    EXPECT_EQ(Counter(k.counter), 0);  // no statistics given
  }
  // Only types 1 to 4 are taken, and a null message fails.
  EXPECT_FALSE(bayes.AddQuarantena(&mail, "f", "t", 0, &stats));
  EXPECT_FALSE(bayes.AddQuarantena(&mail, "f", "t", 5, &stats));
  EXPECT_FALSE(bayes.AddQuarantena(nullptr, "f", "t", 1, &stats));
}

TEST_F(QuarantineTest, LongFieldsAreCutSoTheRecordFits) {
  // A 40000-byte recipient keeps its first 250 bytes, and a 40000-byte sender beside it is cut to
  // 250 too, while a 16380-byte sender stays whole beside a recipient cut to 250; the subject is
  // kept each time.
  const std::string big_to(40000, 't');
  const std::string big_from(40000, 'f');
  const std::string subject = "cheap offer";
  const struct {
    const char* what;
    std::string from, to;
    std::string value;
  } cases[] = {
      {"a 40000-byte recipient", "s@x", big_to, "s@x\x02" + big_to.substr(0, 250) + "\x02" + subject},
      {"a 40000-byte sender too", big_from, big_to,
       big_from.substr(0, 250) + "\x02" + big_to.substr(0, 250) + "\x02" + subject},
      {"sender and recipient that leave no room for the subject", std::string(16380, 'f'), std::string(16380, 't'),
       std::string(16380, 'f') + "\x02" + std::string(250, 't') + "\x02" + subject},
  };
  int type = 1;
  for (const auto& c : cases) {
    // Case by case the type goes 1, 2, 3, so each record lands in a store not yet written.
    CDB_RAM& store = *bayes.GetDBRam(type == 1 ? "spam" : type == 2 ? "ham" : "neutral");
    EXPECT_TRUE(bayes.AddQuarantena(&mail, c.from.c_str(), c.to.c_str(), type, &stats)) << c.what;
    const std::string record = Record(store);
    // On failure, comparing with EXPECT_TRUE prints the size, not strings tens of thousands of
    // bytes long.
    EXPECT_TRUE(record == c.value) << c.what << ": " << record.size() << " bytes";
    ++type;
  }
}

TEST_F(QuarantineTest, AFailedWriteLeavesNoRecordAndCountsNothing) {
  std::filesystem::remove_all(dir.Path("quarantine/spam"));
  // A missing folder makes the write fail.
  EXPECT_FALSE(bayes.AddQuarantena(&mail, "f", "t", 1, &stats));
  // A folder that is a file cannot hold the message either.
  dir.Put("quarantine/spam", "not a folder");
  EXPECT_FALSE(bayes.AddQuarantena(&mail, "f", "t", 1, &stats));
  // Neither failure left a record or a count.
  EXPECT_EQ(bayes.m_quarantena_spam.GetRecordCount(), 0);
  EXPECT_EQ(Counter("f11_bayes_spam"), 0);
  // The next start creates what is missing and the message goes in.
  std::filesystem::remove(dir.Path("quarantine/spam"));
  bayes.SuperLoad();
  EXPECT_TRUE(bayes.AddQuarantena(&mail, "f", "t", 1, &stats));
  EXPECT_TRUE(dir.Exists(File("spam")));
}

// Every folder that cannot take a message is told at level 0 and on
// standard error with its reason, once a minute at most: a busy gateway
// fails on every message. Nothing is left beside the final names.
TEST_F(QuarantineTest, AnUnwritableFolderIsToldOnceAMinutePerFolder) {
  std::filesystem::remove_all(dir.Path("quarantine/spam"));
  // Spam is a file and ham is missing, giving the two reasons below.
  dir.Put("quarantine/spam", "not a folder");
  std::filesystem::remove_all(dir.Path("quarantine/ham"));
  StderrCapture captured(dir.Path("stderr"));
  const auto fails = [&](int type) { return !bayes.AddQuarantena(&mail, "f", "t", type, &stats); };
  EXPECT_TRUE(fails(1));
  EXPECT_TRUE(fails(1));
  // Just under the interval after the first notice, spam is still not told again.
  g_now += CBayes::kUnwritableNoticeSeconds - 1;
  EXPECT_TRUE(fails(1));
  EXPECT_TRUE(fails(2));  // another folder, told at once
  g_now += 1;
  EXPECT_TRUE(fails(1));  // a minute later, told again
  captured.Restore();
  const std::string spam = "quarantine folder " + dir.Path("quarantine/spam/") +
                           " cannot be written (Not a directory): messages put in quarantine there are not kept";
  const std::string ham =
      "quarantine folder " + dir.Path("quarantine/ham/") +
      " cannot be written (No such file or directory): messages put in quarantine there are not kept";
  // There are three notices in order, each also logged at level 0; the held-back failures write
  // nothing.
  EXPECT_EQ(dir.Get("stderr"), spam + "\n" + ham + "\n" + spam + "\n");
  std::vector<std::string> logged;
  for (int i = 0; i < bayes.GetLog()->m_logs.GetSize(); ++i) {
    EXPECT_EQ(bayes.GetLog()->m_logs.GetAt(i).loglevel, 0);
    logged.push_back(bayes.GetLog()->m_logs.GetAt(i).message.GetData());
  }
  EXPECT_EQ(logged, (std::vector<std::string>{spam, ham, spam}));
  // The ham failure left no record.
  EXPECT_EQ(bayes.m_quarantena_ham.GetRecordCount(), 0);
}

// A copy never finished (its client went away) leaves nothing: no file, no
// temporary file, no record. One whose writes failed tells and gives false.
TEST_F(QuarantineTest, ACopyIsInPlaceOnlyOnceFinished) {
  // Starts true so the test sees StartQuarantine clear it.
  bool already = true;
  {
    // The copy is dropped at the block's end without Finish.
    std::unique_ptr<CQuarantineCopy> copy = bayes.StartQuarantine(key.c_str(), 1, "f", "t", "s", &stats, &already);
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(already);
    EXPECT_TRUE(copy->Write("part", 4));
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path("quarantine/spam")));
  EXPECT_EQ(bayes.m_quarantena_spam.GetRecordCount(), 0);
  std::unique_ptr<CQuarantineCopy> copy = bayes.StartQuarantine(key.c_str(), 1, "f", "t", "s", &stats, &already);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->Write("whole", 5));
  // Finish puts the file in place and counts the statistic.
  EXPECT_TRUE(copy->Finish());
  EXPECT_EQ(dir.Get(File("spam")), "whole");
  EXPECT_EQ(Counter("f11_bayes_spam"), 1);
  // A second start with the finished key is refused and reports the copy as already there.
  EXPECT_EQ(bayes.StartQuarantine(key.c_str(), 1, "f", "t", "s", &stats, &already), nullptr);
  EXPECT_TRUE(already);
  // A key with path parts is refused without setting already.
  EXPECT_EQ(bayes.StartQuarantine("../escape", 2, "f", "t", "s", &stats, &already), nullptr);
  EXPECT_FALSE(already);
}

TEST_F(QuarantineTest, GetDBRamByName) {
  EXPECT_EQ(bayes.GetDBRam("spam"), &bayes.m_quarantena_spam);
  EXPECT_EQ(bayes.GetDBRam("Ham"), &bayes.m_quarantena_ham);
  EXPECT_EQ(bayes.GetDBRam("NEUTRAL"), &bayes.m_quarantena_neutral);
  EXPECT_EQ(bayes.GetDBRam("learn"), &bayes.m_quarantena_learn);
  EXPECT_EQ(bayes.GetDBRam("words"), nullptr);
  EXPECT_EQ(bayes.GetDBRam(nullptr), nullptr);
}

TEST_F(QuarantineTest, SanitizeAllRemovesExpiredFilesOnlyForDigestKeys) {
  // The spam store's records are to expire 3600 seconds after their stamp.
  bayes.m_quarantena_spam.SetTimeOfValidityRecord(1, 3600);
  ASSERT_TRUE(bayes.AddQuarantena(&mail, "f", "t", 1, &stats));
  // A key a script inserted: it must not reach a file outside the folder.
  dir.Put("victim", "keep me");
  // These keys are inserted directly: a path, which must not lead to deleting a file, and a
  // 32-hex-digit name with no file.
  ASSERT_EQ(bayes.m_quarantena_spam.VXInsert("../../victim", "x", 0), 1);
  ASSERT_EQ(bayes.m_quarantena_spam.VXInsert("0123456789ABCDEF0123456789abcdef", "x", 0), 1);

  g_now = kStart + 3599;  // not yet expired
  bayes.SanitizeAll();
  // One second early, all three records and the file stay.
  EXPECT_EQ(bayes.m_quarantena_spam.GetRecordCount(), 3);
  EXPECT_TRUE(dir.Exists(File("spam")));

  g_now = kStart + 3600;
  bayes.SanitizeAll();
  // At exactly 3600 seconds, all three records go and the digest-named file is deleted, while the
  // file the path key points at remains.
  EXPECT_EQ(bayes.m_quarantena_spam.GetRecordCount(), 0);
  EXPECT_FALSE(dir.Exists(File("spam")));
  EXPECT_EQ(dir.Get("victim"), "keep me");

  // A store without validity keeps its records and their files.
  ASSERT_TRUE(bayes.AddQuarantena(&mail, "f", "t", 2, &stats));
  // The ham store has no validity set, so even a far later clock keeps its record.
  g_now = kStart + 999999;
  bayes.SanitizeAll();
  EXPECT_EQ(bayes.m_quarantena_ham.GetRecordCount(), 1);
  EXPECT_TRUE(dir.Exists(File("ham")));
}

TEST_F(BayesTest, DamagedStoreIsCopiedAsideBeforeASave) {
  {
    CBayes first;
    ASSERT_TRUE(first.Open("db/bayeswords.db"));
    for (const char* t : {"aaaa", "bbbb", "cccc"}) first.Insert(t, "\x01\x00", 2, 0);
    ASSERT_TRUE(first.Save());
  }
  const std::string file = dir.Path("db/bayeswords.db");
  const std::string whole = dir.Get("db/bayeswords.db");
  std::filesystem::resize_file(file, whole.size() - 3);  // the last record is cut
  bayes.SuperLoad();
  // The two whole records load; the damaged file is copied aside first.
  EXPECT_EQ(bayes.GetRecordCount(), 2);
  EXPECT_EQ(dir.Get("db/bayeswords.db.damaged"), whole.substr(0, whole.size() - 3));
  EXPECT_FALSE(dir.Exists("db/eq_spam.db.damaged"));  // fresh stores are whole

  dir.Put("db/eq_ham.db", "garbage, no store header");
  CBayes other;
  other.SuperLoad();
  // A file without a store header is also copied aside.
  EXPECT_EQ(dir.Get("db/eq_ham.db.damaged"), "garbage, no store header");
}

// ---- concurrency

// Learners and classifiers run while the store drops neutral tokens and
// saves, which renumbers it: no count lands on another token, none is lost.
TEST_F(BayesTest, LearningAndClassifyingDuringRemoveNeutral) {
  // A store without a file: each save fails at once (logged) but still
  // renumbers, so many more renumberings meet the learners.
  constexpr int kRounds = 20000;
  // A strong ham count that no learner touches: it clamps to -2, so the classifier must always
  // answer 2 with one ham entry.
  Put("always_ham", Bytes(-1000));
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Tokens of this learner, and a fresh token brought back to 0 that
        // the neutral pass drops; it sorts first, so dropping it renumbers
        // every other token.
        const std::string mine = "mine" + std::to_string(t);
        const std::string zero = "0zero" + std::to_string(t) + "_" + std::to_string(round);
        CBayesWord spam = List({mine.c_str(), zero.c_str()});
        bayes.PopolateDB(&spam, 1);
        CBayesWord back = List({zero.c_str()});
        bayes.PopolateDB(&back, 2);
      }
    });
  }
  threads.emplace_back([&] {
    CBayesWord words = List({"always_ham"});
    while (!stop) {
      CBayes_res res;
      // A count read from the wrong index during a renumbering would change the verdict or the ham
      // list.
      if (bayes.IsSpam(&words, &res) != 2 || res.array_ham.size() != 1) ++wrong;
    }
  });
  threads.emplace_back([&] {
    while (!stop) bayes.RemoveNeutral(false);
  });
  // The learners finish first; only then are the classifier and remover stopped.
  threads[0].join();
  threads[1].join();
  stop = true;
  threads[2].join();
  threads[3].join();
  EXPECT_EQ(wrong, 0);
  // 20000 rounds stay under the 32767 ceiling, so each learner's count must equal the round count
  // exactly.
  EXPECT_EQ(Value("mine0"), Bytes(kRounds));
  EXPECT_EQ(Value("mine1"), Bytes(kRounds));
  EXPECT_EQ(Value("always_ham"), Bytes(-1000));
  bayes.RemoveNeutral(false);
  // A last neutral pass leaves only mine0, mine1 and always_ham.
  EXPECT_EQ(bayes.GetRealRecordCount(), 3);
}

}  // namespace
