// Bounds the scripts of other threads without touching their hot path: a
// thread of its own looks at the watched stops every period and stops each
// run past its time limit (CScriptStop::Expire). It also carries a stop
// request to a thread that cannot see it because it is inside a script: the
// stop named by ForwardStopRequest is stopped while `stop_wanted` holds.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "base/mythread.h"

class CScriptStop;

class CScriptWatchdog {
public:
  static constexpr int kPeriodMs = 100;

  explicit CScriptWatchdog(std::function<bool()> stop_wanted = {}, int period_ms = kPeriodMs);
  ~CScriptWatchdog();
  CScriptWatchdog(const CScriptWatchdog&) = delete;
  CScriptWatchdog& operator=(const CScriptWatchdog&) = delete;

  // The thread starts with the first stop watched. Once Unwatch returns the
  // watchdog no longer touches the stop.
  void Watch(CScriptStop* stop);
  void Unwatch(CScriptStop* stop);
  // The stop of the scripts the owner's own thread runs from now on; null:
  // none.
  void ForwardStopRequest(CScriptStop* stop);

  // One look at the watched stops (the thread's step, also for tests).
  void Look();

private:
  static void* ThreadProc(void* watchdog);
  void Run();

  std::function<bool()> m_stop_wanted;
  int m_period_ms;
  std::mutex m_lock;  // before every watched stop's own
  std::vector<CScriptStop*> m_watched;
  CScriptStop* m_forward = nullptr;
  CMyThread m_thread;
};
