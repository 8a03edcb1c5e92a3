// A record store of 1,000,000 MD5-keyed records: insert, exact lookup, save,
// load and purge, each next to the same work on a std::unordered_map with a
// plain file of the same layout (the practical limit).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/wait.h>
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
#include "side_by_side.h"

namespace {

// Each benchmark fills or loads this many records, and BM_MemoryPerRecord divides the heap it
// measures by this number.
constexpr int kRecords = 1000000;
// This fixed instant stands in for the current time so that record stamps are the same on every
// run. It is 1700000000, which still fits in the int32_t that Entry and the file layout use.
constexpr int64_t kNow = 1700000000;

// FakeClock reads this value. Fill sets it before each store Insert, so the store stamps record i
// with StampOf(i).
int64_t g_now = kNow;
int64_t FakeClock() { return g_now; }

// This is one map value. It has the same two fields that SaveMap writes for each record.
struct Entry {
  int32_t datetime;
  std::string value;
};
using PlainMap = std::unordered_map<std::string, Entry>;

// Everything the benchmarks share: the keys, a folder, and one filled store
// and map for the lookups.
struct Setup {
  // The constructor runs once through Shared(). It creates the temporary folder and its db
  // subfolder, points the application path at it, and computes the million keys, so the key
  // hashing is never timed.
  Setup() {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array. `folder`
    // takes a copy of the result.
    char pattern[] = "/tmp/brevant-bench-XXXXXX";
    folder = mkdtemp(pattern);
    std::filesystem::create_directory(folder + "/db");
    SetAppPath(folder.c_str());
    keys.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
      // The buffer holds 32 characters plus the terminator. Each key is the digest of the decimal
      // text of i.
      char digest[33] = "";
      MD5Thread(std::to_string(i).c_str(), digest);
      keys.emplace_back(digest);
    }
  }
  // This runs at static destruction and deletes every file the benchmarks saved.
  ~Setup() { std::filesystem::remove_all(folder); }

  // The value is 16 characters followed by the digits of i. For example, i = 42 gives an 18-byte
  // value.
  static std::string Value(int i) { return "value of record " + std::to_string(i); }

  // Half the records are stamped two days back, so a purge of one day
  // drops every other one.
  static int64_t StampOf(int i) { return i % 2 ? kNow : kNow - 2 * 86400; }

  // The store reads its time through FakeClock. For each record, g_now is set to the record's
  // stamp just before Insert. For example, i = 1 is stamped kNow and i = 0 is stamped kNow -
  // 172800.
  void Fill(CDB_RAM& store) const {
    store.SetClock(FakeClock);
    for (int i = 0; i < kRecords; ++i) {
      g_now = StampOf(i);
      const std::string value = Value(i);
      store.Insert(keys[i].c_str(), value.data(), static_cast<int>(value.size()), 0);
    }
    // This restores the clock to kNow for any later use of the store.
    g_now = kNow;
  }

  void Fill(PlainMap& map) const {
    // The map gets the same keys, stamps and values without any clock. try_emplace keeps the first
    // entry if a key repeats.
    for (int i = 0; i < kRecords; ++i) map.try_emplace(keys[i], Entry{static_cast<int32_t>(StampOf(i)), Value(i)});
  }

  std::string folder;
  std::vector<std::string> keys;
};

// The Setup is built on the first call, so whichever benchmark calls first pays for the key
// hashing. BM_Insert calls it before timing so that cost stays out of its measurements.
Setup& Shared() {
  static Setup setup;
  return setup;
}

// The map's save: the same file layout, one buffered stream, fsync.
bool SaveMap(const PlainMap& map, const std::string& path) {
  // The "e" in the mode is the glibc flag that opens the file close-on-exec.
  FILE* file = std::fopen(path.c_str(), "wbe");
  if (file == nullptr) return false;
  // put32 writes the value in host byte order and does not check the result.
  auto put32 = [file](int32_t v) { std::fwrite(&v, 4, 1, file); };
  // The layout is a six-byte magic, a record count, then for each record: stamp, key length, value
  // length, key bytes, value bytes. For example, a 32-byte key with a 17-byte value takes 61
  // bytes.
  std::fwrite("DBK2.0", 1, 6, file);
  put32(static_cast<int32_t>(map.size()));
  for (const auto& [key, entry] : map) {
    put32(entry.datetime);
    put32(static_cast<int32_t>(key.size()));
    put32(static_cast<int32_t>(entry.value.size()));
    std::fwrite(key.data(), 1, key.size(), file);
    std::fwrite(entry.value.data(), 1, entry.value.size(), file);
  }
  // The fsync puts the disk write inside the timed save. The result is true only if the flush, the
  // fsync and the close all succeed.
  const bool ok = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  return std::fclose(file) == 0 && ok;
}

