// INI costs: parsing and saving a large file, and reads and writes by
// section and name next to a std::map holding the same entries.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/fileini.h"
#include "side_by_side.h"

namespace {

using side_by_side::Millis;
using AnchorMap = std::map<std::pair<std::string, std::string>, std::string>;

// Each section holds 100 entries. For example, i = 250 falls in S2.
std::string Section(int i) { return "S" + std::to_string(i / 100); }
std::string Name(int i) { return "name" + std::to_string(i); }
std::string Value(int i) { return "value number " + std::to_string(i); }

// Lines end in CRLF, and a header starts every 100th entry. So 10,000 entries give sections S0 to
// S99.
std::string IniText(int entries) {
  std::string text;
  for (int i = 0; i < entries; ++i) {
    if (i % 100 == 0) text += "[" + Section(i) + "]\r\n";
    text += Name(i) + "=" + Value(i) + "\r\n";
  }
  return text;
}

// The map holds the same section, name and value triples as IniText.
AnchorMap AnchorOf(int entries) {
  AnchorMap map;
  for (int i = 0; i < entries; ++i) map.emplace(std::make_pair(Section(i), Name(i)), Value(i));
  return map;
}

void Parse10k(benchmark::State& state) {
  const std::string text = IniText(10000);
  CFileINI ini;
  // The same object reparses the full text on each iteration.
  for (auto _ : state) ini.LoadBuffer(text.c_str());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(Parse10k)->Unit(benchmark::kMillisecond);

void Save10k(benchmark::State& state) {
  const std::string text = IniText(10000);
  CFileINI ini;
  ini.LoadBuffer(text.c_str());
  char folder[] = "/tmp/brevant-ini-bench-XXXXXX";
  // mkdtemp rewrites `folder` in place, so the later remove_all deletes the created directory.
  const std::string path = std::string(mkdtemp(folder)) + "/bench.ini";
  for (auto _ : state) benchmark::DoNotOptimize(ini.Save(path.c_str()));
  std::filesystem::remove_all(folder);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(Save10k)->Unit(benchmark::kMillisecond);

// 10,000 reads, half GetInt and half GetString, spread over a file of
// range(0) entries, against the same finds on the map.
void Lookup10k(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  CFileINI ini;
  ini.LoadBuffer(IniText(entries).c_str());
  const AnchorMap map = AnchorOf(entries);
  std::vector<std::pair<std::string, std::string>> probes;
  for (int n = 0; n < 10000; ++n) {
    // The stride cycles through the entries. For example, with 2,500 entries, n = 1 gives i = 7919
    // % 2500 = 419, which is section S4 and name419.
    const int i = static_cast<int>((static_cast<int64_t>(n) * 7919) % entries);
    probes.emplace_back(Section(i), Name(i));
  }
  side_by_side::Compare(
      state,
      [&] {
        return Millis([&] {
          String buf;
          for (size_t n = 0; n < probes.size(); ++n) {
            const char* section = probes[n].first.c_str();
            const char* name = probes[n].second.c_str();
            // Odd probes read as numbers and even probes as text. The map side below does the same
            // split.
            if (n % 2) {
              benchmark::DoNotOptimize(ini.GetInt(section, name, 0));
            } else {
              benchmark::DoNotOptimize(ini.GetString(buf, section, name, ""));
            }
          }
        });
      },
      [&] {
        return Millis([&] {
          std::string buf;
          for (size_t n = 0; n < probes.size(); ++n) {
            auto found = map.find(probes[n]);
            if (n % 2) {
              benchmark::DoNotOptimize(found == map.end() ? 0 : std::atoi(found->second.c_str()));
            } else {
              buf = found == map.end() ? "" : found->second;
              benchmark::DoNotOptimize(buf.data());
            }
          }
        });
      });
}
BENCHMARK(Lookup10k)->ArgName("entries")->Arg(2500)->Arg(10000)->Arg(20000)->UseManualTime()->Iterations(1)->Unit(
    benchmark::kMillisecond);

// 1,000 new names written into one section of a 10,000-entry file.
void Write1kIntoOneSection(benchmark::State& state) {
  const std::string text = IniText(10000);
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) names.push_back("new" + std::to_string(i));
  side_by_side::Compare(
      state,
      [&] {
        CFileINI ini;
        // Loading happens outside Millis, so only the 1,000 writes are timed.
        ini.LoadBuffer(text.c_str());
        return Millis([&] {
          // S50 already holds entries 5000 to 5099, and every new0 to new999 name is added to it.
          for (const std::string& name : names) ini.WriteString("S50", name.c_str(), "v");
        });
      },
      [&] {
        // The map is rebuilt untimed, with the same 10,000 entries.
        AnchorMap map = AnchorOf(10000);
        return Millis([&] {
          for (const std::string& name : names) map[std::make_pair(std::string("S50"), name)] = "v";
        });
      });
}
BENCHMARK(Write1kIntoOneSection)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
