// Matching and replacing through patterns, including a cross-check of
// captures against the pcre2test program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/str.h"

namespace {

std::vector<std::string> Captures(const String& s) {
  std::vector<std::string> out;
  for (int i = 0; i < s.m_result.GetSize(); ++i) out.push_back(s.m_result.GetAt(i).GetData());
  return out;
}

using Groups = std::vector<std::string>;

struct MatchCase {
  const char* subject;
  const char* pattern;
  int options;
  int matched;
  Groups groups;
};

// Classic option numbers: 0x1 caseless, 0x2 multiline, 0x4 dot-all,
// 0x8 extended, 0x10 anchored, 0x20 dollar-end-only, 0x200 ungreedy,
// 0x800 UTF-8, 0x1000 no-auto-capture.
const MatchCase kMatchCases[] = {
    {"ab", "(x)?(a)", 0, 1, {"", "a"}},
    {"key=value", "(\\w+)=(\\w+)", 0, 1, {"key", "value"}},
    {"Hello", "hello", 0, 0, {}},
    {"Hello", "hello", 0x1, 1, {}},
    {"one\ntwo", "^two$", 0, 0, {}},
    {"one\ntwo", "^two$", 0x2, 1, {}},
    {"one\ntwo", "^(one).(two)", 0, 0, {}},
    {"one\ntwo", "^(one).(two)", 0x4, 1, {"one", "two"}},
    {"abc", "a b c", 0, 0, {}},
    {"abc", "a b c # comment", 0x8, 1, {}},
    {"xabc", "abc", 0x10, 0, {}},
    {"abc\n", "abc$", 0, 1, {}},
    {"abc\n", "abc$", 0x20, 0, {}},
    {"<a><b>", "<(.+)>", 0x200, 1, {"a"}},
    {"<a><b>", "<(.+)>", 0, 1, {"a><b"}},
    {"caf\xc3\xa9!", "^caf(.)!", 0x800, 1, {"\xc3\xa9"}},
    {"caf\xc3\xa9!", "^caf(.)!", 0, 0, {}},
    {"caf\xe9", "caf.", 0x800, 0, {}},  // invalid UTF-8 is no match, not a crash
    // UTF or no machine code asked inside the pattern itself.
    {"caf\xe9", "(*UTF)caf.", 0, 0, {}},
    {"caf\xc3\xa9!", "(*UTF)^caf(.)!", 0, 1, {"\xc3\xa9"}},
    {"xaby", "(*NO_JIT)a(b)", 0, 1, {"b"}},
    {"ab", "(a)(?<n>b)", 0x1000, 1, {"b"}},
    // Bits outside the classic set, among them "no UTF check", are ignored.
    {"caf\xe9", "caf.", 0x800 | 0x2000, 0, {}},
    {"Hello", "hello", 0x1 | 0x40000000, 1, {}},
    // Only groups 1 to 9 are kept, even when the pattern has more.
    {"abcdefghijk", "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)", 0, 1, {"a", "b", "c", "d", "e", "f", "g", "h", "i"}},
    {"abc", "(", 0, 0, {}},
    {"abc", "a{2,1}", 0, 0, {}},
};

TEST(StringMatch, OptionsAndCaptures) {
  // Every case runs three times: first compile, cached, then JIT-compiled.
  for (int round = 0; round < 3; ++round) {
    for (const auto& c : kMatchCases) {
      String s(c.subject);
      EXPECT_EQ(s.eq(c.pattern, c.options), c.matched) << c.pattern << " options " << c.options;
      EXPECT_EQ(Captures(s), c.groups) << c.pattern << " options " << c.options;
    }
  }
}

TEST(StringMatch, EmptyTextNullPatternAndStaleCaptures) {
  String s("key=value");
  ASSERT_EQ(s.eq("(\\w+)=", 0), 1);
  ASSERT_EQ(s.m_result.GetSize(), 1);
  EXPECT_EQ(s.eq("(nomatch)", 0), 0);
  EXPECT_EQ(s.m_result.GetSize(), 0);
  ASSERT_EQ(s.eq("(\\w+)=", 0), 1);
  EXPECT_EQ(s.eq(nullptr, 0), 0);
  EXPECT_EQ(s.m_result.GetSize(), 0);

  EXPECT_EQ(String().eq(".*", 0), 0);
  EXPECT_EQ(String("").eq(".*", 0), 0);
  // The subject ends at the first NUL.
  String nul("ab");
  nul.append('\0');
  nul.append("cd");
  EXPECT_EQ(nul.eq("cd", 0), 0);
}

TEST(StringMatch, PatternAndReplacementMayBeOwnCaptures) {
  String s("abbbc (b+)");
  ASSERT_EQ(s.eq("(\\S+)$", 0), 1);
  EXPECT_EQ(s.eq(s.m_result.GetAt(0), 0), 1);  // the old captures are emptied by this call
  EXPECT_EQ(Captures(s), Groups{"bbb"});

  String t("x=y");
  ASSERT_EQ(t.eq("(\\w)=(\\w)", 0), 1);
  t.ReplaceRE("(\\w)=(\\w)", t.m_result.GetAt(1), 0);
  EXPECT_STREQ(t.GetData(), "y");
}

// Callers reuse one buffer for their patterns: the compiled pattern must
// follow the text in the buffer, its options, and survive being evicted.
TEST(StringMatch, ABufferReusedForOtherPatterns) {
  char pattern[64];
  struct Step {
    const char* pattern;
    int options;
    const char* subject;
    int matched;
  };
  const Step steps[] = {
      {"^a+$", 0, "aaa", 1}, {"^b+$", 0, "aaa", 0}, {"^b+$", 0, "bb", 1},  {"^B+$", 0, "bb", 0},  {"^B+$", 1, "bb", 1},
      {"^B+$", 0, "bb", 0},  {"^b", 0, "bb", 1},    {"^b+$x", 0, "bb", 0}, {"^a+$", 0, "aaa", 1},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Step& step : steps) {
      std::snprintf(pattern, sizeof pattern, "%s", step.pattern);
      String subject(step.subject);
      EXPECT_EQ(subject.eq(pattern, step.options), step.matched) << step.pattern << " on " << step.subject;
    }
    // Enough other (long) patterns to push every earlier one out of the
    // thread's cache, all from one other buffer, so that what the cache
    // remembers about `pattern` must not outlive the evicted entry.
    std::string filler = "(?:";
    for (int w = 0; w < 200; ++w) filler += "word" + std::to_string(w) + "|";
    filler += "x)";
    std::vector<char> other_pattern(filler.size() + 16);
    String other("nothing here");
    for (int i = 0; i < 400; ++i) {
      std::snprintf(other_pattern.data(), other_pattern.size(), "%s%d", filler.c_str(), i);
      other.eq(other_pattern.data(), 0);
    }
  }
}

