/*
 * A thread of the watchdog's own calls Look after each period's sleep. Look asks the stop_wanted
 * callback and reads the clock before taking m_lock, then expires every watched stop, and while
 * the wish holds it stops the forward target again on every look. Watch ignores null and duplicate
 * stops and starts the thread when it is not running; Unwatch also clears the forward target if it
 * named that stop.
 */
#include "script/script_watchdog.h"

#include <algorithm>

#include "script/script_stop.h"

CScriptWatchdog::CScriptWatchdog(std::function<bool()> stop_wanted, int period_ms)
    : m_stop_wanted(std::move(stop_wanted)), m_period_ms(period_ms) {
  m_thread.SetFunction(ThreadProc, this);
}

CScriptWatchdog::~CScriptWatchdog() { m_thread.StopComm(-1); }

void CScriptWatchdog::Watch(CScriptStop* stop) {
  if (stop == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (std::find(m_watched.begin(), m_watched.end(), stop) == m_watched.end()) m_watched.push_back(stop);
  }
  if (!m_thread.IsStart()) m_thread.WatchComm();
}

void CScriptWatchdog::Unwatch(CScriptStop* stop) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_watched.erase(std::remove(m_watched.begin(), m_watched.end(), stop), m_watched.end());
  if (m_forward == stop) m_forward = nullptr;
}

void CScriptWatchdog::ForwardStopRequest(CScriptStop* stop) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_forward = stop;
}

void CScriptWatchdog::Look() {
  const bool stop_wanted = m_stop_wanted && m_stop_wanted();
  const CScriptStop::Clock::time_point now = CScriptStop::Clock::now();
  std::lock_guard<std::mutex> hold(m_lock);
  for (CScriptStop* stop : m_watched) stop->Expire(now);
  if (stop_wanted && m_forward != nullptr) m_forward->Stop();
}

void* CScriptWatchdog::ThreadProc(void* watchdog) {
  static_cast<CScriptWatchdog*>(watchdog)->Run();
  return nullptr;
}

void CScriptWatchdog::Run() {
  while (m_thread.SleepWhileRunning(static_cast<unsigned int>(m_period_ms))) Look();
}
