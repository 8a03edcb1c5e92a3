// String costs on the hot paths: appending, formatting (every log line), and
// a rule-like pattern over a 30 KB message, compiled afresh or reused.
#include "base/str.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <cstdio>
#include <string>
#include <vector>

#include "side_by_side.h"

namespace {

void BM_AppendWords(benchmark::State& state) {
  const int words = static_cast<int>(state.range(0));
  for (auto _ : state) {
    String s;
    for (int i = 0; i < words; ++i) s += "word ";
    benchmark::DoNotOptimize(s.GetData());
  }
  state.SetItemsProcessed(state.iterations() * words);
}
BENCHMARK(BM_AppendWords)->Arg(100)->Arg(10000);

void BM_AppendChars(benchmark::State& state) {
  for (auto _ : state) {
    String s;
    for (int i = 0; i < 30720; ++i) s.append(static_cast<char>('a' + i % 26));
    benchmark::DoNotOptimize(s.GetData());
  }
  state.SetBytesProcessed(state.iterations() * 30720);
}
BENCHMARK(BM_AppendChars);

// A log line as the services build them, into a reused string.
void BM_FormatLogLine(benchmark::State& state) {
  String s;
  for (auto _ : state) {
    s.Format("%s [%d] %s from %s: %s", "2026-12-14 10:00:00", 1234, "RCPT TO", "192.0.2.17",
             "<someone@example.org> accepted");
    benchmark::DoNotOptimize(s.GetData());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatLogLine);

void BM_PrintfPieces(benchmark::State& state) {
  for (auto _ : state) {
    String s;
    for (int i = 0; i < 20; ++i) s.printf("%d=%s;", i, "value");
    benchmark::DoNotOptimize(s.GetData());
  }
  state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_PrintfPieces);

void BM_FORMAT(benchmark::State& state) {
  String s;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FORMAT(s, "%s:%d", "db/greylist.db", 42));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FORMAT);

// A message of 30 KB: headers, then plain words; the rule does not match,
// so the whole text is scanned, as for most rules on most mail.
const String& Message() {
  static const String message = [] {
    String m;
    m += "Received: from mail.example.net (mail.example.net [192.0.2.10])\r\n";
    m += "From: \"Newsletter\" <news@example.net>\r\nTo: <user@example.org>\r\n";
    m += "Subject: Monthly report and offers\r\nContent-Type: text/plain\r\n\r\n";
    const char* words[] = {"the",    "quarterly", "figures", "show",     "steady", "growth", "in",  "every",
                           "region", "and",       "our",     "partners", "thank",  "you",    "for", "reading"};
    for (int i = 0; m.size() < 30720; ++i) {
      m += words[i % 16];
      m += (i % 12 == 11) ? "\r\n" : " ";
    }
    return m;
  }();
  return message;
}

const char kRule[] = "(?:v[i1!|]agra|c[i1]al[i1]s|fr[e3]{2}\\s+(?:money|pills)|casino\\s+bonus)\\W+(\\w+)";

// A pattern text made distinct by a trailing comment never hits the cache of
// compiled patterns: the cost of compiling at every call.
std::string Cold(const char* pattern, unsigned& serial) {
  return std::string(pattern) + "(?#" + std::to_string(serial++) + ")";
}

// One rule over a subject; arg 0 compiles every time, arg 1 reuses.
void RunRule(benchmark::State& state, const String& text) {
  String subject(text);
  const bool cached = state.range(0) != 0;
  unsigned serial = 0;
  for (auto _ : state) {
    const std::string pattern = cached ? std::string(kRule) : Cold(kRule, serial);
    benchmark::DoNotOptimize(subject.eq(pattern.c_str(), 1));
  }
  state.SetBytesProcessed(state.iterations() * subject.size());
}

void BM_Rule(benchmark::State& state) { RunRule(state, Message()); }
BENCHMARK(BM_Rule)->ArgName("cached")->Arg(0)->Arg(1);

// The same rule matching near the end, its capture kept.
void BM_RuleMatching(benchmark::State& state) {
  RunRule(state, Message() + "\r\nlast chance: casino bonus - WINNER\r\n");
}
BENCHMARK(BM_RuleMatching)->ArgName("cached")->Arg(0)->Arg(1);

// A set of 200 rules scored over the message, as the rules engine does for
// every mail; one iteration is the whole set.
void BM_RuleSet(benchmark::State& state) {
  String subject(Message());
  std::vector<std::string> rules;
  for (int i = 0; i < 200; ++i) {
    rules.push_back("(?:w" + std::to_string(i) + "rd|sp[a4]m" + std::to_string(i) + "|offer\\s+no\\.?\\s*" +
                    std::to_string(i) + ")\\b(\\w*)");
  }
  const bool cached = state.range(0) != 0;
  unsigned serial = 0;
  for (auto _ : state) {
    for (const auto& rule : rules) {
      const std::string pattern = cached ? rule : Cold(rule.c_str(), serial);
      benchmark::DoNotOptimize(subject.eq(pattern.c_str(), 1));
    }
  }
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_RuleSet)->ArgName("cached")->Arg(0)->Arg(1);

// ---- eq per header line, next to a direct JIT match with PCRE2

// 100,000 header lines as a busy gateway sees them; one in twenty is a
// Received line.
const std::vector<std::string>& HeaderLines() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> out;
    const char* kinds[] = {"Subject: Quarterly figures for region %d",
                           "From: \"Sender %d\" <s%d@example.net>",
                           "To: <user%d@example.org>",
                           "Message-ID: <%d.%d@mail.example.net>",
                           "Content-Type: text/plain; charset=utf-8; n=%d",
                           "X-Mailer: Client %d.%d",
                           "Date: Mon, 14 Dec 2026 10:%02d:%02d +0000"};
    char line[256];
    for (int i = 0; i < 100000; ++i) {
      if (i % 20 == 0) {
        std::snprintf(line, sizeof line, "Received: from mx%d.example.net (mx%d.example.net [192.0.2.%d]) by gw", i, i,
                      i % 250);
      } else {
        std::snprintf(line, sizeof line, kinds[i % 7], i % 60, i % 60, i);
      }
      out.emplace_back(line);
    }
    return out;
  }();
  return lines;
}

