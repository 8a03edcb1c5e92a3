// The main loop's single wake-up: whatever hands the main thread work (an
// accepted connection, a signal) notifies it, and the loop waits on it
// instead of sleeping in small steps.
#pragma once

class CLoopWake {
public:
  CLoopWake();
  ~CLoopWake();
  CLoopWake(const CLoopWake&) = delete;
  CLoopWake& operator=(const CLoopWake&) = delete;

  // Wakes the waiter now, or its next wait when it is not waiting (a
  // notification is never lost). Async-signal-safe.
  void Notify();
  // Waits up to waitms ms (-1 no limit, 0 poll) for a notification and
  // takes every one pending; true when there was one.
  bool Wait(int waitms);

private:
  int m_fd;
};

// The process's main-loop wake.
CLoopWake& MainLoopWake();
