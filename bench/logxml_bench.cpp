// XML log entries per second at the most verbose level, and the flat XML
// loader over a 10 MB list, whole and sampled.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/logxml.h"
#include "base/simplexmlparse.h"

namespace {

std::string ScratchFolder() {
  char pattern[] = "/tmp/brevant-bench-XXXXXX";
  return mkdtemp(pattern);
}

void BM_LogEntryAtLevel4(benchmark::State& state) {
  const std::string folder = ScratchFolder();
  {
    LogXML log((folder + "/log.xml").c_str(), "bench");
    log.SetLogLevel(4);
    for (auto _ : state) log.LogS(2, "250 2.0.0 Ok: queued as 4F2A1 <user@example.org>", "smtp", "Relay", "SMTP", 42);
    state.SetItemsProcessed(state.iterations());
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LogEntryAtLevel4);

// A list of about 10 MB: a root with records of three fields each, removed
// at exit.
const std::string& BigList() {
  static const struct ListFile {
    ListFile() : folder(ScratchFolder()), path(folder + "/list.xml") {
      FILE* out = std::fopen(path.c_str(), "we");
      std::fputs("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<list>\n", out);
      for (int i = 0; i < 100000; ++i)
        std::fprintf(out,
                     "  <item>\n    <name>plugin %d</name>\n    <url>http://example.org/%d/</url>\n"
                     "    <note>a description long enough to look like one</note>\n  </item>\n",
                     i, i);
      std::fputs("</list>\n", out);
      std::fclose(out);
    }
    ~ListFile() { std::filesystem::remove_all(folder); }
    std::string folder;
    std::string path;
  } list;
  return list.path;
}

void BM_LoadList(benchmark::State& state) {
  const int max = static_cast<int>(state.range(0));
  const int seek = static_cast<int>(state.range(1));
  const std::string& path = BigList();  // made once, before any timing
  int records = 0;
  for (auto _ : state) {
    CSimpleXMLParse parser;
    parser.SetMaxChild(max);
    parser.SetPartSeek(seek);
    parser.LoadFile(path.c_str());
    records = parser.GetCountChild();
  }
  state.counters["records"] = records;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}
// Whole file; the first 1000 records; from the middle on.
BENCHMARK(BM_LoadList)->Args({-1, -1})->Args({1000, -1})->Args({-1, 5})->Unit(benchmark::kMillisecond);

}  // namespace
