// Shared by the fuzz targets that run scripts.
#pragma once

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "script/interpreter.h"

// An instruction budget spent through the engine's hook: the run ends once
// it is used up.
struct Budget {
  Interpreter* engine;
  int left;
};

inline void spend(void* param) {
  auto* budget = static_cast<Budget*>(param);
  if (--budget->left <= 0) budget->engine->exit();
}

// Ends a run that the budget cannot see: the hook is called only when the
// next word index has bit 3 clear, so a loop whose every instruction lies
// on other words never spends. A stop request is seen at every jump and
// call.
//
// The limit is processor time of the thread that made the watchdog (the one
// that loads and runs), not time on the clock: on a loaded machine a run
// may wait long for a processor, and a stop that came before it had even
// started would fail a sound script's load.
class Watchdog {
public:
  explicit Watchdog(Interpreter* engine) : engine_(engine), started_(RunnerTime()), thread_([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    woken_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

private:
  static constexpr std::chrono::milliseconds kLimit{50};
  static constexpr std::chrono::milliseconds kLook{5};

  static clockid_t CurrentThreadClock() {
    clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
    pthread_getcpuclockid(pthread_self(), &clock);
    return clock;
  }

  // Processor time the runner has used; read from the watching thread too.
  std::chrono::nanoseconds RunnerTime() const {
    timespec now{};
    clock_gettime(runner_clock_, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  }

  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!woken_.wait_for(lock, kLook, [this] { return finished_; })) {
      if (RunnerTime() - started_ >= kLimit) {
        engine_->requestStop();
        return;
      }
    }
  }

  Interpreter* engine_;
  const clockid_t runner_clock_ = CurrentThreadClock();
  std::mutex mutex_;
  std::condition_variable woken_;
  bool finished_ = false;
  const std::chrono::nanoseconds started_;
  std::thread thread_;  // last, so that it starts after what it uses
};
