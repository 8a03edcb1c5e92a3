#include <benchmark/benchmark.h>

#include <string>

#include "base/fileini.h"

namespace {

std::string IniText(int entries) {
  std::string text;
  for (int i = 0; i < entries; ++i) {
    if (i % 100 == 0) text += "[S" + std::to_string(i / 100) + "]\r\n";
    text += "name" + std::to_string(i) + "=value number " + std::to_string(i) + "\r\n";
  }
  return text;
}

void Parse10k(benchmark::State& state) {
  const std::string text = IniText(10000);
  CFileINI ini;
  for (auto _ : state) ini.LoadBuffer(text.c_str());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(Parse10k)->Unit(benchmark::kMillisecond);

void Lookup10kIn10k(benchmark::State& state) {
  CFileINI ini;
  ini.LoadBuffer(IniText(10000).c_str());
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      const std::string section = "S" + std::to_string(i / 100);
      const std::string name = "name" + std::to_string(i);
      benchmark::DoNotOptimize(ini.GetInt(section.c_str(), name.c_str(), 0));
    }
  }
}
BENCHMARK(Lookup10kIn10k)->Unit(benchmark::kMillisecond);

void Insert1kIntoOneSection(benchmark::State& state) {
  for (auto _ : state) {
    CFileINI ini;
    ini.LoadBuffer(IniText(10000).c_str());
    for (int i = 0; i < 1000; ++i) ini.WriteString("S50", ("new" + std::to_string(i)).c_str(), "v");
  }
}
BENCHMARK(Insert1kIntoOneSection)->Unit(benchmark::kMillisecond);

}  // namespace
