// Our operation next to a library anchor doing the same work, in one
// process: both run alternately, the medians of their rounds are reported
// as counters with their ratio (ours / anchor, lower is better).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace side_by_side {

// Milliseconds that work() takes; a round measures only this part, so its
// set-up can stay outside.
template <class Work>
double Millis(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// ours() and anchor() each run one round and return its milliseconds (see
// Millis). Register with ->UseManualTime()->Iterations(1).
template <class Ours, class Anchor>
void Compare(benchmark::State& state, Ours&& ours, Anchor&& anchor, int rounds = 3) {
  for (auto _ : state) {
    std::vector<double> our_times;
    std::vector<double> anchor_times;
    for (int r = 0; r < rounds; ++r) {
      our_times.push_back(ours());
      anchor_times.push_back(anchor());
    }
    const double mine = Median(our_times);
    const double theirs = Median(anchor_times);
    state.SetIterationTime(mine / 1000.0);
    state.counters["ours_ms"] = mine;
    state.counters["anchor_ms"] = theirs;
    state.counters["ratio"] = theirs > 0 ? mine / theirs : 0;
  }
}

}  // namespace side_by_side