// The same pattern, compiled once with JIT, matched over every subject (a
// pointer and a length); a match's groups are copied out, as eq hands them
// to its caller.
template <class Subjects>
double AnchorRound(const char* pattern, uint32_t options, const Subjects& subjects) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, options, &error, &offset, nullptr);
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  pcre2_match_data* data = pcre2_match_data_create(10, nullptr);
  std::vector<std::string> groups;
  const double ms = side_by_side::Millis([&] {
    for (const auto& subject : subjects) {
      const char* text = subject.data();
      const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text), subject.size(), 0, 0, data, nullptr);
      if (rc <= 0) continue;
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
      groups.clear();
      for (int g = 1; g < rc; ++g) groups.emplace_back(text + ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
      benchmark::DoNotOptimize(groups.data());
    }
  });
  pcre2_match_data_free(data);
  pcre2_code_free(code);
  return ms;
}

// A subject the anchor reads straight out of our String.
struct Borrowed {
  const String* text;
  const char* data() const { return text->GetData(); }
  size_t size() const { return static_cast<size_t>(text->size()); }
};

// range(0) 0: the anchor matches its own std::string copies of the lines;
// 1: it matches the very String objects eq runs on, so that only the cost
// of the call differs, not where the texts lie in memory.
void EqOverLines(benchmark::State& state, const char* pattern, int options) {
  const std::vector<std::string>& lines = HeaderLines();
  std::vector<String> subjects;
  subjects.reserve(lines.size());
  for (const std::string& line : lines) subjects.emplace_back(line.c_str());
  std::vector<Borrowed> borrowed;
  for (const String& subject : subjects) borrowed.push_back(Borrowed{&subject});
  const bool same_objects = state.range(0) != 0;
  side_by_side::Compare(
      state,
      [&] {
        return side_by_side::Millis([&] {
          for (String& subject : subjects) benchmark::DoNotOptimize(subject.eq(pattern, options));
        });
      },
      [&] {
        return same_objects ? AnchorRound(pattern, PatternOptions(options), borrowed)
                            : AnchorRound(pattern, PatternOptions(options), lines);
      });
  state.counters["lines"] = static_cast<double>(lines.size());
}

// Fails on the first byte of most lines: the fixed cost of a call shows.
void BM_EqFailingFast(benchmark::State& state) {
  EqOverLines(state, "^Received:\\s+from\\s+(\\S+)\\s+\\((\\S+)\\s+\\[([\\d.]+)\\]\\)", 0);
}
BENCHMARK(BM_EqFailingFast)
    ->ArgName("same_objects")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_EqCaselessAlternation(benchmark::State& state) {
  EqOverLines(state, "(?:v[i1]agra|casino|lottery|winner|free\\s+money|region\\s+(5\\d))", 1);
}
BENCHMARK(BM_EqCaselessAlternation)
    ->ArgName("same_objects")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
