#include "servers/web/web_page_stop.h"

#include "script/interpreter.h"

void CPageStop::Begin(Interpreter* script) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_running = script;
  if (m_stopped && script != nullptr) script->requestStop();
}

void CPageStop::End() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_running = nullptr;
}

void CPageStop::Stop() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_stopped = true;
  if (m_running != nullptr) m_running->requestStop();
}