// Captures overwrite the previous ones in place: no text of an earlier,
// longer or more numerous set may show through.
TEST(StringMatch, CapturesReplaceTheEarlierOnes) {
  String s("key=value; k=v");
  ASSERT_EQ(s.eq("(\\w+)=(\\w+); (\\w)", 0), 1);
  EXPECT_EQ(Captures(s), (Groups{"key", "value", "k"}));
  ASSERT_EQ(s.m_result.GetAt(0).eq("(e)(y)", 0), 1);  // a capture with captures of its own
  ASSERT_EQ(s.eq("(\\w)=(\\w)$", 0), 1);
  EXPECT_EQ(Captures(s), (Groups{"k", "v"}));
  EXPECT_EQ(s.m_result.GetAt(0).m_result.GetSize(), 0);
  EXPECT_EQ(s.m_result.GetAt(0).size(), 1);
  ASSERT_EQ(s.eq("(x)?(k)", 0), 1);
  EXPECT_EQ(Captures(s), (Groups{"", "k"}));
  ASSERT_EQ(s.eq("key", 0), 1);
  EXPECT_EQ(s.m_result.GetSize(), 0);
}

TEST(StringMatch, CapturesAreCutAt4095) {
  String s(std::string(6000, 'z').c_str());
  ASSERT_EQ(s.eq("(z+)", 0), 1);
  EXPECT_EQ(s.m_result.GetAt(0).size(), 4095);
}

