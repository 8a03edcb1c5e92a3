// Scoring 30 KB messages with 50 and 500 rules (1 and 8 threads) beside a
// plain loop of precompiled JIT matches on the same texts; phishing checks
// with 1k, 10k and 100k protected domains, the file reading and list filling
// of those sets, and whole updates of them from a local HTTP server.
#include <benchmark/benchmark.h>

#ifndef PCRE2_CODE_UNIT_WIDTH
// pcre2.h needs a code unit width before it is included; with 8, the plain pcre2_* names map to
// the byte-string functions used below.
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/utility.h"
#include "engines/mail/parsemail.h"
#include "engines/scoring/phishing.h"
#include "engines/scoring/rules.h"
#include "tests/engines/clients/http_peer.h"
#include "tests/engines/scoring/phishing_reference.h"

namespace {

// Adds the headers, then extra at the start of the body, then numbered lines until the text
// reaches at least 30000 bytes. The last line can push it a little past that.
std::string Body30k(const std::string& extra = "") {
  std::string text =
      "From: someone@sender.example\r\nSubject: weekly news\r\n"
      "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
  text += extra;
  for (int i = 0; text.size() < 30000; ++i) text += "line " + std::to_string(i) + " of ordinary words and numbers\r\n";
  return text;
}

// For example, i=5 gives "(?:word5x|token[0-9]{3}z5)". The generated messages contain neither
// alternative, so each match scans the whole text.
std::string RuleText(int i) { return "(?:word" + std::to_string(i) + "x|token[0-9]{3}z" + std::to_string(i) + ")"; }

struct RulesFixture {
  explicit RulesFixture(int count) {
    for (int i = 0; i < count; ++i)
      rules.AddRule(("r" + std::to_string(i)).c_str(), RuleText(i).c_str(), 2 + i % 2, 1.0f, 1);
    mail.LoadMail(Body30k().c_str());
    mail.Parse();
  }
  CRules rules;
  CParseMail mail;
};

void BM_RulesScore(benchmark::State& state) {
  // One fixture is shared by all threads. Thread 0 creates it before the measured loop and deletes
  // it after. The benchmark library makes every thread wait at the start and end of that loop, so
  // the other threads never see it half-built or already freed.
  static RulesFixture* fixture = nullptr;
  if (state.thread_index() == 0) fixture = new RulesFixture(static_cast<int>(state.range(0)));
  // Each thread parses its own copy of the message, so only the rule set is shared between
  // threads.
  CParseMail mail;
  mail.LoadMail(Body30k().c_str());
  mail.Parse();
  for (auto _ : state) benchmark::DoNotOptimize(fixture->rules.IsScoreRules(&mail, nullptr));
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    delete fixture;
    fixture = nullptr;
  }
}
BENCHMARK(BM_RulesScore)->Arg(50)->Arg(500)->Threads(1)->Threads(8)->UseRealTime();

void BM_PlainJitLoop(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<pcre2_code*> codes;
  for (int i = 0; i < count; ++i) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    const std::string p = RuleText(i);
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.c_str()), p.size(), PCRE2_CASELESS, &error, &offset, nullptr);
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    codes.push_back(code);
  }
  CParseMail mail;
  mail.LoadMail(Body30k().c_str());
  mail.Parse();
  const std::string body = mail.GetBody(), raw = mail.GetRawEmail();
  // One match block with room for 10 pairs is reused for every match, keeping allocation out of
  // the timed loop.
  pcre2_match_data* data = pcre2_match_data_create(10, nullptr);
  for (auto _ : state) {
    int hits = 0;
    for (int i = 0; i < count; ++i) {
      // Even-numbered rules run against the decoded body and odd-numbered ones against the raw
      // message.
      const std::string& text = i % 2 == 0 ? body : raw;
      // pcre2_match returns a negative value both for no match and for errors, so only results of
      // 0 or more count as hits.
      hits += pcre2_match(codes[i], reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data, nullptr) >= 0;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations());
  pcre2_match_data_free(data);
  for (pcre2_code* c : codes) pcre2_code_free(c);
}
BENCHMARK(BM_PlainJitLoop)->Arg(50)->Arg(500)->UseRealTime();

// For example, Domains("DOMAIN", 2) gives
// "[DOMAIN]\r\nD0=bank0.example\r\nD1=bank1.example\r\ncount=2\r\n".
std::string Domains(const char* section, int domains) {
  std::string text = std::string("[") + section + "]\r\n";
  for (int i = 0; i < domains; ++i) text += "D" + std::to_string(i) + "=bank" + std::to_string(i) + ".example\r\n";
  return text + "count=" + std::to_string(domains) + "\r\n";
}

// The fixture's database and every update file use these same four rule sections, so an update
// changes only the domain lists and settings.
const char* const kPhishingRules =
    "[VERIFY_TXT]\r\ncount=1\r\nR0=From:[^\\r\\n]*@#D#\r\nR0n=1\r\nR0e=i\r\n"
    "[VERIFY_HTML]\r\ncount=1\r\nR0=<a href=\"([^\"]+)\">[^<]*#D#\r\nR0c=1\r\nR0n=1\r\nR0e=i\r\n"
    "[FAKE_HTML]\r\ncount=1\r\nR0=^http://(?!www\\.#D#)\r\nR0n=1\r\n"
    "[FAKE_TXT]\r\ncount=1\r\nR0=login-#D#\r\nR0n=1\r\n";

