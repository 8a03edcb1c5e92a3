#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

// One worker thread with a run flag that its loop polls.
//
// Stopping is cooperative: StopComm clears the run flag, wakes the thread if
// it waits in SleepWhileRunning or polls its WakeDescriptor, and waits for
// it to end. A thread is never cancelled, so it never dies holding a lock,
// and the object is never destroyed while its thread still runs (the
// destructor waits for it). A derived class whose thread uses its own
// members must stop the thread in its own destructor, before those members
// go. An object may be destroyed by its own thread (the thread then detaches
// itself).
class CMyThread {
public:
  typedef void* (*ThreadProc)(void*);

  // How long StopComm waits for the thread to end by default, in ms.
  static constexpr int kStopWaitMs = 2000;

  CMyThread() = default;
  ~CMyThread();
  CMyThread(const CMyThread&) = delete;
  CMyThread& operator=(const CMyThread&) = delete;

  // The procedure the thread runs and its argument (usually the owner).
  void SetFunction(ThreadProc function, void* argument);

  // Starts the thread with the run flag set. False when a thread is already
  // started (and not yet reaped by StopComm), when no procedure or argument
  // is registered, or when the system refuses to create a thread.
  bool WatchComm();

  // Clears the run flag, wakes the thread and waits up to waitms ms (-1: no
  // limit) for it to end. True when the thread has ended and the object is
  // back to not started. False when no thread was started, or when it has
  // not ended in time (it stays started with the flag cleared; a later
  // StopComm or the destructor waits for it again). Called by the thread on
  // its own object it only clears the flag and returns false.
  bool StopComm(int waitms = kStopWaitMs);

  // The object whose thread is the calling thread; null on any other thread.
  static CMyThread* Current();

  // True from a successful WatchComm until StopComm has seen the thread end.
  bool IsStart() const { return m_started.load(std::memory_order_acquire); }

  // The run flag; every thread loop runs while it is true.
  bool IhaveToRun() const { return m_corri.load(std::memory_order_acquire); }

  // Sleeps up to milliseconds ms, returning early when a stop is requested.
  // Returns IhaveToRun(). The caller must not hold Lock().
  bool SleepWhileRunning(unsigned int milliseconds);

  // Ends the thread's current SleepWhileRunning early, or its next one when
  // it is not sleeping now (a wake-up is never lost).
  void Wake();

  // For a thread that waits in poll() beside its own descriptors: a
  // descriptor that becomes readable on Wake() and when the run flag is
  // cleared (after it is cleared, so a stop is never missed). Made on first
  // use and kept until the object goes; -1 when the system refuses one.
  int WakeDescriptor();
  // Takes the wake-ups pending on WakeDescriptor(), once poll() reported it.
  void TakeWakeUps();

  // The thread object's own lock (not recursive), for derived classes'
  // queues.
  void Lock() { m_mutex.lock(); }
  void UnLock() { m_mutex.unlock(); }
  // Lock() for a scope, released even when the scope ends by an exception.
  std::unique_lock<std::mutex> ScopedLock() { return std::unique_lock<std::mutex>(m_mutex); }

private:
  void ClearRunFlag();
  // Caller holds m_mutex.
  void SignalWakeDescriptor();

  bool CalledByOwnThread() const;

  pthread_t m_hThread{};
  std::atomic<bool> m_started{false};
  ThreadProc m_function = nullptr;
  void* m_class = nullptr;
  std::mutex m_mutex;
  std::condition_variable m_wake;  // run flag cleared, or thread ended
  std::atomic<bool> m_corri{false};
  bool m_ended = false;  // guarded by m_mutex: the procedure has returned
  bool m_woken = false;  // guarded by m_mutex: Wake was called
  int m_wake_fd = -1;    // eventfd; made under m_mutex, never changed after

  static void* ThreadMain(void* self);
};
