/*
 * Times base64 encoding and decoding of one megabyte with the vx_string helpers. Throughput is
 * counted in raw input bytes, and each output buffer is released with free after every round.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bindings/vx_string.h"

namespace {

const std::string& Megabyte() {
  static const std::string data = [] {
    std::string d(1 << 20, '\0');
    // Each byte is derived from its index, so the buffer is not one repeated value.
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<char>(i * 131 + (i >> 7));
    return d;
  }();
  return data;
}

void Encode1MB(benchmark::State& state) {
  const std::string& data = Megabyte();
  for (auto _ : state) {
    char* out = _Encode64(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(Encode1MB);

void Decode1MB(benchmark::State& state) {
  const std::string& data = Megabyte();
  // The text is encoded once, outside the loop, so only decoding is timed.
  char* text = _Encode64(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  const std::string encoded(text);
  std::free(text);
  for (auto _ : state) {
    // The size is reset every round because it is passed by address and may be overwritten.
    int size = static_cast<int>(encoded.size());
    unsigned char* out = _Decode64(encoded.c_str(), &size);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  // Counting the decoded megabyte rather than the longer encoded text lets the Encode and Decode
  // rates compare directly.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(Decode1MB);

}  // namespace