// This reads the SaveMap layout without checking the magic. A missing file leaves the map
// untouched. A short read stops the loop and keeps the records read so far.
void LoadMap(PlainMap& map, const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return;
  char magic[6];
  int32_t count = 0;
  if (std::fread(magic, 1, 6, file) == 6 && std::fread(&count, 4, 1, file) == 1) {
    // The count from the file sizes the table up front so that inserts do not rehash.
    map.reserve(static_cast<size_t>(count));
    std::string key;
    std::string value;
    for (int32_t n = 0; n < count; ++n) {
      // The three fields are the stamp, the key length and the value length, in that order.
      int32_t head[3];
      if (std::fread(head, 4, 3, file) != 3) break;
      key.resize(static_cast<size_t>(head[1]));
      value.resize(static_cast<size_t>(head[2]));
      if (std::fread(key.data(), 1, key.size(), file) != key.size()) break;
      if (std::fread(value.data(), 1, value.size(), file) != value.size()) break;
      // The key and value buffers are reused for every record. The map stores its own copies.
      map.try_emplace(key, Entry{head[0], value});
    }
  }
  std::fclose(file);
}

// The throughput counter uses `items`, while the "records" counter always shows kRecords.
void Report(benchmark::State& state, int64_t items) {
  state.SetItemsProcessed(items);
  state.counters["records"] = static_cast<double>(kRecords);
}

// What work() returns, computed in a child process, so that the parent's
// heap (the keys, earlier rounds) neither helps nor hinders it.
template <class Work>
double InFreshProcess(Work work) {
  // The pipe is close-on-exec, and the child sends its double back through it.
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    const double result = work();
    const ssize_t written = write(pipe_ends[1], &result, sizeof result);
    // _exit skips static destructors, so the child does not run ~Setup and delete the shared
    // folder. Exit status 1 marks a failed write.
    _exit(written == sizeof result ? 0 : 1);
  }
  // The parent closes its write end so that read returns 0 if the child dies without writing. That
  // case, like a failed pipe or fork, yields -1.
  close(pipe_ends[1]);
  double result = -1;
  if (child < 0 || read(pipe_ends[0], &result, sizeof result) != sizeof result) result = -1;
  close(pipe_ends[0]);
  // Waiting reaps the child so that no zombie process is left behind.
  if (child > 0) waitpid(child, nullptr, 0);
  return result;
}

// This is glibc's count of bytes in allocated chunks. BM_MemoryPerRecord reads it before and after
// a fill.
size_t HeapInUse() { return mallinfo2().uordblks; }

// ------------------------------------------------------------------ insert

void BM_Insert(benchmark::State& state) {
  // This makes sure the keys exist before Compare starts either timed lambda.
  Shared();  // keys made before any timing
  side_by_side::Compare(
      state,
      [] {
        // Each side builds a fresh container. It is destroyed after Millis returns, so freeing it
        // is not timed.
        CDB_RAM store;
        return side_by_side::Millis([&] { Shared().Fill(store); });
      },
      [] {
        PlainMap map;
        return side_by_side::Millis([&] { Shared().Fill(map); });
      });
  Report(state, kRecords);
}
BENCHMARK(BM_Insert)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------------ lookup

