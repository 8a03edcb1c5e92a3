// The script a worker thread is running, so that a stop from another thread
// can interrupt it: the stop reaches the interpreter only while it runs, and
// a script begun after the stop is interrupted at once.
#pragma once

#include <mutex>

class Interpreter;

class CScriptStop {
public:
  void Begin(Interpreter* script);
  void End();
  // Interrupts the running script and every later one.
  void Stop();
  // Scripts run again (a worker started anew).
  void Rearm();

  // Begin for a scope, End when it ends; nothing with a null stop.
  class Running {
  public:
    Running(CScriptStop* stop, Interpreter* script) : m_stop(stop) {
      if (m_stop != nullptr) m_stop->Begin(script);
    }
    ~Running() {
      if (m_stop != nullptr) m_stop->End();
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

  private:
    CScriptStop* m_stop;
  };

private:
  std::mutex m_lock;
  Interpreter* m_running = nullptr;
  bool m_stopped = false;
};
