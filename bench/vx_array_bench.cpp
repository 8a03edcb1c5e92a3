/*
 * Times VX_Array in two ways: a walk by index over arrays of 1000 and 100000 string keys, reading
 * each key and value, and a run that fills 100000 integer values and reads each one back by its
 * key. Both report items per pass.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "base/vx_array.h"

namespace {

// The usual script walk: count, then every key and value by index.
void WalkByIndex(benchmark::State& state) {
  VX_Array a;
  for (int i = 0; i < state.range(0); ++i) {
    // The unsigned product wraps modulo 2^32, so keys come in no numeric order: i=1 gives
    // 2654435761 and i=2 gives 1013904226.
    const std::string key = std::to_string(i * 2654435761u);
    a.AddValueS(key.c_str(), "value");
  }
  for (auto _ : state) {
    size_t total = 0;
    for (int i = 0; i < a.GetRecordCount(); ++i) {
      total += a.GetKeyByIndex(i)[0] + a.GetByIndexS(i)[0];
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(WalkByIndex)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void FillAndReadBack(benchmark::State& state) {
  for (auto _ : state) {
    VX_Array a;
    for (int i = 0; i < state.range(0); ++i) a.AddValueI(std::to_string(i).c_str(), i + 1);
    for (int i = 0; i < state.range(0); ++i) benchmark::DoNotOptimize(a.GetI(std::to_string(i).c_str()));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(FillAndReadBack)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