// Sections go in this order: domains, rules, then settings with firm=1. URL is empty unless an
// update source is given.
std::string PhishingDb(int domains, const std::string& url = "") {
  return Domains("DOMAIN", domains) + kPhishingRules + "[SETTING]\r\nfirm=1\r\nURL=" + url + "\r\n";
}

// Binary mode writes the \r\n line ends exactly as given.
void Put(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

struct PhishingFixture {
  explicit PhishingFixture(int domains, const std::string& url = "") {
    char pattern[] = "/tmp/phishing_bench.XXXXXX";
    // mkdtemp fills in the XXXXXX part of pattern itself; root keeps a copy of the resulting path.
    root = mkdtemp(pattern);
    std::filesystem::create_directory(root + "/db");
    Put(root + "/db/phishing.db", PhishingDb(domains, url));
    phishing.SetPath(root.c_str());
    // The file is first read into the INI and then turned into lists. The constructor does both,
    // so each benchmark below times only the step it repeats.
    phishing.ReloadDefaultDb();
    phishing.LoadDB();
  }
  // Removes the whole temporary tree, including db/phishing.db.
  ~PhishingFixture() { std::filesystem::remove_all(root); }
  std::string root;
  Cphishing phishing;
};

void BM_PhishingCheck(benchmark::State& state) {
  PhishingFixture fixture(static_cast<int>(state.range(0)));
  CParseMail mail;
  // With range(1) set, a From line naming bank7.example goes in front of the usual headers. That
  // domain is listed for every size used here (1000 domains or more).
  const std::string from = state.range(1) ? "From: x@bank7.example\r\n" : "";
  // Every variant carries the same outside link in its body.
  mail.LoadMail((from + Body30k("see http://evil.example/ now\r\n")).c_str());
  mail.Parse();
  for (auto _ : state) {
    String fake;
    benchmark::DoNotOptimize(fixture.phishing.IsPhishing(&mail, fake, 4, nullptr));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PhishingCheck)->Args({1000, 0})->Args({1000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhishingCheck)->Args({10000, 0})->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond);

// The plain reading of the algorithm (every domain, every rule compiled and
// matched) on the message naming no protected domain, for scale: it tries
// every domain, where the check skips those the message does not name.
void BM_PhishingPlainReference(benchmark::State& state) {
  PhishingFixture fixture(static_cast<int>(state.range(0)));
  CParseMail mail;
  mail.LoadMail(Body30k("see http://evil.example/ now\r\n").c_str());
  mail.Parse();
  // The set is fetched once, so the loop times only the plain check.
  const auto set = fixture.phishing.CurrentSet();
  for (auto _ : state) {
    std::string fake;
    benchmark::DoNotOptimize(phishing_reference::Check(*set, mail, fake, 4, nullptr, true));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PhishingPlainReference)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Reading the file into the engine's INI.
void BM_PhishingReloadFile(benchmark::State& state) {
  PhishingFixture fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(fixture.phishing.ReloadDefaultDb());
}
BENCHMARK(BM_PhishingReloadFile)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Filling the lists from the INI.
void BM_PhishingLoadDB(benchmark::State& state) {
  PhishingFixture fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(fixture.phishing.LoadDB());
}
BENCHMARK(BM_PhishingLoadDB)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Both, as a configuration reload does them.
void BM_PhishingReloadAndLoad(benchmark::State& state) {
  PhishingFixture fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    fixture.phishing.ReloadDefaultDb();
    benchmark::DoNotOptimize(fixture.phishing.LoadDB());
  }
}
BENCHMARK(BM_PhishingReloadAndLoad)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A whole update from a local HTTP server: download, checks, merge of a
// list of the same size (every domain already listed, a tenth deleted and
// added back), saving and swapping in. Each round serves a newer "firm".
void BM_PhishingUpdate(benchmark::State& state) {
  const int domains = static_cast<int>(state.range(0));
  char pattern[] = "/tmp/phishing_bench_www.XXXXXX";
  const std::string www = mkdtemp(pattern);
  http_test::FileServer server(www);
  if (!server.Ready()) {
    state.SkipWithError("python3 http.server did not start");
    return;
  }
  PhishingFixture fixture(domains, server.Url("/update.db"));
  // The fixture's database has firm=1, so the ++firm below serves 2, 3 and so on, and each update
  // is newer than the one before.
  int firm = 1;
  int merged = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Writing the update file is left out of the timing. For 1000 domains it lists bank0 to
    // bank999 under DOMAIN and bank0 to bank99 under DELETE.
    Put(www + "/update.db", "[SETTING]\r\nfirm=" + std::to_string(++firm) + "\r\ndate=now\r\n" +
                                Domains("DOMAIN", domains) + Domains("DELETE", domains / 10) + kPhishingRules);
    state.ResumeTiming();
    // The check after the loop expects each accepted update to add exactly 1.
    merged += fixture.phishing.UpdateDB();
  }
  if (merged != state.iterations()) state.SkipWithError("an update was refused");
  std::filesystem::remove_all(www);
}
BENCHMARK(BM_PhishingUpdate)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
