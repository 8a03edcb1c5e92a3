#pragma once

#include <atomic>
#include <mutex>
#include <thread>

// The lock of a shared table or service. Not recursive: a thread that takes it
// again while holding it keeps holding it once (the first EndSession releases
// it) instead of waiting for itself forever. Only the thread that took it may
// release it; a release attempted by any other thread is refused, so a lock
// can never be "force-released" behind its holder's back.
class CCriticalSession {
public:
  CCriticalSession() = default;
  CCriticalSession(const CCriticalSession&) = delete;
  CCriticalSession& operator=(const CCriticalSession&) = delete;

  // Kept for the callers' usual pair WaitForSession(); StartSession().
  void WaitForSession() {}
  void StartSession();
  void EndSession();

  // True while some thread holds the lock. Informational: by the time the
  // caller looks, the answer may have changed.
  bool IsSessionHeld() const;

private:
  std::mutex m_mutex;
  // The holder's id, written only by the holder while it owns m_mutex;
  // the default id means nobody holds the lock.
  std::atomic<std::thread::id> m_holder{};
};

// Holds a CCriticalSession for the lifetime of the guard.
class CSessionGuard {
public:
  explicit CSessionGuard(CCriticalSession& session) : m_session(session) {
    m_session.WaitForSession();
    m_session.StartSession();
  }
  ~CSessionGuard() { m_session.EndSession(); }
  CSessionGuard(const CSessionGuard&) = delete;
  CSessionGuard& operator=(const CSessionGuard&) = delete;

private:
  CCriticalSession& m_session;
};
