// One fuzz input through the compilers and, when it compiles, through a
// bounded run on the machine. Whatever the text, compiling either fails with
// an engine text or yields a program whose every instruction is known and
// whose every jump lands inside it; a run ends within its instruction budget.
// Shared by the libFuzzer target and the unit test that replays generated
// inputs in every build.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz_watchdog.h"
#include "script/call_bindings.h"
#include "script/extern_class.h"
#include "script/interpreter.h"
#include "script/namespace.h"
#include "script/opcodes.h"

namespace compiler_fuzz {

inline void require(bool condition) {
  if (!condition) std::abort();
}

// Scripts hand these any int: they wrap as the script's own arithmetic does,
// so a sound script never ends the run with an overflow report.
inline int wrapping_add(int a, int b) { return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b)); }

struct Tally {
  explicit Tally(int start) : value(start) {}
  int add(int n) { return value = wrapping_add(value, n); }
  int value;
};

inline int twice(int v) { return wrapping_add(v, v); }

// Reaches into the object it is given, so a stale object shows.
inline int take(Tally* tally) { return tally ? tally->value : -1; }

// Every instruction decodes and every jump target is an instruction start
// or the end of the program.
inline void check_program(const Vector<int>& words) {
  std::vector<bool> starts(static_cast<size_t>(words.size()) + 1, false);
  int pc = 0;
  while (pc < words.size()) {
    starts[static_cast<size_t>(pc)] = true;
    int op = words[pc];
    require(is_executable_opcode(op));
    pc += 1 + kOpcodes[op].operands;
    require(pc <= words.size());
  }
  starts[static_cast<size_t>(pc)] = true;
  for (pc = 0; pc < words.size(); pc += 1 + kOpcodes[words[pc]].operands)
    if (kOpcodes[words[pc]].operand == kTarget)
      require(words[pc + 1] >= 0 && words[pc + 1] <= words.size() && starts[static_cast<size_t>(words[pc + 1])]);
}

// Returns whether the text compiled.
inline bool run_once(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Interpreter engine;
  auto* tallies = new ExternClass1<Tally, int>("0");
  tallies->addClassFunction("add", new ExternClassFunction1<Tally, int, int>(&Tally::add, "1"));
  engine.addExternClass("Tally", tallies);
  engine.addExternFunction("twice", new ExternFunction1<int, int>(&twice, ",..."));
  engine.addExternFunction("take", new ExternFunction1<int, Tally*>(&take, ""));
  NameSpace* global = new NameSpace(&engine, nullptr);
  bool compiled = true;
  try {
    engine.compile_program(text.c_str(), global);
  } catch (const char*) {
    compiled = false;
  }
  require(engine.compile_depth == 0);
  if (compiled) {
    check_program(engine.opcodes);
    Budget budget{&engine, 2000};
    engine.thread_function = &spend;
    engine.m_pparam = &budget;
    Watchdog watchdog(&engine);
    try {
      engine.run(0);
    } catch (const char*) {
    }
  }
  delete global;
  return compiled;
}

}  // namespace compiler_fuzz
