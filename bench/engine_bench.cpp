// Whole-engine figures: four script programs, each next to the same program
// run by the Lua 5.4 interpreter in this run (its start-up time taken off),
// with the ratio engine/Lua as a counter; and the cost of preparing a
// script as a host does (construct, preprocess, load, run, destroy).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "script/interpreter.h"

namespace {

using Clock = std::chrono::steady_clock;

// A temporary folder for the run's files, removed at exit.
struct TempFolder {
  TempFolder() {
    char pattern[] = "/tmp/engine_bench.XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::string path;
};

const std::string& Folder() {
  static const TempFolder folder;
  return folder.path;
}

std::string Write(const std::string& name, const std::string& text) {
  std::string path = Folder() + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// CPU seconds the Lua interpreter needs for `program`, measured inside Lua
// so that its start-up does not count; negative when lua5.4 is missing.
double LuaSeconds(const std::string& name, const std::string& program) {
  const std::string path =
      Write(name + ".lua", "local started = os.clock()\n" + program + "\nprint(os.clock() - started)\n");
  std::unique_ptr<FILE, int (*)(FILE*)> lua(popen(("lua5.4 " + path + " 2>/dev/null").c_str(), "re"), &pclose);
  if (!lua) return -1;
  char line[256];
  double seconds = -1;
  while (std::fgets(line, sizeof line, lua.get())) seconds = std::atof(line);
  return seconds;
}

// Runs the script's "main" per iteration; reports the Lua time and the ratio.
void ScriptNextToLua(benchmark::State& state, const char* name, const char* script, const char* lua) {
  Interpreter engine;
  if (engine.loadbyram(script) != 1) {
    engine.BuildAllLog();
    state.SkipWithError(engine.m_buffer_error.GetData());
    return;
  }
  double engine_seconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(engine.run("main"));
    engine_seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  if (!engine.IsGoodScript()) state.SkipWithError("the script failed");
  const double lua_seconds = LuaSeconds(name, lua);
  if (lua_seconds > 0) {
    state.counters["lua_ms"] = lua_seconds * 1e3;
    state.counters["ratio"] = engine_seconds / static_cast<double>(state.iterations()) / lua_seconds;
  }
}

void BM_Fib27(benchmark::State& state) {
  ScriptNextToLua(state, "fib",
                  "int fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }"
                  " int main() { return fib(27); }",
                  "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
                  "print(fib(27))\n");
}

void BM_SumTenMillionInts(benchmark::State& state) {
  ScriptNextToLua(state, "sum", "int main() { int s = 0; int i; for (i = 0; i < 10000000; i++) s = s + i; return s; }",
                  "local s = 0\nfor i = 0, 9999999 do s = s + i end\nprint(s)\n");
}

void BM_OneMegabyteStringByConcatenation(benchmark::State& state) {
  ScriptNextToLua(state, "concat",
                  "int main() { string piece = \"0123456789abcdef\"; int i;"
                  " for (i = 0; i < 6; i++) piece = piece + piece;"  // 1 KB
                  " string s = \"\"; for (i = 0; i < 1024; i++) s = s + piece; return s != \"\"; }",
                  "local piece = '0123456789abcdef'\nfor i = 1, 6 do piece = piece .. piece end\n"
                  "local s = ''\nfor i = 1, 1024 do s = s .. piece end\nprint(#s)\n");
}

void BM_AssociativeArrayOf100kStringKeys(benchmark::State& state) {
  ScriptNextToLua(state, "assoc",
                  "int main() { int a[]; int i; for (i = 0; i < 100000; i++) a[\"k\" + i] = i;"
                  " int s = 0; for (i = 0; i < 100000; i++) s = s + a[\"k\" + i]; return s; }",
                  "local a = {}\nfor i = 0, 99999 do a['k' .. i] = i end\n"
                  "local s = 0\nfor i = 0, 99999 do s = s + a['k' .. i] end\nprint(s)\n");
}

// A 3,000-line script: 300 functions of ten lines, with definitions and an
// include, prepared from scratch as a host does per request.
const std::string& ThreeThousandLines() {
  static const std::string path = [] {
    Write("limits.h", "#define LIMIT 10\n#define STEP 2\n");
    std::string text = "#include \"limits.h\"\n#import(class, VX_File)\nint total = 0;\n";
    for (int f = 0; f < 300; ++f) {
      text += "int f" + std::to_string(f) + "(int n) {\n";
      text += "  int s = 0; // running sum\n";
      text += "  int i;\n";
      text += "  for (i = 0; i < LIMIT; i = i + STEP) {\n";
      text += "    if (i == n) s = s + i * 2 + 1;\n";
      text += "    else s = s - 1;\n";
      text += "  }\n";
      text += "  /* the result */\n";
      text += "  total = total + s;\n";
      text += "  return s + \"" + std::to_string(f) + "\";\n}\n";
    }
    text += "int main() { return f0(2) + f299(4); }\n";
    return Write("page.txt", text);
  }();
  return path;
}

void BM_PreprocessAndLoad3000Lines(benchmark::State& state) {
  const std::string& path = ThreeThousandLines();
  for (auto _ : state) {
    Interpreter engine;
    std::unique_ptr<const char[]> text(engine.PreProcessorRAM(path.c_str()));
    if (!text || engine.loadbyram(text.get()) != 1) {
      engine.BuildAllLog();
      state.SkipWithError(engine.m_buffer_error.GetData());
      break;
    }
    benchmark::DoNotOptimize(engine.run("main"));
  }
}

// Preprocessing alone: a 200 KB page with 2,000 substitutions and 10
// includes.
void BM_PreprocessPage(benchmark::State& state) {
  static const std::string path = [] {
    std::string text;
    for (int i = 0; i < 10; ++i) {
      Write("part" + std::to_string(i) + ".h",
            "#define NAME" + std::to_string(i) + " \"value\"\nint part" + std::to_string(i) + " = 1;\n");
      text += "#include \"part" + std::to_string(i) + ".h\"\n";
    }
    while (text.size() < 200000) {
      for (int i = 0; i < 10 && text.size() < 200000; ++i)
        text += "  out = out + NAME" + std::to_string(i) + "; // some markup <p class=\"x\">text</p>\n";
    }
    return Write("big.txt", text);
  }();
  for (auto _ : state) {
    Interpreter engine;
    std::unique_ptr<const char[]> text(engine.PreProcessorRAM(path.c_str()));
    benchmark::DoNotOptimize(text.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 200000);
}

// Construction alone, and the heap that one loaded 3,000-line script holds
// (the antispam host keeps workers times scripts of them).
void BM_EngineConstruction(benchmark::State& state) {
  for (auto _ : state) {
    Interpreter engine;
    benchmark::DoNotOptimize(&engine);
  }
  const size_t before = mallinfo2().uordblks;
  {
    auto engine = std::make_unique<Interpreter>();
    state.counters["empty_kb"] = static_cast<double>(mallinfo2().uordblks - before) / 1024;
    std::unique_ptr<const char[]> text(engine->PreProcessorRAM(ThreeThousandLines().c_str()));
    if (text && engine->loadbyram(text.get()) == 1) {
      text.reset();
      state.counters["loaded_kb"] = static_cast<double>(mallinfo2().uordblks - before) / 1024;
    }
  }
}

}  // namespace

BENCHMARK(BM_Fib27)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumTenMillionInts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneMegabyteStringByConcatenation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssociativeArrayOf100kStringKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreprocessAndLoad3000Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreprocessPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineConstruction)->Unit(benchmark::kMicrosecond);
