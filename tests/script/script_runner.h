// Compiles a script text into a fresh global scope and runs its top-level
// code, reporting the result value or the failure as the engine would show
// it: the thrown text, or for the single blank the detail that was logged.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "script/interpreter.h"
#include "script/namespace.h"
#include "tests/script/engine_errors.h"
#include "tests/script/value_text.h"

class ScriptRunner {
public:
  ScriptRunner() : global(new NameSpace(&engine, nullptr)) {}
  ~ScriptRunner() { delete global; }

  // Compiles the text; "" on success, else the failure as shown.
  std::string compile(const char* text) {
    return failure([&] { engine.compile_program(text, global); });
  }

  // Compiles and runs the text: the value that the top-level code returns
  // (described), or the failure of either step.
  // With BREVANT_SCRIPT_OPTIMISE set (a second run of the test programs),
  // the optimiser runs in between: results must not change.
  std::string run(const char* text) {
    std::string failed = compile(text);
    if (failed.empty() && std::getenv("BREVANT_SCRIPT_OPTIMISE")) failed = failure([&] { engine.optimize(); });
    if (!failed.empty()) return failed;
    return run_compiled();
  }

  // Runs the compiled program again from its start.
  std::string run_compiled() {
    engine.stack.clear();
    std::string failed = failure([&] { engine.run(0); });
    if (!failed.empty()) return failed;
    if (engine.stack.size() != 1) return "stack depth " + std::to_string(engine.stack.size());
    return describe(engine.stack.pop());
  }

  Interpreter engine;
  NameSpace* global;

private:
  std::string failure(const std::function<void()>& step) {
    std::string thrown = thrown_text(step);
    if (thrown == "<nothing thrown>") return "";
    if (thrown != " ") return thrown;
    std::string logged = logged_messages(engine.m_log) + logged_messages(global->m_log);
    engine.m_log.m_logs.RemoveAll();
    global->m_log.m_logs.RemoveAll();
    return logged;
  }
};
