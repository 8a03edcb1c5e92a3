#include <benchmark/benchmark.h>

#include "base/vector.h"
#include "base/win_compatible.h"

namespace {

template <class Type>
Type ValueAt(int i) {
  if constexpr (std::is_pointer_v<Type>)
    return reinterpret_cast<Type>(static_cast<intptr_t>(i) * 16);
  else
    return static_cast<Type>(i);
}

// Filling element by element: additive growth copies the whole vector
// every 65 appends once it is large.
template <class Type>
void BM_VectorAppend(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Vector<Type> v;
    for (int i = 0; i < count; ++i) v.append(ValueAt<Type>(i));
    benchmark::DoNotOptimize(v[count - 1]);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK_TEMPLATE(BM_VectorAppend, int)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_VectorAppend, void*)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Refilling a cleared vector reuses its storage.
void BM_VectorRefillAfterClear(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Vector<int> v;
  for (int i = 0; i < count; ++i) v.append(i);
  for (auto _ : state) {
    v.clear();
    for (int i = 0; i < count; ++i) v.append(i);
    benchmark::DoNotOptimize(v[0]);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_VectorRefillAfterClear)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A queue record of the size a listener or send queue holds.
struct QueuedItem {
  int socket;
  int id;
  unsigned address;
  long long when;
};

// A burst of queued items drained from the front, as the listener and the
// send queues do: each RemoveAt(0) shifts the rest down.
void BM_CArrayQueueBurst(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    CArray<QueuedItem, const QueuedItem&> queue;
    for (int i = 0; i < count; ++i) queue.Add(QueuedItem{i, i, 0x7f000001u, i * 1000LL});
    long long drained = 0;
    while (queue.GetCount() > 0) {
      drained += queue.GetAt(0).id;
      queue.RemoveAt(0, 1);
    }
    benchmark::DoNotOptimize(drained);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CArrayQueueBurst)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
