#include "base/shared_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Far beyond any scheduling delay of a loaded machine: reaching it means the
// threads wait for each other forever.
constexpr auto kForever = 20s;
// A window in which a thread that could go on would have done so.
constexpr auto kChance = 200ms;

bool WaitFor(const std::atomic<bool>& flag) {
  const auto end = std::chrono::steady_clock::now() + kForever;
  while (!flag && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  return flag;
}

TEST(CSharedSession, ReadersHoldItTogether) {
  for (int slots : {1, 4}) {
    CSharedSession lock(slots);
    std::atomic<bool> first_in{false}, second_in{false};
    std::thread first([&] {
      CSessionReadGuard read(lock);
      first_in = true;
      // Leaves only once the second reader got in beside it.
      EXPECT_TRUE(WaitFor(second_in)) << slots;
    });
    ASSERT_TRUE(WaitFor(first_in));
    std::thread second([&] {
      CSessionReadGuard read(lock);
      second_in = true;
    });
    second.join();
    first.join();
  }
}

// A writer is alone: no reader is inside while it holds the lock. And a
// stream of overlapping readers, which always leaves some reader inside,
// does not keep it out: a waiting writer holds new readers back.
TEST(CSharedSession, WriterIsAloneAndNotStarvedByReaders) {
  for (int slots : {1, 4}) {
    CSharedSession lock(slots);
    std::atomic<bool> stop{false}, writing{false};
    std::atomic<int> inside{0};
    std::atomic<long> reads{0}, beside_writer{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
      readers.emplace_back([&] {
        while (!stop) {
          CSessionReadGuard read(lock);
          ++inside;
          beside_writer += writing ? 1 : 0;
          std::this_thread::sleep_for(1ms);
          --inside;
          ++reads;
        }
      });
    }
    const auto end = std::chrono::steady_clock::now() + kForever;
    while (reads < 100 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    std::atomic<int> writes{0}, crowded{0};
    std::thread writer([&] {
      for (int w = 0; w < 20; ++w) {
        CSessionWriteGuard write(lock);
        writing = true;
        crowded += inside != 0 ? 1 : 0;
        std::this_thread::sleep_for(1ms);
        writing = false;
        ++writes;
      }
    });
    while (writes < 20 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    const bool writer_done = writes == 20;
    stop = true;
    if (!writer_done) {
      std::fprintf(stderr, "the writer never got past the readers (slots %d)\n", slots);
      std::abort();
    }
    writer.join();
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(crowded, 0) << slots;
    EXPECT_EQ(beside_writer, 0) << slots;
  }
}

// A thread reading a lock again, or reading the lock it writes, goes on at
// once, even while a writer waits (queuing behind it would wait forever).
TEST(CSharedSession, NestedTakesByOneThreadNeverWait) {
  CSharedSession lock(4);
  std::atomic<bool> outer_in{false}, inner_in{false}, writer_done{false};
  std::thread reader([&] {
    CSessionReadGuard outer(lock);
    outer_in = true;
    std::this_thread::sleep_for(kChance);  // the writer is waiting now
    {
      CSessionReadGuard inner(lock);
      EXPECT_FALSE(writer_done);
      inner_in = true;
    }
  });
  ASSERT_TRUE(WaitFor(outer_in));
  std::thread writer([&] {
    CSessionWriteGuard write(lock);
    writer_done = true;
  });
  if (!WaitFor(inner_in)) {
    std::fprintf(stderr, "a nested read waits behind the writer: deadlock\n");
    std::abort();
  }
  reader.join();
  writer.join();

  CSessionWriteGuard write(lock);
  EXPECT_FALSE(lock.StartReading());  // passes through, nothing to release
  lock.EndReading(false);
  {
    CSessionReadGuard read(lock);
    CSessionWriteGuard again(lock);
  }
  EXPECT_TRUE(lock.IsSessionHeld());
}

// The write side keeps the rules of the plain lock: nesting, release only by
// the holder, and the cleanup of a holder that never released.
TEST(CSharedSession, WriteSideNestsAndOnlyItsHolderReleases) {
  CSharedSession lock(4);
  lock.StartSession();
  lock.StartSession();
  lock.EndSession();
  EXPECT_TRUE(lock.IsSessionHeld());
  std::thread([&] {
    lock.EndSession();  // not the holder: ignored
    lock.ReleaseHoldsOfThisThread();
  }).join();
  EXPECT_TRUE(lock.IsSessionHeld());
  lock.ReleaseHoldsOfThisThread();
  EXPECT_FALSE(lock.IsSessionHeld());
  std::atomic<bool> taken{false};
  std::thread([&] {
    CSessionWriteGuard write(lock);
    taken = true;
  }).join();
  EXPECT_TRUE(taken);
}

}  // namespace
