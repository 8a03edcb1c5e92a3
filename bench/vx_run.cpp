// vx_run: the engine's host program for one script file, for timing by
// hand. Preprocesses and loads the file (which runs its top-level code),
// then runs its "main" when it has one; a failure prints the engine's
// report and exits with 1.
#include <cstdio>
#include <memory>

#include "script/interpreter.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s script.vx\n", argv[0]);
    return 2;
  }
  Interpreter engine;
  std::unique_ptr<const char[]> text(engine.PreProcessorRAM(argv[1]));
  bool good = text && engine.loadbyram(text.get()) == 1;
  if (good && engine.isExist("main")) {
    engine.run("main");
    good = engine.IsGoodScript();
  }
  if (!good) {
    engine.BuildAllLog();
    std::fprintf(stderr, "%s", engine.m_buffer_error.GetData());
    return 1;
  }
  return 0;
}
