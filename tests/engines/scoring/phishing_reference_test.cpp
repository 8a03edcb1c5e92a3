// The check with its literal-name shortcut gives the verdict and imitated
// domain of a plain reading of the algorithm (every domain, every rule) on
// generated messages; and which rules allow the shortcut.
#include "tests/engines/scoring/phishing_reference.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engines/mail/parsemail.h"
#include "engines/scoring/phishing.h"
#include "tests/base/scratch_dir.h"

namespace {

// A rule counts as literal only when its "#D#" must appear as plain text in every match, with
// points escaped (n == 1). Placing it inside a class, an alternation or an optional group, putting
// a quantifier after it, using extended mode (e & 8 or "(?x)"), \Q quoting, a verb, an escape, a
// comment group, or having no placeholder at all all make the answer false.
TEST(PhishingShortcut, RulesThatNeedTheNameLiterally) {
  const struct {
    const char* pattern;
    int n;
    int e;
    bool literal;
  } cases[] = {
      {"From:[^\\r\\n]*@#D#", 1, 1, true},
      {"From:.*#D#\\b", 1, 0, true},
      {"(?i)From: #D#", 1, 0, true},
      {"[#D#]x", 1, 0, false},
      {"[]#D#]x", 1, 0, false},
      {"a|#D#", 1, 0, false},
      {"(#D#)?", 1, 0, false},
      {"(?:x)#D#", 1, 0, true},
      {"#D#?", 1, 0, false},
      {"#D#{0,1}", 1, 0, false},
      {"#D#", 0, 0, false},  // points not escaped
      {"#D#", 1, 8, false},  // extended: "#" starts a comment
      {"(?x)#D#", 1, 0, false},
      {"\\Q(\\E#D#)?", 1, 0, false},
      {"(*ACCEPT)#D#", 1, 0, false},
      {"\\#D#", 1, 0, false},
      {"x(?#c)#D#", 1, 0, false},
      {"nothing", 1, 0, false},
  };
  // Only name, n and e are set, because those are the only fields the cases vary.
  for (const auto& c : cases) {
    Cphishing::REGOLE rule;
    rule.name = c.pattern;
    rule.n = c.n;
    rule.e = c.e;
    EXPECT_EQ(Cphishing::NeedsDomainLiterally(rule), c.literal) << c.pattern;
  }
}

TEST(PhishingShortcut, SameVerdictsAsThePlainAlgorithm) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.Path("db"));
  std::mt19937 random(24);
  std::vector<std::string> names;
  std::string db = "[DOMAIN]\r\n";
  // Names alternate "Bank" (i % 3 != 0) and "pay-" with ".example" on odd i and ".test" on even i.
  // For example, i = 5 gives "Bank5.example", so D1000 repeats it in lower case.
  for (int i = 0; i < 1000; ++i) {
    names.push_back((i % 3 ? "Bank" : "pay-") + std::to_string(i) + (i % 2 ? ".example" : ".test"));
    db += "D" + std::to_string(i) + "=" + names.back() + "\r\n";
  }
  db += "D1000=bank5.example\r\ncount=1001\r\n";  // a second entry differing in case
  db +=
      "[VERIFY_TXT]\r\ncount=2\r\nR0=From:[^\\r\\n]*@#D#\r\nR0n=1\r\nR0e=i\r\nR1=Reply-To: #D#\r\nR1n=1\r\n"
      "[VERIFY_HTML]\r\ncount=1\r\nR0=<a href=\"([^\"]+)\">[^<]*#D#\r\nR0c=1\r\nR0n=1\r\nR0e=i\r\n"
      "[FAKE_HTML]\r\ncount=1\r\nR0=^http://(?!www\\.#D#)\r\nR0n=1\r\nR0e=i\r\n"
      "[FAKE_TXT]\r\ncount=1\r\nR0=login-#D#\r\nR0n=1\r\nR0e=i\r\n";
  dir.Put("db/phishing.db", db);
  Cphishing phishing;
  phishing.SetPath(dir.Root().c_str());
  ASSERT_EQ(phishing.ReloadDefaultDb(), 1);
  ASSERT_EQ(phishing.LoadDB(), 1);
  const auto set = phishing.CurrentSet();
  // With the shortcut on, each message checks the engine's indexed path against the reference's
  // loop over all 1001 domains.
  ASSERT_TRUE(set->literal_verify);

  const char* pieces[] = {"http://evil.example/ ",
                          "http://www.",
                          "login-",
                          "<a href=\"http://x.example/\">",
                          "Reply-To: ",
                          "From: a@",
                          "\r\n",
                          " text ",
                          "HTTP://",
                          "</a>",
                          "x"};
  int phishing_count = 0;
  for (int m = 0; m < 400; ++m) {
    std::string raw = "Subject: s\r\n";
    // Half the messages get a From line at a listed domain, which is what VERIFY_TXT's first rule
    // needs.
    if (random() % 2) raw += "From: someone@" + names[random() % names.size()] + "\r\n";
    raw += "\r\n";
    // Twelve random pieces, each followed by a listed domain a third of the time, so links, log-in
    // words and anchors land right next to names.
    for (int k = 0; k < 12; ++k) {
      raw += pieces[random() % (sizeof pieces / sizeof *pieces)];
      if (random() % 3 == 0) raw += names[random() % names.size()];
    }
    CParseMail mail;
    mail.LoadMail(raw.c_str());
    mail.Parse();
    String fake;
    // With spf 4 and no mail_from, the sender exemption in the reference never applies. The
    // reference runs with the heuristic on.
    const int verdict = phishing.IsPhishing(&mail, fake, 4, nullptr);
    std::string expected_fake;
    const int expected = phishing_reference::Check(*set, mail, expected_fake, 4, nullptr, true);
    ASSERT_EQ(verdict, expected) << raw;
    // An empty String is compared as "" rather than being read through GetData.
    ASSERT_EQ(std::string(fake.IsEmpty() ? "" : fake.GetData()), expected_fake) << raw;
    phishing_count += verdict;
  }
  // Both bounds make sure that neither verdict takes over the 400 messages.
  EXPECT_GT(phishing_count, 20);  // both verdicts are exercised
  EXPECT_LT(phishing_count, 380);
}

}  // namespace
