// SPF checks next to the resolver work they stand on: an uncached check of
// a record with three includes and a, mx terms (every reply in the
// resolver's cache) next to the same lookups alone, and a cached verdict
// next to one resolver cache hit. The counter "ratio" is check time over
// resolver time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/utility.h"
#include "engines/dns/dns.h"
#include "engines/spf/spf.h"
#include "engines/spf/spf_algo.h"
#include "tests/engines/dns/dns_wire_builder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every question the check asks, in its order.
const std::vector<std::pair<std::string, int>> kLookups = {
    {"example.org", DNS_TXT},       {"_spf1.example.org", DNS_TXT}, {"_spf2.example.org", DNS_TXT},
    {"_spf3.example.org", DNS_TXT}, {"example.org", DNS_A},         {"example.org", DNS_MX},
    {"mx.example.org", DNS_A},
};

// Setup makes one CDns whose cache already holds a reply to every question in kLookups, under a
// fresh temporary app folder with a db subfolder, and a CSPF built on that resolver; a timeout of
// zero keeps a cache miss from waiting on a server.
struct Setup {
  Setup() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array, and
    // folder keeps the name it made.
    char pattern[] = "/tmp/brevant-spf-bench-XXXXXX";
    folder = mkdtemp(pattern);
    std::filesystem::create_directory(folder + "/db");
    SetAppPath(folder.c_str());
    dns = std::make_unique<CDns>();
    dns->AddNameServerDNS("127.0.0.1");
    dns->SetServerPort(9);  // nothing listens: every answer must come from the cache
    dns->SetTimeOut(0);
    Remember(
        "example.org", DNS_TXT,
        Wire::ReplyTo(1, "example.org", DNS_TXT, 1)
            .Txt({"v=spf1 include:_spf1.example.org include:_spf2.example.org include:_spf3.example.org a mx -all"}));
    for (int i = 1; i <= 3; ++i) {
      const std::string name = "_spf" + std::to_string(i) + ".example.org";
      Remember(
          name, DNS_TXT,
          Wire::ReplyTo(1, name, DNS_TXT, 1)
              .Txt({"v=spf1 ip4:10." + std::to_string(i) + ".0.0/16 ip4:172.16." + std::to_string(i) + ".0/24 ~all"}));
    }
    Remember("example.org", DNS_A, Wire::ReplyTo(1, "example.org", DNS_A, 1).A(60, {192, 0, 2, 1}));
    Remember("example.org", DNS_MX, Wire::ReplyTo(1, "example.org", DNS_MX, 1).Mx(10, "mx.example.org"));
    Remember("mx.example.org", DNS_A, Wire::ReplyTo(1, "mx.example.org", DNS_A, 1).A(60, {192, 0, 2, 2}));
    spf = std::make_unique<CSPF>(dns.get());
  }
  // spf is reset before dns because CSPF was given only the raw resolver pointer; the folder goes
  // last.
  ~Setup() {
    spf.reset();
    dns.reset();
    std::filesystem::remove_all(folder);
  }
  // The cache key is the name, one space, then the type as a decimal number, so each name and type
  // pair gets its own entry.
  void Remember(const std::string& name, int type, const Wire& reply) {
    const std::string key = name + " " + std::to_string(type);
    dns->GetCache()->Insert(key.c_str(), reply.bytes.data(), static_cast<int>(reply.bytes.size()), 1);
  }

  std::string folder;
  std::unique_ptr<CDns> dns;
  std::unique_ptr<CSPF> spf;
};

// A function-local static builds the setup once, on the first benchmark that runs, and both
// benchmarks share it.
Setup& Shared() {
  static Setup setup;
  return setup;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void BM_UncachedCheckThreeIncludes(benchmark::State& state) {
  Setup& s = Shared();
  CDnsRES_RECORD rec(CDnsRES_RECORD::kMinSize);
  double check_seconds = 0;
  double lookup_seconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    // A new CSPF_Algo each iteration carries nothing over from the last walk.
    CSPF_Algo algo(s.dns.get(), 30, CSPF::kDefaultTimeBudget, nullptr);
    algo.SetSender("198.51.100.1", "joe@example.org", "mail.example.org");
    const int result = algo.Check();
    check_seconds += Seconds(start);
    // Any other result or lookup count means some answer did not come from the cache, so the
    // timing would not be comparable and the run stops.
    if (result != CSPF_Algo::kFail || algo.Lookups() != static_cast<int>(kLookups.size())) {
      state.SkipWithError("the check did not walk every term from the cache");
      break;
    }
    start = Clock::now();
    for (const auto& [name, type] : kLookups) benchmark::DoNotOptimize(s.dns->QueryDns(name.c_str(), &rec, type));
    lookup_seconds += Seconds(start);
  }
  // The ratio is set only when lookup time was measured, so an empty run never divides by zero.
  if (lookup_seconds > 0) state.counters["ratio"] = check_seconds / lookup_seconds;
}
BENCHMARK(BM_UncachedCheckThreeIncludes);

void BM_CachedVerdict(benchmark::State& state) {
  Setup& s = Shared();
  // This untimed call proves the verdict is kFail, so every timed call repeats a query that has
  // already been answered once.
  if (s.spf->GetSPFQuery("198.51.100.1", "joe@example.org", "mail.example.org") != CSPF_Algo::kFail) {
    state.SkipWithError("no verdict");
    return;
  }
  CDnsRES_RECORD rec(CDnsRES_RECORD::kMinSize);
  double verdict_seconds = 0;
  double hit_seconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(s.spf->GetSPFQuery("198.51.100.1", "joe@example.org", "mail.example.org"));
    verdict_seconds += Seconds(start);
    start = Clock::now();
    // One cached A lookup is the baseline that each verdict is compared with.
    benchmark::DoNotOptimize(s.dns->QueryDns("mx.example.org", &rec, DNS_A));
    hit_seconds += Seconds(start);
  }
  if (hit_seconds > 0) state.counters["ratio"] = verdict_seconds / hit_seconds;
}
BENCHMARK(BM_CachedVerdict);

}  // namespace
