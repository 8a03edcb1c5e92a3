#include "base/criticalsession.h"

void CCriticalSession::StartSession() {
  // Taking it again would wait forever for ourselves (scripts can ask for
  // that): the lock is already ours, so only the nesting grows.
  if (m_holder.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    ++m_nested;
    return;
  }
  m_mutex.lock();
  m_holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void CCriticalSession::EndSession() {
  if (m_holder.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;  // not ours to release
  if (m_nested > 0) {
    --m_nested;  // an inner release: the outer hold stays
    return;
  }
  // Clear the mark while still holding the lock, so the next holder's mark
  // can never be overwritten by ours.
  m_holder.store(std::thread::id(), std::memory_order_relaxed);
  m_mutex.unlock();
}

bool CCriticalSession::IsSessionHeld() const { return m_holder.load(std::memory_order_relaxed) != std::thread::id(); }

void CCriticalSession::ReleaseHoldsOfThisThread() {
  if (m_holder.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
  m_nested = 0;
  EndSession();
}
