/*
 * Times the class library's mail-text helpers: HTML to text and entity decoding over about 30 KB
 * of generated markup, URL encoding of 100 KB, a pattern over a long subject, a persistent-object
 * lookup among 10 or 10000, and many small in-memory file writes. Each helper runs on input built
 * once, outside its timed loop.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "bindings/creeq.h"
#include "bindings/persistent.h"
#include "bindings/vx_inconde.h"
#include "bindings/vx_memoryfile.h"

namespace {

// About 30 KB of mail HTML with many distinct tags and entities.
std::string MailBody(int distinct_tags) {
  std::string body;
  for (int i = 0; body.size() < 30000; ++i) {
    // The span repeats until the body reaches 30000 bytes; distinct_tags caps the id values, so 10
    // gives t0 to t9.
    body += "<span id=\"t" + std::to_string(i % distinct_tags) + "\">caf&eacute; &amp; cr&egrave;me&nbsp;</span>\n";
  }
  return body;
}

void HtmlToTextBody(benchmark::State& state) {
  const std::string body = MailBody(static_cast<int>(state.range(0)));
  VX_InConde coder;
  for (auto _ : state) benchmark::DoNotOptimize(coder.HtmlToText(body.c_str()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(HtmlToTextBody)->Arg(10)->Arg(2000)->Unit(benchmark::kMillisecond);

void DecodeEntities(benchmark::State& state) {
  const std::string body = MailBody(10);
  VX_InConde coder;
  for (auto _ : state) benchmark::DoNotOptimize(coder.DecodeHtmlSpecialChar(body.c_str()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(DecodeEntities);

void UrlEncode100K(benchmark::State& state) {
  std::string text;
  // Cycling through values 1 to 255 leaves out the zero byte, so c_str spans all 100000 bytes.
  for (int i = 0; text.size() < 100000; ++i) text += static_cast<char>(1 + i % 255);
  VX_InConde coder;
  for (auto _ : state) benchmark::DoNotOptimize(coder.URLEncode(text.c_str()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(UrlEncode100K);

// The per-message rule check: one pattern over a long subject, compiled anew
// at every call.
void PatternOverSubject(benchmark::State& state) {
  // The match sits after 30000 x's, so the search must scan the whole prefix first.
  const std::string subject = std::string(30000, 'x') + " viagra offer";
  CREeq re;
  for (auto _ : state) benchmark::DoNotOptimize(re.REeq(subject.c_str(), "(v[i1]agra)\\s+(\\w+)", 1));
}
BENCHMARK(PatternOverSubject);

void PersistentLookup(benchmark::State& state) {
  VX_Brevant_kernel kernel;
  // Objects are named "0" to "n-1", and the timed lookup asks for the last one made.
  for (int i = 0; i < state.range(0); ++i) kernel.CreatePersistentOBJ(std::to_string(i).c_str(), "VX_Flag");
  const std::string last = std::to_string(state.range(0) - 1);
  for (auto _ : state) benchmark::DoNotOptimize(kernel.GetPersistentOBJ(last.c_str(), "VX_Flag"));
}
BENCHMARK(PersistentLookup)->Arg(10)->Arg(10000);

void MemoryFileSmallWrites(benchmark::State& state) {
  const std::string piece(100, 'm');
  for (auto _ : state) {
    VX_MemoryFile file;
    // 100000 writes of 100 bytes make the 10000000 bytes counted below; a fresh file each round
    // times growth from empty.
    for (int i = 0; i < 100000; ++i) file.Writet(piece.c_str(), 100);
    benchmark::DoNotOptimize(file.GetLength());
  }
  state.SetBytesProcessed(state.iterations() * 10000000);
}
BENCHMARK(MemoryFileSmallWrites)->Unit(benchmark::kMillisecond);

}  // namespace