TEST(StringMatch, RunawayPatternsEndAsNoMatch) {
  // Exponential backtracking and deep nesting on 30 KB: limits, not a hang.
  const std::string text = std::string(30000, 'a') + "!";
  const char* patterns[] = {"^(a+)+$", "^(a|aa)*$", "^(\\w+\\s?)*$", "(?:(a)|b)*c"};
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < 3; ++round) {
    for (const char* p : patterns) {
      String s(text.c_str());
      EXPECT_EQ(s.eq(p, 0), 0) << p;
      EXPECT_EQ(s.m_result.GetSize(), 0) << p;
    }
  }
  // Not a timing assertion: a generous bound that only a missing limit breaks.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(StringMatch, ManyPatternsOnManyThreads) {
  // More compiled patterns than a thread keeps (each carries a long
  // alternation), used again and again on several threads at once.
  std::string filler = "(?:";
  for (int w = 0; w < 120; ++w) filler += "filler" + std::to_string(w) + (w < 119 ? "|" : ")?");
  auto work = [&filler](int seed, int* failures) {
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 400; ++i) {
        const std::string pattern = "^id(" + std::to_string(i) + ")-(\\d+)" + filler + "$";
        const std::string subject = "id" + std::to_string(i) + "-" + std::to_string(seed);
        String s(subject.c_str());
        if (s.eq(pattern.c_str(), 0) != 1 || s.m_result.GetSize() != 2 || !(s.m_result.GetAt(1) == String(seed)))
          ++*failures;
      }
    }
  };
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) threads.emplace_back(work, 1000 + t, &failures[t]);
  for (auto& t : threads) t.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

// ------------------------------------------------------------ pcre2test

// Runs pcre2test on one pattern and subject and returns its verdict: the
// groups it printed (unset ones as "").
struct Reference {
  bool matched = false;
  Groups groups;  // groups 1 onward
};

