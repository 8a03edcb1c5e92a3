// MD5 throughput over 64 MB, next to the system's reference tools digesting
// the same bytes from a file (the page cache holds it, so their figure is
// mostly hashing plus one process start).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "base/checksum_md5.h"

namespace {

constexpr size_t kSize = 64u << 20;

const std::string& Data() {
  static const std::string data = [] {
    std::mt19937 gen(42);
    std::string s(kSize, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
  }();
  return data;
}

// The data written once to a temporary file, removed at exit.
const std::string& DataFile() {
  static const std::string path = [] {
    char name[] = "/tmp/md5benchXXXXXX";
    int fd = mkstemp(name);
    if (fd < 0 || write(fd, Data().data(), kSize) != static_cast<ssize_t>(kSize)) std::abort();
    close(fd);
    return std::string(name);
  }();
  static struct Remover {
    ~Remover() { unlink(path.c_str()); }
  } remover;
  return path;
}

void BM_MD5(benchmark::State& state) {
  const auto* p = reinterpret_cast<const unsigned char*>(Data().data());
  for (auto _ : state) {
    MD5Context_t ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, p, kSize);
    unsigned char digest[16];
    MD5Final(digest, &ctx);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}

void RunReference(benchmark::State& state, const char* tool) {
  std::string command = std::string(tool) + " " + DataFile() + " >/dev/null";
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("reference tool failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}

void BM_Reference_md5sum(benchmark::State& state) { RunReference(state, "md5sum"); }
void BM_Reference_openssl_md5(benchmark::State& state) { RunReference(state, "openssl md5"); }

}  // namespace

BENCHMARK(BM_MD5)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Reference_md5sum)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_Reference_openssl_md5)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);
