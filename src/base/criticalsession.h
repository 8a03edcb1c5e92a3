#pragma once

#include <atomic>
#include <mutex>
#include <thread>

// The lock of a shared table or service. A thread that takes it again while
// holding it does not wait for itself forever: it counts the nesting, and the
// lock is released by the EndSession that matches the first StartSession, so
// an inner take/release pair (a locking store call inside a transaction) never
// drops the outer hold. Only the thread that took it may release it; a release
// attempted by any other thread is refused, so a lock can never be
// "force-released" behind its holder's back.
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

  // Gives up every hold of the calling thread, however nested; nothing when
  // the thread holds none. For owners cleaning up after a caller that never
  // released (a script that ended between its take and its release).
  void ReleaseHoldsOfThisThread();

private:
  std::mutex m_mutex;
  // The holder's id, written only by the holder while it owns m_mutex;
  // the default id means nobody holds the lock.
  std::atomic<std::thread::id> m_holder{};
  // Extra takes by the holder; touched only by the holder.
  int m_nested = 0;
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
