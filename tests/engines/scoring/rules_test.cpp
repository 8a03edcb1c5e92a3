// The rule store: targets, scoring, listing, testing, stored bytes, hostile
// patterns and concurrent changes.
#include "engines/scoring/rules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/utility.h"
#include "base/vx_array.h"
#include "engines/mail/parsemail.h"
#include "tests/base/scratch_dir.h"

namespace {

// A subject in mixed case, one text/plain part and one pdf part whose text is no body target.
const char* kMultipart =
    "Subject: Cheap Pills today\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nbuy viagra now\r\n"
    "--b1\r\nContent-Type: application/pdf; name=a.pdf\r\n\r\nPDFDATA invoice\r\n--b1--\r\n";
// The only part is a pdf, so the body target is empty while the raw message still holds "viagra".
const char* kNoTextPart =
    "Subject: scan\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: application/pdf; name=a.pdf\r\n\r\nviagra inside pdf\r\n--b1--\r\n";
const char* kPlain = "Subject: hello\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nplain viagra body\r\n";

class RulesTest : public ::testing::Test {
protected:
  // The application path is set first so Open's relative path resolves in the scratch directory.
  void SetUp() override {
    SetAppPath(dir.Root().c_str());
    std::filesystem::create_directory(dir.Path("db"));
    ASSERT_TRUE(rules.Open("db/rules.db"));
  }
  static void Parse(CParseMail& mail, const char* text) {
    // Clearing first lets the same mail object be parsed again.
    mail.Clear();
    ASSERT_TRUE(mail.LoadMail(text));
    ASSERT_TRUE(mail.Parse());
  }
  // The score of a store holding only the given rule on the message.
  float ScoreOne(const char* message, const char* expression, int dove, int tenum) {
    // A fresh store that is never opened, with weight 1.0, so the score is 1.0 on a match and 0
    // otherwise.
    CRules one;
    EXPECT_EQ(one.AddRule("r", expression, dove, 1.0f, tenum), 1);
    CParseMail mail;
    Parse(mail, message);
    return one.IsScoreRules(&mail, nullptr);
  }

  ScratchDir dir;
  CRules rules;
};

TEST_F(RulesTest, TargetsAndOptions) {
  struct Case {
    const char* message;
    const char* expression;
    int dove;
    int tenum;
    bool matches;
  };
  // As the cases show, dove 1 targets the subject, 2 the text body, 3 the raw message, while 0 and
  // 4 never match; tenum 1 makes the match caseless.
  const Case cases[] = {
      {kMultipart, "viagra", 2, 0, true},                                               // the text/plain part
      {kMultipart, "invoice", 2, 0, false},                                             // the pdf part is no target
      {kNoTextPart, "viagra", 2, 0, false},                                             // no text part: empty target
      {kNoTextPart, "viagra", 3, 0, true},                                              // the raw message
      {kPlain, "plain viagra", 2, 0, true},                                             // single text/plain: the body
      {kMultipart, "cheap pills", 1, 1, true},                                          // subject, case-insensitive
      {kMultipart, "cheap pills", 1, 0, false},                                         // subject, exact case
      {kMultipart, "^Cheap.*today$", 1, 0, true}, {kMultipart, "viagra", 0, 0, false},  // dove 0 never matches
      {kMultipart, "viagra", 4, 0, false},        {kMultipart, "(unclosed", 3, 0, false},  // does not compile
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScoreOne(c.message, c.expression, c.dove, c.tenum), c.matches ? 1.0f : 0.0f)
        << c.expression << " dove " << c.dove << " tenum " << c.tenum;
  }
}

// The broken pattern and the missing text add nothing, so the sum is 1.5 + (-0.5) = 1.0, with
// matches listed in the order they were added.
TEST_F(RulesTest, ScoresSumInStoreOrderWithOrWithoutResult) {
  ASSERT_EQ(rules.AddRule("plus", "viagra", 2, 1.5f, 1), 1);
  ASSERT_EQ(rules.AddRule("broken", "([a-", 2, 7.0f, 1), 1);
  ASSERT_EQ(rules.AddRule("minus", "pills", 1, -0.5f, 1), 1);
  ASSERT_EQ(rules.AddRule("miss", "nothing here", 3, 9.0f, 1), 1);
  CParseMail mail;
  Parse(mail, kMultipart);
  CRulesResult result;
  EXPECT_FLOAT_EQ(rules.IsScoreRules(&mail, &result), 1.0f);
  ASSERT_EQ(result.GetRulesCount(), 2);
  EXPECT_STREQ(result.GetRulesName(0), "plus");
  EXPECT_STREQ(result.GetRulesRE(0), "viagra");
  EXPECT_FLOAT_EQ(result.GetRulesScore(0), 1.5f);
  EXPECT_STREQ(result.GetRulesName(1), "minus");
  EXPECT_FLOAT_EQ(result.GetRulesScore(1), -0.5f);
  // Indexes out of range give an empty string or 0 instead of failing.
  EXPECT_STREQ(result.GetRulesName(2), "");
  EXPECT_STREQ(result.GetRulesRE(-1), "");
  EXPECT_FLOAT_EQ(result.GetRulesScore(2), 0.0f);
  EXPECT_FLOAT_EQ(rules.IsScoreRules(&mail, nullptr), 1.0f);
  // A null message scores 0.
  EXPECT_FLOAT_EQ(rules.IsScoreRules(nullptr, &result), 0.0f);
  // A second pass empties the result first.
  Parse(mail, kPlain);
  // With kPlain only "viagra" matches, 1.5, and the count of 1 shows the earlier two matches were
  // cleared.
  EXPECT_FLOAT_EQ(rules.IsScoreRules(&mail, &result), 1.5f);
  EXPECT_EQ(result.GetRulesCount(), 1);
}

