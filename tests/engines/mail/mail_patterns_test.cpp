// The hand-written scanners against the regular expressions they stand for:
// chosen cases, then many random texts built from the fragments that matter
// (names, blanks, line ends, delimiters), each compared with what the
// pattern itself captures through String::eq.
#include "engines/mail/mail_patterns.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/str.h"

namespace {

using Scan = std::function<std::optional<std::string_view>(std::string_view)>;

// One group of regular expressions together with the scanner that must capture what they capture;
// Named finds a case by its name for the chosen cases.
struct PatternCase {
  const char* name;
  std::vector<const char*> patterns;  // tried in order, as the parser does
  // Passed unchanged as the second argument of String::eq for every pattern in the list.
  int options;
  // Returns the found value or nullopt; ByScanner copies the result into a std::string, so both
  // sides are compared as owned strings.
  Scan scan;
  std::vector<std::string> steering;  // fragments drawn as often as all others together
};

// Built on the first call as a function-local static and returned by reference, so the chosen
// cases and the random test share the same table.
const std::vector<PatternCase>& Patterns() {
  namespace mp = mail_patterns;
  // Scanner keys are written in lower case while the patterns spell the names in mixed case. The
  // chosen cases expect "SUBJECT:" and "Message-ID:" to match, so both sides must ignore letter
  // case.
  static const std::vector<PatternCase> cases = {
      {"header",
       {"^(.+?)\\n\\r*\\n(.+?)$"},
       6,
       [](std::string_view t) { return mp::Header(t); },
       {"\n", "\r", "\n\r", "x"}},
      {"subject",
       {"Subject\\:\\s+?(.*)", "Subject\\:(.*)"},
       1,
       [](std::string_view t) { return mp::Subject(t); },
       {"Subject:", " ", "\n", "x"}},
      {"from",
       {"From\\:\\s+?(.+)"},
       1,
       [](std::string_view t) { return mp::FieldAfterBlank(t, "from:"); },
       {"From:", " ", "\n", "x"}},
      {"to",
       {"To\\:\\s+?(.+)"},
       1,
       [](std::string_view t) { return mp::FieldAfterBlank(t, "to:"); },
       {"To:", " ", "\n", "x"}},
      {"message-id",
       {"Message-Id:\\s+?<.+?@(.+?)>"},
       1,
       [](std::string_view t) { return mp::MessageIdDomain(t); },
       {"Message-Id: <", "Message-Id:", "<", "x@", "@x>", "@", ">", "x", " ", "\n"}},
      {"content-type",
       {"Content-Type\\: (.+?);"},
       1,
       [](std::string_view t) { return mp::ValueUntil(t, "content-type: ", ';'); },
       {"Content-Type: ", ";", "x", "\n"}},
      {"charset",
       {"charset\\=(.+)"},
       1,
       [](std::string_view t) { return mp::RestOfLine(t, "charset="); },
       {"charset=", "\n"}},
      {"transfer-encoding",
       {"Content-Transfer-Encoding\\: (.+)"},
       1,
       [](std::string_view t) { return mp::RestOfLine(t, "content-transfer-encoding: "); },
       {"Content-Transfer-Encoding: ", "\n"}},
      {"boundary",
       {"boundary=\"(.+?)\""},
       1,
       [](std::string_view t) { return mp::ValueUntil(t, "boundary=\"", '"'); },
       {"boundary=\"", "\"", "x", "\n"}},
  };
  return cases;
}

// What the patterns capture (group 1 of the first that matches).
std::optional<std::string> ByPattern(const PatternCase& c, const std::string& text) {
  // eq leaves its captures in m_result, so each pattern needs a String of its own.
  String subject(text.c_str());
  // The first pattern that matches decides. Subject's second pattern is only reached when the
  // first finds nothing, as in "Subject:hi" with no blank after the colon.
  for (const char* pattern : c.patterns) {
    if (subject.eq(pattern, c.options)) {
      // A match whose capture list is empty gives an empty string, not nullopt, so "found but
      // empty" stays apart from "no match".
      return subject.m_result.GetSize() > 0 ? std::string(subject.m_result.GetAt(0).GetData()) : std::string();
    }
  }
  return std::nullopt;
}

std::optional<std::string> ByScanner(const PatternCase& c, const std::string& text) {
  const auto found = c.scan(text);
  if (!found) return std::nullopt;
  return std::string(*found);
}

// The brackets make an empty value "[]" differ visibly from "(none)", and they show trailing
// blanks or CRs.
std::string Shown(const std::optional<std::string>& v) { return v ? "[" + *v + "]" : "(none)"; }

// Rewrites line ends and tabs as backslash escapes so a failing text prints on one line. Every
// other byte, high bytes included, is copied as is.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

// Compares the printed forms rather than the optionals, so a failure shows both values readably.
void ExpectSameAsPattern(const PatternCase& c, const std::string& text) {
  EXPECT_EQ(Shown(ByScanner(c, text)), Shown(ByPattern(c, text))) << c.name << " on \"" << Escaped(text) << "\"";
}

// Linear search by name. An unknown name throws, which fails the test instead of comparing against
// some other case.
const PatternCase& Named(const char* name) {
  for (const auto& c : Patterns()) {
    if (std::string_view(c.name) == name) return c;
  }
  throw "no such pattern";
}

struct Expected {
  const char* pattern;
  const char* text;
  // nullopt means the scanner must find nothing.
  std::optional<std::string> value;
};

// Cases where an off-by-one or a missed backtracking route would show.
TEST(MailPatterns, ChosenCases) {
  // Trace for "A: 1\r\n\r\nbody": the lazy group stops at the first LF that is followed by
  // optional CRs and another LF. The group keeps "A: 1\r", and "\r*\n" takes the "\r\n" that
  // follows.
  const Expected cases[] = {
      {"header", "A: 1\nB: 2\n\nbody", "A: 1\nB: 2"},
      {"header", "A: 1\r\n\r\nbody", "A: 1\r"},
      {"header", "A\n\r\r\nX", "A"},
      {"header", "A: 1\n\n", std::nullopt},  // nothing after the empty line
      {"header", "\n\nbody", std::nullopt},  // the header needs one byte
      {"header", "\n\n\nbody", "\n"},        // which may be a line end
      {"header", "A\n\n\n", "A"},            // the byte after may be one too
      {"header", "no empty line\nat all", std::nullopt},
      {"subject", "Subject: hi there\r\nX: y", "hi there\r"},
      {"subject", "Subject:hi", "hi"},
      {"subject", "X-Subject:old\nSubject: new", "new"},
      {"subject", "Subject:\nNext: line", "Next: line"},  // the blank may be the line end
      {"subject", "SUBJECT:  two blanks", " two blanks"},
      {"subject", "Subject:", ""},
      {"from", "From: \nTo: x", "To: x"},
      {"from", "From:\n\n\nlate", "late"},
      {"from", "From: \n\n", std::nullopt},
      {"from", "From:x\nX-From: Bob <b@x>\r", "Bob <b@x>\r"},
      {"to", "Delivered-To: d@x\nTo: t@x", "d@x"},
      {"message-id", "Message-Id: <abc@mail.example>", "mail.example"},
      {"message-id", "Message-ID:\n\t<a@b@c>", "b@c"},
      {"message-id", "Message-Id: <@x@y>", "y"},
      {"message-id", "Message-Id: <a@>b@c>", ">b@c"},
      {"message-id", "Message-Id: <a@b\nMessage-Id: <c@d>", "d"},
      {"message-id", "Message-Id: <x Message-Id:\n<a@b>", "b"},
      {"message-id", "Message-Id: x <a@b>", std::nullopt},
      {"content-type", "Content-Type: text/plain; charset=x", "text/plain"},
      {"content-type", "Content-Type: ;;", ";"},
      {"content-type", "Content-Type: text/plain\nContent-Type: text/html;", "text/html"},
      {"content-type", "content-type: a content-type: b", std::nullopt},
      {"charset", "charset=\nCharset=\"UTF-8\"\r", "\"UTF-8\"\r"},
      {"boundary", "boundary=\"\"x\"", "\"x"},
      {"boundary", "boundary=abc", std::nullopt},
  };
  // Each case is checked twice: against the written value and against the pattern itself. A wrong
  // expected value therefore cannot pass while the pattern disagrees.
  for (const auto& c : cases) {
    const PatternCase& pattern = Named(c.pattern);
    EXPECT_EQ(Shown(ByScanner(pattern, c.text)), Shown(c.value)) << c.pattern << " on \"" << Escaped(c.text) << "\"";
    ExpectSameAsPattern(pattern, c.text);
  }
}

// Random texts from fragments that steer the patterns through their choices.
TEST(MailPatterns, AgreeWithThePatternsOnRandomTexts) {
  // Names in several letter cases, delimiters, kinds of blank, line ends and two high bytes. " "
  // and "\n" appear twice, so they are drawn twice as often.
  const std::vector<std::string> fragments = {"Subject:",
                                              "sUbJeCt:",
                                              "From:",
                                              "from:",
                                              "To:",
                                              "Message-Id:",
                                              "message-ID:",
                                              "Content-Type: ",
                                              "content-type:",
                                              "charset=",
                                              "CHARSET=",
                                              "Content-Transfer-Encoding: ",
                                              "boundary=\"",
                                              "Boundary=",
                                              "<",
                                              ">",
                                              "@",
                                              ";",
                                              "\"",
                                              " ",
                                              " ",
                                              "\t",
                                              "\v",
                                              "\n",
                                              "\n",
                                              "\r",
                                              "\r\n",
                                              "\n\n",
                                              "a",
                                              "b",
                                              "x@y",
                                              ":",
                                              "=",
                                              "\xe9",
                                              "\xff"};
  // A fixed seed makes every run draw the same texts, so a failure reproduces.
  std::mt19937 random(20261214);
  for (const auto& c : Patterns()) {
    // 4000 texts per pattern, 36000 in all for the nine cases.
    for (int round = 0; round < 4000; ++round) {
      std::string text;
      // From 0 to 17 pieces, so the empty text is drawn too.
      const int pieces = static_cast<int>(random() % 18);
      for (int i = 0; i < pieces; ++i) {
        // A coin flip picks the list, which is how the steering fragments together come up half
        // the time.
        const auto& from = random() % 2 ? c.steering : fragments;
        text += from[random() % from.size()];
      }
      ExpectSameAsPattern(c, text);
      // Stops at the first disagreement so the output shows one text to study.
      if (HasFailure()) return;
    }
  }
}

// Returns the index of the first match at or after the optional start position, or npos.
TEST(MailPatterns, FindNoCaseFoldsOnlyAsciiLetters) {
  EXPECT_EQ(mail_patterns::FindNoCase("xxCONTENT-type: y", "content-type: "), 2u);
  // A text shorter than the name cannot match.
  EXPECT_EQ(mail_patterns::FindNoCase("charset", "charset="), std::string_view::npos);
  // From position 2 the match at 4 is found; from 5 nothing remains.
  EXPECT_EQ(mail_patterns::FindNoCase("a=b=charset=", "charset=", 2), 4u);
  EXPECT_EQ(mail_patterns::FindNoCase("a=b=charset=", "charset=", 5), std::string_view::npos);
  // The search never looks before its start, even when a match begins just before it.
  EXPECT_EQ(mail_patterns::FindNoCase("to:", "to:", 1), std::string_view::npos);
  // Bytes above 127 are compared exactly: a high byte matches only itself, as the next line shows.
  EXPECT_EQ(mail_patterns::FindNoCase("\xc9T\xc9:", "\xc9t\xc9:"), 0u);
  EXPECT_EQ(mail_patterns::FindNoCase("\xe9t\xc9:", "\xc9t\xc9:"), std::string_view::npos);
  EXPECT_EQ(mail_patterns::FindNoCase("xABC", "abc"), 1u);  // a name of letters only
}

}  // namespace
