// Shared by the fuzz targets that run scripts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "interpreter.h"

// Ends a run that the budget cannot see: the hook is called only when the
// next word index has bit 3 clear, so a loop whose every instruction lies
// on other words never spends. A stop request is seen at every jump and
// call.
class Watchdog {
 public:
  explicit Watchdog(Interpreter* engine)
      : thread_([this, engine] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!woken_.wait_for(lock, std::chrono::milliseconds(50), [this] { return finished_; }))
            engine->requestStop();
        }) {}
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
  std::mutex mutex_;
  std::condition_variable woken_;
  bool finished_ = false;
  std::thread thread_;  // last, so that it starts after what it uses
};
