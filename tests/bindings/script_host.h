// A minimal script host for tests: preprocesses a script file, registers
// its imports, loads it and runs its functions; scripts report texts through
// the host function Out and numbers through OutI.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "bindings/stdafx.h"
#include "script/call_bindings.h"
#include "script/interpreter.h"
#include "tests/base/scratch_dir.h"
#include "tests/script/engine_errors.h"

class ScriptHost {
public:
  ScriptHost() {
    m_engine.addExternFunction("Out", new ExternFunction1<void, const char*>(&ScriptHost::Out, ""));
    m_engine.addExternFunction("OutI", new ExternFunction1<void, int>(&ScriptHost::OutI, ""));
  }

  // Writes text into a file of dir and loads it as the hosts do; the
  // failure text, or "" when the script loaded.
  std::string Load(const ScratchDir& dir, const std::string& text) {
    static std::atomic<int> serial{0};
    const std::string name = "script" + std::to_string(++serial) + ".vx";
    dir.Put(name, text);
    std::unique_ptr<const char[]> expanded(m_engine.PreProcessorRAM(dir.Path(name).c_str()));
    if (expanded == nullptr) return "preprocessor: " + logged_messages(m_engine.m_log);
    SetClassScript(&m_engine);
    if (m_engine.loadbyram(expanded.get()) != 1) {
      m_engine.BuildAllLog();
      return "load: " + std::string(m_engine.m_buffer_error.GetData() ? m_engine.m_buffer_error.GetData() : "");
    }
    return "";
  }

  // Runs the script function and gives what it reported, "|"-separated.
  std::string Run(const char* function) {
    Output().clear();
    const int result = m_engine.run(function);
    if (!m_engine.IsGoodScript()) {
      m_engine.BuildAllLog();
      return "failed: " + std::string(m_engine.m_buffer_error.GetData() ? m_engine.m_buffer_error.GetData() : "");
    }
    (void)result;
    return Output();
  }

  Interpreter& Engine() { return m_engine; }

private:
  // Each thread runs its own host, so the report is per thread.
  static std::string& Output() {
    thread_local std::string output;
    return output;
  }
  static void Out(const char* text) { Output() += std::string(Output().empty() ? "" : "|") + (text ? text : "<null>"); }
  static void OutI(int value) { Out(std::to_string(value).c_str()); }

  Interpreter m_engine;
};