std::string EscapeSubject(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    char buf[8];
    if (c == '\\' || c < 0x20 || c >= 0x7f || c == ' ') {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// pcre2test prints bytes that are not printable as \xhh or \x{hh}; the
// subjects used here hold no backslash of their own.
std::string UnescapeOutput(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned value = 0;
    int used = 0;
    if (s.compare(i, 3, "\\x{") == 0 && std::sscanf(s.c_str() + i, "\\x{%x}%n", &value, &used) == 1 && used) {
      out += static_cast<char>(value);
      i += static_cast<size_t>(used) - 1;
    } else if (s.compare(i, 2, "\\x") == 0 && i + 4 <= s.size() &&
               std::sscanf(s.substr(i + 2, 2).c_str(), "%2x", &value) == 1) {
      out += static_cast<char>(value);
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

Reference RunPcre2test(const char* pattern, const char* modifiers, const std::string& subject) {
  char dir[] = "/tmp/brevant_pcre2test_XXXXXX";
  if (!mkdtemp(dir)) ADD_FAILURE() << "mkdtemp";
  const std::string input = std::string(dir) + "/in.txt";
  const char* delimiter = std::strchr(pattern, '/') ? "!" : "/";
  FILE* f = std::fopen(input.c_str(), "we");
  std::fprintf(f, "%s%s%s%s\n%s\n", delimiter, pattern, delimiter, modifiers, EscapeSubject(subject).c_str());
  std::fclose(f);
  const std::string command = "pcre2test -q " + input + " 2>&1";
  FILE* out = popen(command.c_str(), "r");
  Reference ref;
  if (!out) {
    ADD_FAILURE() << "cannot run pcre2test";
    return ref;
  }
  char line[8192];
  while (std::fgets(line, sizeof line, out)) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    int group = -1, used = 0;
    if (std::sscanf(l.c_str(), " %d:%n", &group, &used) == 1 && used > 0) {
      ref.matched = true;
      if (group == 0) continue;
      // One blank follows the colon when the group has text.
      std::string text = l.size() > static_cast<size_t>(used) ? l.substr(static_cast<size_t>(used) + 1) : "";
      ref.groups.resize(static_cast<size_t>(group));
      ref.groups[static_cast<size_t>(group) - 1] = text == "<unset>" ? "" : UnescapeOutput(text);
    }
  }
  EXPECT_EQ(pclose(out), 0) << "pcre2test failed for " << pattern;
  std::remove(input.c_str());
  rmdir(dir);
  return ref;
}

TEST(StringMatch, AgreesWithPcre2test) {
  struct Case {
    const char* pattern;
    int options;
    const char* modifiers;
    std::string subject;
  } cases[] = {
      {"(x)?(a)(b)?", 0, "", "ab"},
      {"^From: \"?([^\"<]*)\"? <([^@>]+)@([^>]+)>", 0, "", "From: \"Mr Smith\" <smith@example.org>"},
      {"^subject:\\s*(.*?)(v[i1]agra)(.*)$", 0x1 | 0x2, "i,m", "Received: x\nSubject: Buy V1AGRA now\nTo: y"},
      {"(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})", 0, "", "relay 10.20.30.40 said"},
      {"(a+?)(b*)(c)?$", 0x200, "ungreedy", "xaaabbb"},
      {"^(.+)\\n(.+)$", 0x4, "s", "line1\nline2\nline3"},
      {"(\\w+) (?:(\\d+)|(none))", 0, "", "count none"},
  };
  for (const auto& c : cases) {
    const Reference ref = RunPcre2test(c.pattern, c.modifiers, c.subject);
    String s(c.subject.c_str());
    EXPECT_EQ(s.eq(c.pattern, c.options), ref.matched ? 1 : 0) << c.pattern;
    Groups expected = ref.groups;
    if (expected.size() > 9) expected.resize(9);
    EXPECT_EQ(Captures(s), expected) << c.pattern;
  }
}

// ------------------------------------------------------------ ReplaceRE

TEST(StringReplaceRE, WholeStringOrEveryOccurrenceOfOneCapture) {
  struct Case {
    const char *text, *pattern, *with;
    int options;
    const char* result;
  } cases[] = {
      // Four tags: the whole string becomes the expanded text.
      {"1.2.3.4", "(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})", "$4.$3.$2.$1", 0, "4.3.2.1"},
      // A replacement of only 2 characters also replaces the whole string.
      {"1.2.3.4.in-addr.arpa", "^(\\d+\\.\\d+\\.\\d+\\.\\d+)\\.(.+?)$", "$2", 0, "in-addr.arpa"},
      // One tag in a longer replacement: every occurrence of that capture
      // in the whole string is replaced, not only the matched one.
      {"cat dog cat", "(cat)", "<$1>", 0, "<cat> dog <cat>"},
      {"a-b a-b", "(a)-(b)", "[$2]", 0, "a-[b] a-[b]"},
      // Every occurrence of a tag is expanded, and a percent sign is literal.
      {"xy", "(x)(y)", "$1$1 100% $2", 0, "xx 100% y"},
      // No match: unchanged.
      {"keep", "(z)", "$1", 0, "keep"},
      // No tag at all: the whole string becomes the replacement.
      {"abc", "b", "new", 0, "new"},
      // An empty capture changes nothing.
      {"abc", "(x?)b", "[$1]", 0, "abc"},
      // Substitution is sequential: capture 1 brings "$2", expanded in turn.
      {"$2|z", "^(..)\\|(.)$", "$1$2", 0, "zz"},
      // "$1" is found at the start of "$12".
      {"ab", "(a)(b)", "$12$2", 0, "a2b"},
      {"MiXeD", "(mixed)", "$1 seen", 0x1, "MiXeD seen"},
  };
  for (const auto& c : cases) {
    String s(c.text);
    EXPECT_EQ(s.ReplaceRE(c.pattern, c.with, c.options), 0) << c.text;
    EXPECT_STREQ(s.GetData(), c.result) << c.text << " / " << c.pattern << " / " << c.with;
  }
}

TEST(StringReplaceRE, WholeStringReplacementIsCutAt4095) {
  String s("ab");
  const std::string with = std::string(5000, 'w') + "$1$2";
  s.ReplaceRE("(a)(b)", with.c_str(), 0);
  EXPECT_EQ(s.size(), 4095);
}

}  // namespace
