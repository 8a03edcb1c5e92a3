// Ordered map with text keys (the record-store and script-array shape) next
// to std::map on the same keys, and the merge of large log buffers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/logsimple.h"
#include "base/map.h"
#include "base/str.h"

namespace {

// Builds n keys the same way on every run, so each map type gets identical input. The trailing
// counter keeps every key distinct even if two hex parts repeat. For example, i=0 gives "key-"
// followed by 8 hex digits and "-0".
std::vector<std::string> Keys(int n) {
  std::vector<std::string> keys;
  keys.reserve(n);
  unsigned x = 12345;
  char text[32];
  for (int i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so this linear congruential step is well defined for
    // any n.
    x = x * 1103515245u + 12345u;
    // The %08x field is always eight digits, so the longest key here (i up to 999999) fits easily
    // in 32 bytes.
    std::snprintf(text, sizeof text, "key-%08x-%d", x, i);
    keys.emplace_back(text);
  }
  return keys;
}

void MapInsert(benchmark::State& state) {
  const auto keys = Keys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A new map on each pass means the timing covers inserting into an empty map plus destroying
    // it.
    Map<String, int> m;
    for (const auto& k : keys) m[k.c_str()] = 1;
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void StdMapInsert(benchmark::State& state) {
  const auto keys = Keys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::map<std::string, int> m;
    for (const auto& k : keys) m[k] = 1;
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void MapFindAndIterate(benchmark::State& state) {
  const auto keys = Keys(static_cast<int>(state.range(0)));
  std::vector<String> probes;
  // The probes are turned into String before the loop, so the lookups are timed without that
  // conversion.
  for (const auto& k : keys) probes.emplace_back(k.c_str());
  Map<String, int> m;
  for (const auto& k : keys) m[k.c_str()] = 1;
  for (auto _ : state) {
    long found = 0;
    // Every key is present, so each comparison adds 1 and this loop adds n in total.
    for (const auto& k : probes) found += m.find(k) != m.end();
    // Each stored value is 1, so the walk adds another n and found ends at 2n. Using the sum keeps
    // both loops from being optimised away.
    for (auto it = m.begin(); it != m.end(); ++it) found += it->data;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void StdMapFindAndIterate(benchmark::State& state) {
  const auto keys = Keys(static_cast<int>(state.range(0)));
  std::map<std::string, int> m;
  for (const auto& k : keys) m[k] = 1;
  for (auto _ : state) {
    long found = 0;
    for (const auto& k : keys) found += m.find(k) != m.end();
    for (const auto& [k, v] : m) found += v;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void LogMerge(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Filling the worker log with n entries is left out of the timing, so only Merge is measured.
    // Fresh objects on each pass mean service always starts empty.
    state.PauseTiming();
    CLogSimple worker, service;
    for (int i = 0; i < n; ++i) worker.LogS(2, "250 2.0.0 Ok: queued", "", "", "SMTP", 0);
    state.ResumeTiming();
    service.Merge(&worker, 17);
    benchmark::DoNotOptimize(service.m_logs.GetCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(MapInsert)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(StdMapInsert)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(MapFindAndIterate)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(StdMapFindAndIterate)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(LogMerge)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