// The target texts are kept per thread between messages (and large ones
// freed): each message is scored on its own texts only.
TEST_F(RulesTest, EachMessageIsScoredOnItsOwnTexts) {
  // Both rules find the needle in big, 1 + 2 = 3; the other messages hold no needle, so any text
  // left from big would show up as a score there.
  ASSERT_EQ(rules.AddRule("body", "needle", 2, 1.0f, 0), 1);
  ASSERT_EQ(rules.AddRule("raw", "needle", 3, 2.0f, 0), 1);
  const std::string big =
      "Subject: big\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + std::string(1500000, 'x') + " needle\r\n";
  const std::string small = "Subject: small\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nhay\r\n";
  const struct {
    const char* message;
    float score;
  } sequence[] = {{big.c_str(), 3.0f}, {small.c_str(), 0.0f}, {big.c_str(), 3.0f},  {kNoTextPart, 0.0f},
                  {kPlain, 0.0f},      {big.c_str(), 3.0f},   {small.c_str(), 0.0f}};
  for (const auto& step : sequence) {
    CParseMail mail;
    Parse(mail, step.message);
    EXPECT_FLOAT_EQ(rules.IsScoreRules(&mail, nullptr), step.score) << std::string(step.message).substr(0, 20);
  }
}

TEST_F(RulesTest, AddRefusesExistingNamesAndDeleteAlwaysSucceeds) {
  EXPECT_EQ(rules.AddRule("r", "old", 3, 1.0f, 0), 1);
  // The existing rule is kept: both patterns occur in the raw message below, yet it scores 1.0,
  // not 2.0 or 3.0.
  EXPECT_EQ(rules.AddRule("r", "new", 3, 2.0f, 0), 0);
  EXPECT_EQ(rules.AddRule(nullptr, "x", 3, 1.0f, 0), 0);
  EXPECT_EQ(rules.AddRule("", "x", 3, 1.0f, 0), 0);
  EXPECT_EQ(rules.AddRule("e", "", 3, 1.0f, 0), 0);
  EXPECT_EQ(rules.AddRule("e", nullptr, 3, 1.0f, 0), 0);
  CParseMail mail;
  Parse(mail, "Subject: old new\r\n\r\nbody\r\n");
  EXPECT_FLOAT_EQ(rules.IsScoreRules(&mail, nullptr), 1.0f);
  // Deleting an absent or null name also reports success.
  EXPECT_TRUE(rules.DeleteRule("r"));
  EXPECT_TRUE(rules.DeleteRule("absent"));
  EXPECT_TRUE(rules.DeleteRule(nullptr));
  EXPECT_FLOAT_EQ(rules.IsScoreRules(&mail, nullptr), 0.0f);
  // After the delete the name is free again, and the new pattern alone scores 2.0.
  EXPECT_EQ(rules.AddRule("r", "new", 3, 2.0f, 0), 1);
  EXPECT_FLOAT_EQ(rules.IsScoreRules(&mail, nullptr), 2.0f);
}

