// Counting into a day's statistics that holds many names (per-address
// counters of a busy day): one count into a filled set, and a day filled
// from empty, next to the cost of finding a name by a linear search.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engines/stats/statistics_day.h"

namespace {

std::vector<std::string> Names(int n) {
  std::vector<std::string> names;
  names.reserve(n);
  for (int i = 0; i < n; ++i)
    names.push_back("f3fw_iphell_[10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                    std::to_string(i % 256) + "]");
  return names;
}

void BM_AddItemIntoFilledDay(benchmark::State& state) {
  const std::vector<std::string> names = Names(static_cast<int>(state.range(0)));
  CStatitiche_Day day;
  for (const std::string& name : names) day.AddItem(name.c_str(), 3, 0, 0, STAT_INCREMENT);
  size_t i = 0;
  for (auto _ : state) {
    day.AddItem(names[i].c_str(), 3, 0, 0, STAT_INCREMENT);
    i = (i + 7919) % names.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddItemIntoFilledDay)->Arg(100)->Arg(10000);

void BM_FillDayFromEmpty(benchmark::State& state) {
  const std::vector<std::string> names = Names(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    CStatitiche_Day day;
    for (const std::string& name : names) day.AddItem(name.c_str(), 3, 0, 0, STAT_INCREMENT);
    benchmark::DoNotOptimize(day.GetCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FillDayFromEmpty)->Arg(10000)->Unit(benchmark::kMillisecond);

// What every count would cost if the name were searched for along the array.
void BM_LinearSearchReference(benchmark::State& state) {
  const std::vector<std::string> names = Names(static_cast<int>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    const std::string& wanted = names[i];
    size_t at = 0;
    while (at < names.size() && names[at] != wanted) ++at;
    benchmark::DoNotOptimize(at);
    i = (i + 7919) % names.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinearSearchReference)->Arg(10000);

}  // namespace
