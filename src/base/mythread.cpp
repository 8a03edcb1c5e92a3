#include "base/mythread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace {
// The object whose procedure runs on this thread; null on other threads and
// once that object has been destroyed by its own thread.
thread_local CMyThread* t_running = nullptr;
}  // namespace

CMyThread::~CMyThread() {
  if (m_started) {
    if (CalledByOwnThread()) {
      t_running = nullptr;  // tells ThreadMain the object is gone
      pthread_detach(pthread_self());
    } else {
      StopComm(-1);
    }
  }
  if (m_wake_fd >= 0) close(m_wake_fd);
}

bool CMyThread::CalledByOwnThread() const { return t_running == this; }

CMyThread* CMyThread::Current() { return t_running; }

void CMyThread::SetFunction(ThreadProc function, void* argument) {
  m_function = function;
  m_class = argument;
}

void* CMyThread::ThreadMain(void* self) {
  CMyThread* thread = static_cast<CMyThread*>(self);
  t_running = thread;
  thread->m_function(thread->m_class);
  if (t_running == nullptr) return nullptr;  // destroyed by this very thread
  std::lock_guard<std::mutex> lock(thread->m_mutex);
  thread->m_ended = true;
  thread->m_wake.notify_all();
  return nullptr;
}

bool CMyThread::WatchComm() {
  if (m_started || m_function == nullptr || m_class == nullptr) return false;
  m_ended = false;
  // Both flags are set before the thread exists: its first test must see the
  // run flag, and a procedure that destroys its own object must find it
  // started. Nothing touches the object after a successful create.
  m_corri.store(true, std::memory_order_release);
  m_started.store(true, std::memory_order_release);
  if (pthread_create(&m_hThread, nullptr, ThreadMain, this) != 0) {
    m_started.store(false, std::memory_order_release);
    m_corri.store(false, std::memory_order_release);
    return false;
  }
  return true;
}

void CMyThread::ClearRunFlag() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_corri.store(false, std::memory_order_release);
  SignalWakeDescriptor();
  m_wake.notify_all();
}

bool CMyThread::StopComm(int waitms) {
  if (!m_started) return false;
  ClearRunFlag();
  if (CalledByOwnThread()) return false;  // a thread cannot wait for itself; its owner reaps it

  {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto ended = [this] { return m_ended; };
    if (waitms < 0)
      m_wake.wait(lock, ended);
    else if (!m_wake.wait_for(lock, std::chrono::milliseconds(waitms), ended))
      return false;
  }
  // The procedure has returned; the join only waits for the thread's exit.
  pthread_join(m_hThread, nullptr);
  m_started.store(false, std::memory_order_release);
  return true;
}

bool CMyThread::SleepWhileRunning(unsigned int milliseconds) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_wake.wait_for(lock, std::chrono::milliseconds(milliseconds),
                  [this] { return m_woken || !m_corri.load(std::memory_order_acquire); });
  m_woken = false;
  return m_corri.load(std::memory_order_acquire);
}

void CMyThread::Wake() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_woken = true;
    SignalWakeDescriptor();
  }
  m_wake.notify_all();
}

int CMyThread::WakeDescriptor() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_wake_fd < 0) m_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return m_wake_fd;
}

void CMyThread::TakeWakeUps() {
  std::lock_guard<std::mutex> lock(m_mutex);
  uint64_t count = 0;
  if (m_wake_fd >= 0) (void)!read(m_wake_fd, &count, sizeof count);
  m_woken = false;
}

void CMyThread::SignalWakeDescriptor() {
  if (m_wake_fd < 0) return;
  const uint64_t one = 1;
  // A full counter already means "wake up".
  (void)!write(m_wake_fd, &one, sizeof one);
}
