#include "script/script_stop.h"

#include "script/interpreter.h"

void CScriptStop::Begin(Interpreter* script) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_running = script;
  if (m_stopped && script != nullptr) script->requestStop();
}

void CScriptStop::End() {
  std::lock_guard<std::mutex> hold(m_lock);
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
