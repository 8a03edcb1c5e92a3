#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/criticalsession.h"
#include "base/mythread.h"

namespace {

// How long a stop that must succeed may wait: far beyond any scheduling delay
// of a loaded machine, far below the minute-long sleeps a missing wake-up
// would leave the threads in.
constexpr int kEnds = 20000;

// A thread object whose body is given by the test.
class Worker : public CMyThread {
public:
  explicit Worker(std::function<void(Worker&)> body) : m_body(std::move(body)) { SetFunction(&Worker::Proc, this); }
  ~Worker() { StopComm(-1); }
  std::atomic<int> passes{0};
  std::atomic<int> runs{0};

private:
  static void* Proc(void* self) {
    Worker* w = static_cast<Worker*>(self);
    ++w->runs;
    w->m_body(*w);
    return nullptr;
  }
  std::function<void(Worker&)> m_body;
};

// The usual service loop: one pass of work, then a short pause.
void PollingLoop(Worker& w, unsigned pause_ms) {
  while (w.IhaveToRun()) {
    ++w.passes;
    w.SleepWhileRunning(pause_ms);
  }
}

// Waits for a condition that a fault could keep false forever.
bool WaitUntil(const std::function<bool()>& cond) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

void* NoOp(void*) { return nullptr; }

TEST(CMyThread, RefusesToStartWithoutProcedureOrArgumentOrTwice) {
  int arg = 0;
  CMyThread none;
  EXPECT_FALSE(none.WatchComm());
  CMyThread no_argument;
  no_argument.SetFunction(NoOp, nullptr);
  EXPECT_FALSE(no_argument.WatchComm());
  EXPECT_FALSE(no_argument.IsStart());
  CMyThread no_function;
  no_function.SetFunction(nullptr, &arg);
  EXPECT_FALSE(no_function.WatchComm());

  Worker w([](Worker& self) { PollingLoop(self, 5); });
  ASSERT_TRUE(w.WatchComm());
  EXPECT_FALSE(w.WatchComm());
  EXPECT_TRUE(w.StopComm(kEnds));
  EXPECT_EQ(w.runs, 1);
}

TEST(CMyThread, StopWithoutThreadReportsFalse) {
  CMyThread never;
  EXPECT_FALSE(never.StopComm());
  Worker w([](Worker& self) { PollingLoop(self, 1); });
  ASSERT_TRUE(w.WatchComm());
  EXPECT_TRUE(w.StopComm(kEnds));
  EXPECT_FALSE(w.StopComm());
}

TEST(CMyThread, RestartsAfterStopWithFreshRunFlag) {
  std::atomic<bool> saw_flag{false};
  Worker w([&](Worker& self) {
    saw_flag = self.IhaveToRun();
    PollingLoop(self, 2);
  });
  for (int round = 0; round < 3; ++round) {
    saw_flag = false;
    ASSERT_TRUE(w.WatchComm());
    EXPECT_TRUE(w.IsStart());
    ASSERT_TRUE(WaitUntil([&] { return saw_flag.load(); }));
    EXPECT_TRUE(w.StopComm(kEnds));
    EXPECT_EQ(w.runs, round + 1);
    EXPECT_FALSE(w.IsStart());
    EXPECT_FALSE(w.IhaveToRun());
  }
}

TEST(CMyThread, ManyThreadsStartAndStopRepeatedly) {
  constexpr int kThreads = 16;
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < kThreads; ++i)
    workers.push_back(std::make_unique<Worker>([](Worker& self) { PollingLoop(self, 10); }));
  for (int round = 0; round < 50; ++round) {
    for (auto& w : workers) ASSERT_TRUE(w->WatchComm());
    for (auto& w : workers) ASSERT_TRUE(w->StopComm(kEnds));
  }
  for (auto& w : workers) {
    EXPECT_EQ(w->runs, 50);
    EXPECT_FALSE(w->IsStart());
  }
}

TEST(CMyThread, StopWakesAThreadBlockedInALongWait) {
  // Without the wake-up the stop would have to wait out the minute.
  Worker w([](Worker& self) { PollingLoop(self, 60000); });
  ASSERT_TRUE(w.WatchComm());
  ASSERT_TRUE(WaitUntil([&] { return w.passes == 1; }));
  EXPECT_TRUE(w.StopComm(kEnds));
  EXPECT_EQ(w.passes, 1) << "no further pass after the stop";
}

