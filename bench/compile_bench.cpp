// Compile times: the web and administration hosts compile a page or command
// script per request, so compiling sits on a request path. Each run compiles
// into a fresh engine, as a request does.
#include <benchmark/benchmark.h>

#include <string>

#include "script/call_bindings.h"
#include "script/interpreter.h"
#include "script/namespace.h"

namespace {

int out(const char*) { return 0; }

void Compile(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    Interpreter engine;
    engine.addExternFunction("out", new ExternFunction1<int, const char*>(&out, ""));
    NameSpace* global = new NameSpace(&engine, nullptr);
    engine.compile_program(text.c_str(), global);
    benchmark::DoNotOptimize(engine.opcodes.size());
    delete global;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// About 3000 lines: functions with loops, conditions, arrays and calls.
std::string LongScript() {
  std::string text = "int total; int table[] = {\"a\": 1, \"b\": 2};\n";
  for (int f = 0; f < 250; ++f) {
    std::string name = "step" + std::to_string(f);
    text += "int " + name + "(int n, string s) {\n";
    text += "  int i; int acc = 0;\n";
    text += "  for (i = 0; i < n; i++) {\n";
    text += "    if (i % 3 == 0) acc += i * 2; else if (i % 3 == 1) acc -= 1; else acc = acc + table[\"a\"];\n";
    text += "    while (acc > 100) { acc = acc / 2; }\n";
    text += "  }\n";
    text += "  s = s + \"-\" + \"suffix\";\n";
    text += "  out(s);\n";
    text += "  return acc + (n - 1) * 4 / 2;\n";
    text += "}\n";
    text += "total += " + name + "(10, \"x\");\n";
  }
  return text;
}

// About 200 KB of page output statements, as a page script becomes.
std::string LargePage() {
  std::string text;
  for (int i = 0; text.size() < 200 * 1024; ++i)
    text += "out(\"<tr><td class=\\\"cell\\\">row " + std::to_string(i) +
            "</td><td>some text of a table cell on a generated page</td></tr>\\n\");\n";
  return text;
}

// Conditional blocks nested close to the compiler's depth limit (each level
// takes three: the statement, its body and the block).
std::string DeeplyNested() {
  std::string text = "int x;\n";
  for (int i = 0; i < 60; ++i) text += "if (x == 0) {\n";
  text += "x = 1;\n";
  for (int i = 0; i < 60; ++i) text += "}\n";
  return text;
}

BENCHMARK_CAPTURE(Compile, long_script, LongScript())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Compile, large_page, LargePage())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Compile, deeply_nested, DeeplyNested())->Unit(benchmark::kMillisecond);

}  // namespace