TEST_F(RulesTest, StoredBytesListingAndShortRecords) {
  ASSERT_EQ(rules.AddRule("r1", "a.c", 2, 1.25f, 9), 1);
  // A foreign record shorter than the fixed part is neither scored nor listed.
  ASSERT_EQ(rules.Insert("short", "\x01\x02\x03", 3, 0), 1);
  const CDB_RAM::RECORD* record = rules.GetByIndexPtr(rules.Find("r1", 0));
  ASSERT_NE(record, nullptr);
  // Twelve fixed bytes before the three pattern bytes make the length of 15; the pattern is stored
  // without a terminating zero.
  const std::string expected(
      "\x00\x00\xa0\x3f\x02\x00\x00\x00\x09\x00\x00\x00"
      "a.c",
      15);
  EXPECT_EQ(std::string(record->value, record->len_value), expected);

  VX_Array list;
  rules.RuletoArray(&list);
  // A null array is accepted.
  rules.RuletoArray(nullptr);
  EXPECT_EQ(list.GetRecordCount(), 1);
  // Score with three decimals, dove, tenum and pattern, separated by byte 0x02; the short record
  // is left out.
  EXPECT_STREQ(list.GetS("r1"),
               "1.250\x02"
               "2\x02"
               "9\x02"
               "a.c");

  // The bytes survive a save and a load.
  ASSERT_TRUE(rules.Save());
  CRules again;
  ASSERT_TRUE(again.Open("db/rules.db"));
  ASSERT_TRUE(again.Load());
  CParseMail mail;
  Parse(mail, "Subject: s\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nxABCx\r\n");
  EXPECT_FLOAT_EQ(again.IsScoreRules(&mail, nullptr), 1.25f);  // 9 = caseless + extended
}

TEST_F(RulesTest, RuleTestReportsCaptures) {
  CParseMail mail;
  Parse(mail, "Subject: order 42 of 7\r\n\r\nbody\r\n");
  VX_Array groups;
  // RuleTest returns "MACTH" or "NO MACTH" as spelled, and puts capture groups under "$1", "$2"
  // and so on.
  EXPECT_STREQ(rules.RuleTest(&mail, "order (\\d+) of (\\d+)", 1, 0, &groups), "MACTH");
  EXPECT_STREQ(groups.GetS("$1"), "42");
  EXPECT_STREQ(groups.GetS("$2"), "7");
  EXPECT_STREQ(rules.RuleTest(&mail, "absent", 1, 0, &groups), "NO MACTH");
  EXPECT_STREQ(rules.RuleTest(&mail, "order", 1, 0, nullptr), "MACTH");
  // Without a message the answer is an empty string.
  EXPECT_STREQ(rules.RuleTest(nullptr, "order", 1, 0, nullptr), "");
  // Testing a pattern adds nothing to the store.
  EXPECT_EQ(rules.GetRealRecordCount(), 0);  // nothing stored
}

TEST_F(RulesTest, CatastrophicPatternsEndAsNoMatch) {
  // Both patterns backtrack heavily on the body below and can never match; scoring has to give
  // them up and still finish within two seconds.
  ASSERT_EQ(rules.AddRule("nested", "(a+)+$", 3, 5.0f, 0), 1);
  ASSERT_EQ(rules.AddRule("pairs", "(x+x+)+y", 3, 5.0f, 0), 1);
  ASSERT_EQ(rules.AddRule("good", "Subject", 3, 0.5f, 0), 1);
  const std::string body = std::string(15000, 'a') + "!" + std::string(15000, 'x');
  CParseMail mail;
  Parse(mail, ("Subject: s\r\n\r\n" + body + "\r\n").c_str());
  const auto start = std::chrono::steady_clock::now();
  // Only the "good" rule counts, 0.5.
  EXPECT_FLOAT_EQ(rules.IsScoreRules(&mail, nullptr), 0.5f);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(RulesTest, ScoringWhileTheStoreChanges) {
  ASSERT_EQ(rules.AddRule("fixed", "viagra", 2, 1.0f, 1), 1);
  // Saved so that the reloads in the loop bring back a store holding "fixed" alone.
  ASSERT_TRUE(rules.Save());
  std::atomic<bool> run{true};
  std::atomic<int> wrong{0};
  std::vector<std::thread> scorers;
  for (int t = 0; t < 8; ++t) {
    scorers.emplace_back([&] {
      CParseMail mail;
      Parse(mail, kPlain);
      CRulesResult result;
      while (run) {
        // The changing rule scores 2 when present: the sum is 1 or 3.
        const float score = rules.IsScoreRules(&mail, &result);
        // "moving" matches "plain" in the kPlain body, so a torn read would show up as any sum
        // other than 1 or 3.
        if (score != 1.0f && score != 3.0f) ++wrong;
        // "fixed" was added first and must stay first in every result.
        if (result.GetRulesCount() < 1 || std::string(result.GetRulesName(0)) != "fixed") ++wrong;
      }
    });
  }
  // 300 rounds of add, list and delete run against eight scorers, with a reload from the saved
  // file every 50th round.
  for (int i = 0; i < 300; ++i) {
    rules.AddRule("moving", "plain", 2, 2.0f, 0);
    VX_Array list;
    rules.RuletoArray(&list);
    rules.DeleteRule("moving");
    if (i % 50 == 0) {
      ASSERT_TRUE(rules.Load());
    }
  }
  run = false;
  for (std::thread& t : scorers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
