// The page a worker is running, so that a stop from another thread can
// interrupt it: the stop reaches the interpreter only while it exists, and
// a page begun after the stop is interrupted at once.
#pragma once

#include <mutex>

class Interpreter;

class CPageStop {
public:
  void Begin(Interpreter* script);
  void End();
  // Interrupts the running page and every later one.
  void Stop();

private:
  std::mutex m_lock;
  Interpreter* m_running = nullptr;
  bool m_stopped = false;
};
