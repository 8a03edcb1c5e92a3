// A record store of 1,000,000 MD5-keyed records: insert, exact lookup, save,
// load and purge, each next to the same work on a std::unordered_map with a
// plain file of the same layout (the practical limit).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/checksum_md5.h"
#include "base/db_ram.h"
#include "base/utility.h"

namespace {

constexpr int kRecords = 1000000;
constexpr int64_t kNow = 1700000000;

int64_t g_now = kNow;
int64_t FakeClock() { return g_now; }

struct Entry {
  int32_t datetime;
  std::string value;
};
using PlainMap = std::unordered_map<std::string, Entry>;

// Everything the benchmarks share: the keys, a folder, and one filled store
// and map for the lookups.
struct Setup {
  Setup() {
    char pattern[] = "/tmp/brevant-bench-XXXXXX";
    folder = mkdtemp(pattern);
    std::filesystem::create_directory(folder + "/db");
    SetAppPath(folder.c_str());
    keys.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
      char digest[33] = "";
      MD5Thread(std::to_string(i).c_str(), digest);
      keys.emplace_back(digest);
    }
  }
  ~Setup() { std::filesystem::remove_all(folder); }

  static std::string Value(int i) { return "value of record " + std::to_string(i); }

  // Half the records are stamped two days back, so a purge of one day
  // drops every other one.
  static int64_t StampOf(int i) { return i % 2 ? kNow : kNow - 2 * 86400; }

  void Fill(CDB_RAM& store) const {
    store.SetClock(FakeClock);
    for (int i = 0; i < kRecords; ++i) {
      g_now = StampOf(i);
      const std::string value = Value(i);
      store.Insert(keys[i].c_str(), value.data(), static_cast<int>(value.size()), 0);
    }
    g_now = kNow;
  }

  void Fill(PlainMap& map) const {
    for (int i = 0; i < kRecords; ++i) map.try_emplace(keys[i], Entry{static_cast<int32_t>(StampOf(i)), Value(i)});
  }

  std::string folder;
  std::vector<std::string> keys;
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

// The map's save: the same file layout, one buffered stream, fsync.
bool SaveMap(const PlainMap& map, const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wbe");
  if (file == nullptr) return false;
  auto put32 = [file](int32_t v) { std::fwrite(&v, 4, 1, file); };
  std::fwrite("DBK2.0", 1, 6, file);
  put32(static_cast<int32_t>(map.size()));
  for (const auto& [key, entry] : map) {
    put32(entry.datetime);
    put32(static_cast<int32_t>(key.size()));
    put32(static_cast<int32_t>(entry.value.size()));
    std::fwrite(key.data(), 1, key.size(), file);
    std::fwrite(entry.value.data(), 1, entry.value.size(), file);
  }
  const bool ok = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  return std::fclose(file) == 0 && ok;
}

void LoadMap(PlainMap& map, const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return;
  char magic[6];
  int32_t count = 0;
  if (std::fread(magic, 1, 6, file) == 6 && std::fread(&count, 4, 1, file) == 1) {
    map.reserve(static_cast<size_t>(count));
    std::string key;
    std::string value;
    for (int32_t n = 0; n < count; ++n) {
      int32_t head[3];
      if (std::fread(head, 4, 3, file) != 3) break;
      key.resize(static_cast<size_t>(head[1]));
      value.resize(static_cast<size_t>(head[2]));
      if (std::fread(key.data(), 1, key.size(), file) != key.size()) break;
      if (std::fread(value.data(), 1, value.size(), file) != value.size()) break;
      map.try_emplace(key, Entry{head[0], value});
    }
  }
  std::fclose(file);
}

void Report(benchmark::State& state, int64_t items) {
  state.SetItemsProcessed(items);
  state.counters["records"] = static_cast<double>(kRecords);
}

// ------------------------------------------------------------------ insert

void BM_StoreInsert(benchmark::State& state) {
  Shared();  // keys made before any timing
  for (auto _ : state) {
    CDB_RAM store;
    Shared().Fill(store);
    benchmark::DoNotOptimize(store.GetRecordCount());
  }
  Report(state, state.iterations() * kRecords);
}
BENCHMARK(BM_StoreInsert)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MapInsert(benchmark::State& state) {
  Shared();
  for (auto _ : state) {
    PlainMap map;
    Shared().Fill(map);
    benchmark::DoNotOptimize(map.size());
  }
  Report(state, state.iterations() * kRecords);
}
BENCHMARK(BM_MapInsert)->Unit(benchmark::kMillisecond)->Iterations(1);

// ------------------------------------------------------------------ lookup

void BM_StoreFind(benchmark::State& state) {
  static CDB_RAM* store = [] {
    auto* s = new CDB_RAM;
    Shared().Fill(*s);
    return s;
  }();
  const auto& keys = Shared().keys;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(store->Find(keys[i].c_str(), 0));
    i = (i + 7919) % keys.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreFind);

void BM_MapFind(benchmark::State& state) {
  static PlainMap* map = [] {
    auto* m = new PlainMap;
    Shared().Fill(*m);
    return m;
  }();
  const auto& keys = Shared().keys;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map->find(keys[i].c_str()));
    i = (i + 7919) % keys.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MapFind);

// ------------------------------------------------------------------ save, load

void BM_StoreSave(benchmark::State& state) {
  CDB_RAM store;
  store.Open("db/bench.db");
  Shared().Fill(store);
  for (auto _ : state) benchmark::DoNotOptimize(store.Save());
  Report(state, state.iterations() * kRecords);
}
BENCHMARK(BM_StoreSave)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MapSave(benchmark::State& state) {
  PlainMap map;
  Shared().Fill(map);
  const std::string path = Shared().folder + "/db/map.db";
  for (auto _ : state) benchmark::DoNotOptimize(SaveMap(map, path));
  Report(state, state.iterations() * kRecords);
}
BENCHMARK(BM_MapSave)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StoreLoad(benchmark::State& state) {
  CDB_RAM store;
  store.Open("db/bench.db");
  for (auto _ : state) benchmark::DoNotOptimize(store.Load());
  if (store.GetRecordCount() != kRecords) state.SkipWithError("the saved store is incomplete");
  Report(state, state.iterations() * kRecords);
}
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MapLoad(benchmark::State& state) {
  const std::string path = Shared().folder + "/db/map.db";
  for (auto _ : state) {
    PlainMap map;
    LoadMap(map, path);
    benchmark::DoNotOptimize(map.size());
  }
  Report(state, state.iterations() * kRecords);
}
BENCHMARK(BM_MapLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

// ------------------------------------------------------------------ purge

void BM_StorePurge(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<CDB_RAM>();
    store->Open("db/purge.db");
    Shared().Fill(*store);
    store->SetTimeOfValidityRecord(1, 86400);
    state.ResumeTiming();
    benchmark::DoNotOptimize(store->SanitaryAndSave());
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  Report(state, state.iterations() * kRecords);
}
BENCHMARK(BM_StorePurge)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MapPurge(benchmark::State& state) {
  const std::string path = Shared().folder + "/db/map_purge.db";
  for (auto _ : state) {
    state.PauseTiming();
    auto map = std::make_unique<PlainMap>();
    Shared().Fill(*map);
    state.ResumeTiming();
    std::erase_if(*map, [](const auto& item) { return item.second.datetime <= kNow - 86400; });
    benchmark::DoNotOptimize(SaveMap(*map, path));
    state.PauseTiming();
    map.reset();
    state.ResumeTiming();
  }
  Report(state, state.iterations() * kRecords);
}
BENCHMARK(BM_MapPurge)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