// 1,000,000 lookups in a random order, each reading the value it found: the
// store by Find and GetByIndexPtr, the map by find.
void BM_FindAndRead(benchmark::State& state) {
  const auto& keys = Shared().keys;
  CDB_RAM store;
  Shared().Fill(store);
  PlainMap map;
  Shared().Fill(map);
  std::vector<const char*> probes;
  // A stride of 7919 modulo 1,000,000 has no common factor with the size, so it visits every key
  // exactly once in a scattered order: 0, 7919, 15838, and so on.
  for (size_t i = 0, k = 0; i < keys.size(); ++i, k = (k + 7919) % keys.size()) probes.push_back(keys[k].c_str());
  side_by_side::Compare(
      state,
      [&] {
        return side_by_side::Millis([&] {
          size_t bytes = 0;
          for (const char* key : probes) {
            // Find's index goes straight to GetByIndexPtr. A null result adds 0 bytes.
            const CDB_RAM::RECORD* r = store.GetByIndexPtr(store.Find(key, 0));
            bytes += r != nullptr ? static_cast<size_t>(r->len_value) : 0;
          }
          // Summing the lengths and passing the sum here keeps the lookups from being optimised
          // away.
          benchmark::DoNotOptimize(bytes);
        });
      },
      [&] {
        return side_by_side::Millis([&] {
          size_t bytes = 0;
          for (const char* key : probes) {
            auto found = map.find(key);
            bytes += found != map.end() ? found->second.value.size() : 0;
          }
          benchmark::DoNotOptimize(bytes);
        });
      });
  Report(state, kRecords);
}
BENCHMARK(BM_FindAndRead)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Heap bytes per record beyond the key texts themselves (the store and the
// map each filled in a fresh process); reported in place of times.
void BM_MemoryPerRecord(benchmark::State& state) {
  size_t key_bytes = 0;
  // key_bytes is the total length of all million key strings. It is subtracted so that only each
  // container's overhead remains.
  for (const std::string& key : Shared().keys) key_bytes += key.size();
  auto per_record = [key_bytes](auto fill) {
    return InFreshProcess([&] {
      const size_t before = HeapInUse();
      // fill returns HeapInUse with its container still allocated. The container is created with
      // new and never freed; the child's exit reclaims it.
      const double used = static_cast<double>(fill() - before);
      return (used - static_cast<double>(key_bytes)) / kRecords;
    });
  };
  for (auto _ : state) {
    const double ours = per_record([] {
      auto* store = new CDB_RAM;
      Shared().Fill(*store);
      return HeapInUse();
    });
    const double anchor = per_record([] {
      auto* map = new PlainMap;
      Shared().Fill(*map);
      return HeapInUse();
    });
    // A fixed 1 ms stands in for the time, because the counters are the result of this benchmark.
    state.SetIterationTime(1e-3);
    state.counters["ours_bytes"] = ours;
    state.counters["anchor_bytes"] = anchor;
    // A ratio above 1 means the store uses more heap per record than the map.
    state.counters["ratio"] = ours / anchor;
  }
}
BENCHMARK(BM_MemoryPerRecord)->UseManualTime()->Iterations(1);

// A pattern lookup of a text that matches no stored key tries every key as
// a pattern: 100,000 records, one miss per round.
void BM_PatternFindMiss(benchmark::State& state) {
  CDB_RAM store;
  for (int i = 0; i < 100000; ++i) {
    // Each key is text such as host5\.example\.net$. A text that matches none of them makes Find
    // go through all 100,000 keys.
    const std::string key = "host" + std::to_string(i) + "\\.example\\.net$";
    store.Insert(key.c_str(), "1", 1, 0);
  }
  for (auto _ : state) benchmark::DoNotOptimize(store.Find("nothing.example.org", 1));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PatternFindMiss)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// ------------------------------------------------------------------ save, load

void BM_StoreSave(benchmark::State& state) {
  CDB_RAM store;
  // The store is opened once. Each of the three iterations then saves all million records again.
  store.Open("db/bench.db");
  Shared().Fill(store);
  for (auto _ : state) benchmark::DoNotOptimize(store.Save());
  Report(state, state.iterations() * kRecords);
}
BENCHMARK(BM_StoreSave)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MapSave(benchmark::State& state) {
  PlainMap map;
  Shared().Fill(map);
  // The map file goes in the same db subfolder as the store's files.
  const std::string path = Shared().folder + "/db/map.db";
  for (auto _ : state) benchmark::DoNotOptimize(SaveMap(map, path));
  Report(state, state.iterations() * kRecords);
}
BENCHMARK(BM_MapSave)->Unit(benchmark::kMillisecond)->Iterations(3);

// Each load runs in a fresh process, as at a daemon's start.
void BM_LoadFresh(benchmark::State& state) {
  {
    // Both files are written once here. The block ends before timing, so the containers are freed
    // in the parent.
    CDB_RAM store;
    store.Open("db/bench.db");
    Shared().Fill(store);
    store.Save();
    PlainMap map;
    Shared().Fill(map);
    SaveMap(map, Shared().folder + "/db/map.db");
  }
  side_by_side::Compare(
      state,
      [] {
        return InFreshProcess([] {
          CDB_RAM store;
          store.Open("db/bench.db");
          const double ms = side_by_side::Millis([&] { store.Load(); });
          // A store that loaded a different number of records reports -1 instead of a time.
          return store.GetRecordCount() == kRecords ? ms : -1;
        });
      },
      [] {
        return InFreshProcess([] {
          PlainMap map;
          // The map side has no count check. A failed load still reports its time.
          return side_by_side::Millis([&] { LoadMap(map, Shared().folder + "/db/map.db"); });
        });
      });
  Report(state, kRecords);
}
BENCHMARK(BM_LoadFresh)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------------ purge

void BM_StorePurge(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration builds and fills a new store while timing is paused, so only SanitaryAndSave
    // is measured.
    auto store = std::make_unique<CDB_RAM>();
    store->Open("db/purge.db");
    Shared().Fill(*store);
    store->SetTimeOfValidityRecord(1, 86400);
    state.ResumeTiming();
    benchmark::DoNotOptimize(store->SanitaryAndSave());
    state.PauseTiming();
    // Destroying the store is kept out of the timing as well.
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
    // The cutoff is kNow - 86400. Even-numbered records are stamped kNow - 172800 and are erased,
    // which removes 500,000 records. Odd-numbered records keep kNow and survive.
    std::erase_if(*map, [](const auto& item) { return item.second.datetime <= kNow - 86400; });
    // The purged map is saved inside the timed part, which matches the store's purge and save.
    benchmark::DoNotOptimize(SaveMap(*map, path));
    state.PauseTiming();
    map.reset();
    state.ResumeTiming();
  }
  Report(state, state.iterations() * kRecords);
}
BENCHMARK(BM_MapPurge)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
