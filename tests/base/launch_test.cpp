/*
 * Checks that workers derived from CLaunch can be started, fed and deleted through base-class
 * pointers. CountingWorker queues each connection id that Add receives under the base lock, and
 * its own thread moves the queue into a count. Deleting through CLaunch* must run the derived
 * destructor, which calls Stop before recording the destruction.
 */
#include "base/launch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// A minimal worker: takes connections through Add and counts them on its
// thread, as the servers' workers do with their own lists.
class CountingWorker : public CLaunch {
public:
  explicit CountingWorker(std::atomic<int>* destroyed) : m_destroyed(destroyed) {
    SetFunction(&CountingWorker::Proc, this);
  }
  ~CountingWorker() override {
    // Stop runs here, while the derived members that Run uses still exist.
    Stop();
    ++*m_destroyed;
  }
  void Run() override {
    while (IhaveToRun()) {
      Lock();
      m_handled += static_cast<int>(m_pending.size());
      m_pending.clear();
      UnLock();
      SleepWhileRunning(1);
    }
  }
  void Stop() override { StopComm(-1); }
  void Start() override { WatchComm(); }
  void Add(CSender*, CListenBrevant::conn* conn) override {
    Lock();
    m_pending.push_back(conn->id);
    UnLock();
  }
  int Handled() {
    Lock();
    int n = m_handled;
    UnLock();
    return n;
  }

private:
  // Thread entry: casts the pointer set by SetFunction back and runs Run.
  static void* Proc(void* self) {
    static_cast<CountingWorker*>(self)->Run();
    return nullptr;
  }
  std::atomic<int>* m_destroyed;
  std::vector<unsigned> m_pending;  // guarded by Lock()
  int m_handled = 0;
};

TEST(CLaunch, WorkersAreFedAndDeletedThroughTheBase) {
  std::atomic<int> destroyed{0};
  std::vector<CLaunch*> pool;
  for (int i = 0; i < 4; ++i) {
    pool.push_back(new CountingWorker(&destroyed));
    pool.back()->Start();
  }
  CListenBrevant::conn c;
  // With four workers, id % 4 gives each exactly ten ids; for example, worker 0 gets 4, 8, …, 40.
  for (unsigned id = 1; id <= 40; ++id) {
    c.id = id;
    // Add keeps only the id, so one conn record can be reused.
    pool[id % pool.size()]->Add(nullptr, &c);
  }
  for (CLaunch* w : pool) {
    auto* worker = static_cast<CountingWorker*>(w);
    // Polls in 1 ms sleeps for up to roughly ten seconds.
    for (int spins = 0; worker->Handled() < 10 && spins < 10000; ++spins)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(worker->Handled(), 10);
  }
  for (CLaunch* w : pool) delete w;
  EXPECT_EQ(destroyed, 4);
}

}  // namespace
