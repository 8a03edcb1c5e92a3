// One fuzz input through the whole engine as a host drives it: the input is
// written as a script file, preprocessed, loaded (compiled, optimised, its
// top-level code run) and its "main" function run by name. Whatever the
// text, every step reports failure through its result and never throws;
// runs end within an instruction budget. Shared by the libFuzzer target and
// the unit test that replays generated inputs in every build.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_watchdog.h"
#include "script/interpreter.h"

namespace engine_fuzz {

// A script file of this process, written anew for every input.
inline const std::string& script_path() {
  static const std::string path = "/tmp/engine_fuzz." + std::to_string(getpid()) + ".txt";
  return path;
}

// Returns whether the script loaded.
inline bool run_once(const uint8_t* data, size_t size) {
  const std::string& path = script_path();
  {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wbe"), &std::fclose);
    if (!file) std::abort();
    if (size && std::fwrite(data, 1, size, file.get()) != size) std::abort();
  }
  Interpreter engine;
  Budget budget{&engine, 5000};
  engine.setThreadFunction(&spend);
  engine.setThreadFunctionPramn(&budget);
  std::unique_ptr<const char[]> text(engine.PreProcessorRAM(path.c_str()));
  bool loaded = false;
  Watchdog watchdog(&engine);
  if (text) {
    loaded = engine.loadbyram(text.get()) == 1;
    if (loaded && engine.isExist("main")) {
      budget.left = 5000;
      engine.run("main");
    }
  }
  engine.BuildAllLog();
  std::remove(path.c_str());
  return loaded;
}

}  // namespace engine_fuzz
