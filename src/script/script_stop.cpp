/*
 * Holds, under one lock, the script a worker is running, a sticky stop flag and a per-run
 * deadline. The worker brackets each run with Begin and End; other threads call Stop, and a
 * watchdog calls Expire, which stops a run at or after its deadline at most once per run, through
 * m_timed_out.
 */
#include "script/script_stop.h"

#include "script/interpreter.h"

void CScriptStop::Begin(Interpreter* script) {
  // Read before the lock: the watchdog never waits on a clock read.
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> hold(m_lock);
  m_running = script;
  m_timed_out = false;
  m_has_deadline = m_limit_ms >= 0;
  if (m_has_deadline) m_deadline = now + std::chrono::milliseconds(m_limit_ms);
  // A Stop made while no script ran reaches this new one here.
  if (m_stopped && script != nullptr) script->requestStop();
}

void CScriptStop::End() {
  std::lock_guard<std::mutex> hold(m_lock);
  // m_timed_out is kept, so TimedOut still answers after the run ends.
  m_running = nullptr;
}

void CScriptStop::Stop() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_stopped = true;
  if (m_running != nullptr) m_running->requestStop();
}

void CScriptStop::Rearm() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_stopped = false;
}

bool CScriptStop::Stopped() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_stopped;
}

void CScriptStop::SetTimeLimit(int limit_ms) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_limit_ms = limit_ms;
}

int CScriptStop::TimeLimit() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_limit_ms;
}

bool CScriptStop::Expire(Clock::time_point now) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_running == nullptr || !m_has_deadline || m_timed_out || now < m_deadline) return false;
  m_timed_out = true;
  m_running->requestStop();
  return true;
}

bool CScriptStop::TimedOut() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_timed_out;
}
