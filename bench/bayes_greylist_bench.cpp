// The Bayes filter and the greylist at the sizes a busy gateway reaches:
// classifying a 300-token message and learning one against word stores of
// 10^5 and 10^6 tokens; letting a triplet through among 10^5; one page of
// the greylist view filtered by a pattern over 10^5 records (the time the
// store's lock is held).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "base/checksum_md5.h"
#include "base/utility.h"
#include "base/vx_array.h"
#include "engines/scoring/bayes.h"
#include "engines/scoring/bayes_words.h"
#include "engines/stores/greylist.h"

namespace {

// Created on the first call with a db subfolder and set as the application path; later calls
// return the same path. Store and Grey call it before building anything.
std::string Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/brevant-bench-XXXXXX";
    std::string made = mkdtemp(pattern);
    std::filesystem::create_directory(made + "/db");
    SetAppPath(made.c_str());
    return made;
  }();
  return folder;
}

// Index i always maps to the same name, so Message can refer to learned tokens again by index.
std::string Token(long i) { return "tok" + std::to_string(i * 2654435761u % 100000007u); }

// A word store of n learned tokens, built once per size.
CBayes& Store(long n) {
  static std::unique_ptr<CBayes> stores[2];
  // An n above 100000 uses slot 1, any other n slot 0; the runs with 100000 and 1000000 therefore
  // get separate stores, each built on first use.
  std::unique_ptr<CBayes>& slot = stores[n > 100000 ? 1 : 0];
  if (!slot) {
    Folder();
    slot = std::make_unique<CBayes>();
    CBayesWord words;
    for (long i = 0; i < n; ++i) {
      words.m_words.append(String(Token(i).c_str()));
      // Tokens are learned in batches of 1000. The second argument follows i % 3 at each flush: at
      // i = 999 it is 2, at i = 1999 it is 1.
      if (words.m_words.size() == 1000) {
        slot->PopolateDB(&words, i % 3 == 0 ? 2 : 1);
        words.m_words.clear();
      }
    }
    // Flushes what remains; when n is a multiple of 1000 this batch is empty.
    slot->PopolateDB(&words, 1);
  }
  return *slot;
}

// 300 tokens: two thirds known, one third new.
CBayesWord Message(long n, long seed) {
  CBayesWord words;
  for (int i = 0; i < 300; ++i)
    words.m_words.append(String(i % 3 == 2 ? ("new" + std::to_string(seed * 300 + i)).c_str()
                                           : Token((seed * 7919 + i * 104729) % n).c_str()));
  return words;
}

void BM_IsSpam300(benchmark::State& state) {
  CBayes& bayes = Store(state.range(0));
  const CBayesWord words = Message(state.range(0), 1);
  CBayesWord copy;
  // IsSpam takes a non-const pointer, so the const message is copied token by token into one it
  // can use.
  for (int i = 0; i < words.m_words.size(); ++i) copy.m_words.append(words.m_words[i]);
  for (auto _ : state) benchmark::DoNotOptimize(bayes.IsSpam(&copy, nullptr));
  state.SetItemsProcessed(state.iterations() * 300);
}
BENCHMARK(BM_IsSpam300)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BM_PopolateDB300(benchmark::State& state) {
  CBayes& bayes = Store(state.range(0));
  long seed = 2;
  for (auto _ : state) {
    // A new seed each round makes the 100 new tokens differ, so the store keeps growing through
    // the run.
    CBayesWord words = Message(state.range(0), seed++);
    bayes.PopolateDB(&words, 1);
  }
  state.SetItemsProcessed(state.iterations() * 300);
}
BENCHMARK(BM_PopolateDB300)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

constexpr int64_t kNow = 1700000000;
// A fixed time makes the greylist's timing independent of the wall clock.
int64_t FakeClock() { return kNow; }

std::string Triplet(long i) {
  // Fields are joined by \x02; with i % 5000 as the client, 100000 triplets spread over 5000
  // clients, 20 each.
  return "client" + std::to_string(i % 5000) + "\x02sender" + std::to_string(i) + "@example.org\x02rcpt@example.net";
}

CGreyList& Grey() {
  static std::unique_ptr<CGreyList> grey;
  if (!grey) {
    Folder();
    // Removing the file makes the store start empty instead of loading an earlier run.
    std::filesystem::remove(Folder() + "/db/greylists.db");
    grey = std::make_unique<CGreyList>();
    grey->SetClock(FakeClock);
    grey->SetTimeOfImbargo(1, 60);
    for (long i = 0; i < 100000; ++i) grey->AddGreyList(Triplet(i).c_str(), nullptr);
  }
  return *grey;
}

void BM_ByPassGreyList(benchmark::State& state) {
  CGreyList& grey = Grey();
  long i = 0;
  for (auto _ : state) {
    const long n = i++;
    // Two triplets joined by \x03: one already stored and one never added, e.g. n = 0 gives
    // Triplet(0) and Triplet(100001).
    const std::string list = Triplet(n % 100000) + "\x03" + Triplet(100000 + n + 1);
    benchmark::DoNotOptimize(grey.ByPassGreyList(list.c_str(), nullptr));
  }
}
BENCHMARK(BM_ByPassGreyList)->Unit(benchmark::kMicrosecond);

void BM_ViewGreyListPage(benchmark::State& state) {
  CGreyList& grey = Grey();
  for (auto _ : state) {
    VX_Array page;
    // One page of at most 100 records from offset 0, with the pattern selecting a single client
    // name.
    grey.ViewGreyListDB(&page, 100, 0, "^client4999$", 1);
    benchmark::DoNotOptimize(page.GetRecordCount());
  }
}
BENCHMARK(BM_ViewGreyListPage)->Unit(benchmark::kMillisecond);

}  // namespace
