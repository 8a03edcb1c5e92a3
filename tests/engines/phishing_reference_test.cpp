// The check with its literal-name shortcut gives the verdict and imitated
// domain of a plain reading of the algorithm (every domain, every rule) on
// generated messages; and which rules allow the shortcut.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/scratch_dir.h"
#include "engines/parsemail.h"
#include "engines/phishing.h"

namespace {

using Rules = std::vector<Cphishing::REGOLE>;

// Tries the rules in order, putting the domain at every "#D#", with its points escaped when n is
// 1, and returns true on the first rule whose eq with flags e gives 1, never on empty text. rc
// ends as the c of the last rule tried, so after a match it is that rule's capture number.
bool TestList(const Rules& rules, String& text, const String& domain, int& rc) {
  for (const Cphishing::REGOLE& rule : rules) {
    rc = rule.c;
    String d(domain);
    if (rule.n == 1) d.Replace(".", "\\.");
    String pattern(rule.name);
    pattern.Replace("#D#", d.GetData());
    if (!text.IsEmpty() && text.eq(pattern.GetData(), rule.e) == 1) return true;
  }
  return false;
}

// The algorithm as written, heuristic on, no sender.
int Reference(const Cphishing::Set& set, CParseMail& mail, std::string& fake) {
  // A missing message, domain list or verify list gives 0 and leaves fake unchanged.
  if (mail.m_email.IsEmpty() || set.domains.empty() || set.verify_html.empty() || set.verify_txt.empty()) return 0;
  String raw(mail.m_email);
  // Links are sought in the parsed body when there is one, else in the raw message.
  const std::string text = mail.m_body.IsEmpty() ? mail.GetRawEmail() : mail.GetBody();
  int rc = 0;
  // Only the first domain whose verify_txt rule matches is judged; every path after that returns,
  // so later domains are never tried.
  for (const String& d : set.domains) {
    if (!TestList(set.verify_txt, raw, d, rc)) continue;
    fake = d.GetData();
    // Without a verify_html match the fake_txt rules on the raw text decide; with one, the capture
    // named by its c (1-based in m_result) must be non-empty and match fake_html.
    if (!TestList(set.verify_html, raw, d, rc)) {
      if (TestList(set.fake_txt, raw, d, rc)) return 1;
    } else if (rc >= 1 && rc <= raw.m_result.GetSize()) {
      String capture(raw.m_result.GetAt(rc - 1));
      if (!capture.IsEmpty() && TestList(set.fake_html, capture, d, rc)) return 1;
    }
    String escaped(d);
    escaped.Replace(".", "\\.");
    // Each link runs from "http:" to the next space with CR and LF dropped; "HTTP:" is used only
    // when no lowercase one remains after start, and a link with no space after it ends the scan.
    for (size_t start = 0;;) {
      size_t at = text.find("http:", start);
      if (at == std::string::npos) at = text.find("HTTP:", start);
      if (at == std::string::npos) break;
      const size_t space = text.find(' ', at);
      if (space == std::string::npos) break;
      std::string link_text;
      for (size_t i = at; i < space; ++i)
        if (text[i] != '\r' && text[i] != '\n') link_text += text[i];
      String link(link_text.c_str());
      // Any link that does not match the escaped domain is phishing at once.
      if (link.eq(escaped.GetData(), 1) != 1) return 1;
      if (TestList(set.fake_txt, link, d, rc)) return 1;
      start = space + 1;
    }
    // Nothing fired for this domain, so no imitated domain is reported.
    fake.clear();
    return 0;
  }
  return 0;
}

// The domain is expected to be needed literally only when every match must contain it as written;
// alternation, optional quantifiers, classes, comments, escapes, extended mode, unescaped points
// or a missing #D# each make the answer false.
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
      {"#D#", 0, 0, false},   // points not escaped
      {"#D#", 1, 8, false},   // extended: "#" starts a comment
      {"(?x)#D#", 1, 0, false},
      {"\\Q(\\E#D#)?", 1, 0, false},
      {"(*ACCEPT)#D#", 1, 0, false},
      {"\\#D#", 1, 0, false},
      {"x(?#c)#D#", 1, 0, false},
      {"nothing", 1, 0, false},
  };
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
  for (int i = 0; i < 1000; ++i) {
    names.push_back((i % 3 ? "Bank" : "pay-") + std::to_string(i) + (i % 2 ? ".example" : ".test"));
    db += "D" + std::to_string(i) + "=" + names.back() + "\r\n";
  }
  db += "D1000=bank5.example\r\ncount=1001\r\n";  // a second entry differing in case
  db += "[VERIFY_TXT]\r\ncount=2\r\nR0=From:[^\\r\\n]*@#D#\r\nR0n=1\r\nR0e=i\r\nR1=Reply-To: #D#\r\nR1n=1\r\n"
        "[VERIFY_HTML]\r\ncount=1\r\nR0=<a href=\"([^\"]+)\">[^<]*#D#\r\nR0c=1\r\nR0n=1\r\nR0e=i\r\n"
        "[FAKE_HTML]\r\ncount=1\r\nR0=^http://(?!www\\.#D#)\r\nR0n=1\r\nR0e=i\r\n"
        "[FAKE_TXT]\r\ncount=1\r\nR0=login-#D#\r\nR0n=1\r\nR0e=i\r\n";
  dir.Put("db/phishing.db", db);
  Cphishing phishing;
  phishing.SetPath(dir.Root().c_str());
  ASSERT_EQ(phishing.ReloadDefaultDb(), 1);
  ASSERT_EQ(phishing.LoadDB(), 1);
  const auto set = phishing.CurrentSet();
  // The loaded rules must allow the shortcut, or the comparison would only check the plain path.
  ASSERT_TRUE(set->literal_verify);

  // The fragments reach every rule: links and their ending spaces, login- prefixes, anchors, both
  // headers, CR LF that splits a link, and uppercase HTTP.
  const char* pieces[] = {"http://evil.example/ ", "http://www.", "login-", "<a href=\"http://x.example/\">",
                          "Reply-To: ", "From: a@", "\r\n", " text ", "HTTP://", "</a>", "x"};
  int phishing_count = 0;
  for (int m = 0; m < 400; ++m) {
    std::string raw = "Subject: s\r\n";
    if (random() % 2) raw += "From: someone@" + names[random() % names.size()] + "\r\n";
    raw += "\r\n";
    for (int k = 0; k < 12; ++k) {
      raw += pieces[random() % (sizeof pieces / sizeof *pieces)];
      if (random() % 3 == 0) raw += names[random() % names.size()];
    }
    CParseMail mail;
    mail.LoadMail(raw.c_str());
    mail.Parse();
    String fake;
    const int verdict = phishing.IsPhishing(&mail, fake, 4, nullptr);
    std::string expected_fake;
    // Reference reads the set the engine holds, so both judge the same rules and domains.
    const int expected = Reference(*set, mail, expected_fake);
    ASSERT_EQ(verdict, expected) << raw;
    ASSERT_EQ(std::string(fake.IsEmpty() ? "" : fake.GetData()), expected_fake) << raw;
    phishing_count += verdict;
  }
  EXPECT_GT(phishing_count, 20);  // both verdicts are exercised
  EXPECT_LT(phishing_count, 380);
}

}  // namespace