TEST(CMyThread, WakeEndsOneSleepAndIsNeverLost) {
  // Minute-long pauses: only a wake-up moves the loop on in time.
  Worker w([](Worker& self) { PollingLoop(self, 60000); });
  w.Wake();  // before the thread sleeps: its first sleep ends at once
  ASSERT_TRUE(w.WatchComm());
  ASSERT_TRUE(WaitUntil([&] { return w.passes == 2; }));
  for (int pass = 3; pass <= 5; ++pass) {
    w.Wake();
    ASSERT_TRUE(WaitUntil([&] { return w.passes == pass; })) << pass;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(w.passes, 5) << "one wake-up ends one sleep";
  EXPECT_TRUE(w.StopComm(kEnds));
}

// A thread waiting in poll() with no time limit on its wake descriptor:
// each Wake ends one wait (also one made before the wait began), and a stop
// always ends it.
TEST(CMyThread, WakeDescriptorEndsAPollWithoutLimit) {
  Worker w([](Worker& self) {
    const int fd = self.WakeDescriptor();
    while (self.IhaveToRun()) {
      pollfd wake{fd, POLLIN, 0};
      if (poll(&wake, 1, -1) > 0) self.TakeWakeUps();
      ++self.passes;
    }
  });
  ASSERT_GE(w.WakeDescriptor(), 0);
  w.Wake();
  ASSERT_TRUE(w.WatchComm());
  ASSERT_TRUE(WaitUntil([&] { return w.passes == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(w.passes, 1) << "the wake-up was taken";
  w.Wake();
  ASSERT_TRUE(WaitUntil([&] { return w.passes == 2; }));
  EXPECT_TRUE(w.StopComm(kEnds));
  EXPECT_EQ(w.passes, 3);
}

TEST(CMyThread, SleepWhileRunningSleepsWhileNotStopped) {
  std::atomic<bool> still_running{false};
  Worker w([&](Worker& self) { still_running = self.SleepWhileRunning(20); });
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(w.WatchComm());
  ASSERT_TRUE(WaitUntil([&] { return still_running.load(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_TRUE(w.StopComm(kEnds));
}

TEST(CMyThread, StopWhileTheThreadWaitsForALockHeldElsewhere) {
  CCriticalSession table;
  std::atomic<bool> waiting{false};
  Worker w([&](Worker& self) {
    while (self.IhaveToRun()) {
      waiting = true;
      CSessionGuard guard(table);
      ++self.passes;
    }
  });
  table.WaitForSession();
  table.StartSession();
  ASSERT_TRUE(w.WatchComm());
  ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }));

  // The worker cannot end while it waits for the lock: the stop gives up
  // after its wait, the thread stays started and nobody steals the lock.
  EXPECT_FALSE(w.StopComm(20));
  EXPECT_TRUE(w.IsStart());
  EXPECT_FALSE(w.IhaveToRun());
  EXPECT_EQ(w.passes, 0);

  table.EndSession();
  EXPECT_TRUE(w.StopComm(kEnds));
  EXPECT_FALSE(w.IsStart());
  EXPECT_EQ(w.passes, 1) << "the pass in progress completes, no other";
  EXPECT_FALSE(table.IsSessionHeld());
}

TEST(CMyThread, StoppedThreadReleasesTheLockItHeld) {
  CCriticalSession table;
  Worker w([&](Worker& self) {
    CSessionGuard guard(table);
    PollingLoop(self, 60000);
  });
  ASSERT_TRUE(w.WatchComm());
  ASSERT_TRUE(WaitUntil([&] { return w.passes == 1; }));
  EXPECT_TRUE(table.IsSessionHeld());
  EXPECT_TRUE(w.StopComm(kEnds));
  EXPECT_FALSE(table.IsSessionHeld());
}

TEST(CMyThread, DestructorWaitsForTheThread) {
  std::atomic<bool> finished{false};
  {
    CMyThread t;
    struct Ctx {
      CMyThread* t;
      std::atomic<bool>* finished;
    } ctx{&t, &finished};
    t.SetFunction(
        [](void* p) -> void* {
          Ctx* c = static_cast<Ctx*>(p);
          while (c->t->IhaveToRun()) c->t->SleepWhileRunning(60000);
          *c->finished = true;
          return nullptr;
        },
        &ctx);
    ASSERT_TRUE(t.WatchComm());
  }
  EXPECT_TRUE(finished);
}

TEST(CMyThread, ThreadMayStopOrDestroyItsOwnObject) {
  // A self-stop clears the flag; the owner's stop then reaps the thread.
  Worker self_stopping([](Worker& self) {
    EXPECT_FALSE(self.StopComm());
    EXPECT_FALSE(self.IhaveToRun());
  });
  ASSERT_TRUE(self_stopping.WatchComm());
  EXPECT_TRUE(self_stopping.StopComm(-1));

  std::atomic<bool> done{false};
  struct Ctx {
    CMyThread* t;
    std::atomic<bool>* done;
  };
  auto* t = new CMyThread;
  auto* ctx = new Ctx{t, &done};
  t->SetFunction(
      [](void* p) -> void* {
        Ctx* c = static_cast<Ctx*>(p);
        delete c->t;
        *c->done = true;
        delete c;
        return nullptr;
      },
      ctx);
  ASSERT_TRUE(t->WatchComm());
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
}

TEST(CCriticalSession, SecondTakerBlocksUntilTheHolderReleases) {
  CCriticalSession lock;
  EXPECT_FALSE(lock.IsSessionHeld());
  lock.WaitForSession();
  lock.StartSession();
  EXPECT_TRUE(lock.IsSessionHeld());

  std::atomic<bool> taken{false};
  std::thread other([&] {
    lock.WaitForSession();
    lock.StartSession();
    taken = true;
    lock.EndSession();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(taken);
  lock.EndSession();
  other.join();
  EXPECT_TRUE(taken);
  EXPECT_FALSE(lock.IsSessionHeld());
}

// Held by this thread: another thread's take waits until this thread's
// release, which the helper makes.
void ExpectAnotherTakerWaitsForOurRelease(CCriticalSession& lock) {
  std::atomic<bool> taken{false};
  std::thread other([&] {
    CSessionGuard guard(lock);
    taken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(taken.load());
  lock.EndSession();
  other.join();
  EXPECT_TRUE(taken.load());
}

TEST(CCriticalSession, OnlyTheHolderCanRelease) {
  CCriticalSession lock;
  lock.StartSession();
  std::thread([&] { lock.EndSession(); }).join();
  EXPECT_TRUE(lock.IsSessionHeld());
  // Still ours: another taker keeps waiting until we release.
  ExpectAnotherTakerWaitsForOurRelease(lock);
  lock.EndSession();  // not held at all: nothing happens
  EXPECT_FALSE(lock.IsSessionHeld());
}

TEST(CCriticalSession, TakingItAgainNestsWithoutDeadlock) {
  CCriticalSession lock;
  lock.StartSession();
  lock.StartSession();
  EXPECT_TRUE(lock.IsSessionHeld());
  lock.EndSession();  // the inner release keeps the outer hold
  EXPECT_TRUE(lock.IsSessionHeld());
  ExpectAnotherTakerWaitsForOurRelease(lock);
  EXPECT_FALSE(lock.IsSessionHeld());
  std::thread([&] {
    CSessionGuard guard(lock);
    EXPECT_TRUE(lock.IsSessionHeld());
  }).join();
}

TEST(CCriticalSession, ReleasingTheHoldsOfThisThreadFreesEveryNestingButNoOtherHolder) {
  CCriticalSession lock;
  lock.ReleaseHoldsOfThisThread();  // none held: nothing happens
  EXPECT_FALSE(lock.IsSessionHeld());
  lock.StartSession();
  lock.StartSession();
  lock.StartSession();
  std::thread([&] { lock.ReleaseHoldsOfThisThread(); }).join();
  EXPECT_TRUE(lock.IsSessionHeld());
  lock.ReleaseHoldsOfThisThread();
  EXPECT_FALSE(lock.IsSessionHeld());
  std::thread([&] {
    CSessionGuard guard(lock);
    EXPECT_TRUE(lock.IsSessionHeld());
  }).join();
}

TEST(CCriticalSession, KeepsConcurrentUpdatesExact) {
  CCriticalSession lock;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int n = 0; n < 20000; ++n) {
        CSessionGuard guard(lock);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 20000);
}

}  // namespace
