// The script a worker thread is running, so that a stop from another thread
// can interrupt it: the stop reaches the interpreter only while it runs, and
// a script begun after the stop is interrupted at once.
//
// A time limit bounds each run the same way: a watchdog (CScriptWatchdog)
// calls Expire, which stops a run that has gone past its deadline, so that
// a native loop that honours the stop request is bounded as well. The run
// itself only reads the clock once, when it begins.
#pragma once

#include <chrono>
#include <mutex>

class Interpreter;

class CScriptStop {
public:
  using Clock = std::chrono::steady_clock;

  void Begin(Interpreter* script);
  void End();
  // Interrupts the running script and every later one.
  void Stop();
  // Scripts run again (a worker started anew).
  void Rearm();
  // True once Stop was called and not rearmed since.
  bool Stopped();

  // The longest a run may last, in ms (-1 no limit); taken by the next Begin.
  void SetTimeLimit(int limit_ms);
  int TimeLimit();
  // Interrupts the running script when its deadline is before `now`; true
  // when this call stopped it. The script's later runs are not affected.
  bool Expire(Clock::time_point now);
  // The last run begun was stopped by its time limit.
  bool TimedOut();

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
  int m_limit_ms = -1;
  Clock::time_point m_deadline;  // of the running script, when it has a limit
  bool m_has_deadline = false;
  bool m_timed_out = false;
};
