/*
 * Tests for CLogSimple, an in-memory buffer of log items. LogS stores each field as given,
 * LogFormat builds one level-4 item from a printf-style format, and Merge moves every item of
 * another buffer to the end of this one and stamps a positive id onto each moved item. Items takes
 * a snapshot of a buffer under its CSessionGuard as comparable tuples, so each expectation
 * compares whole items in order. The last test runs producers and a merging consumer at the same
 * time and checks that no item is lost, duplicated or reordered within a producer.
 */
#include "base/logsimple.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using Item = CLogSimple::LogSimple_item;

// A String with no data maps to the empty string, so a null text passed to LogS compares equal to
// "".
std::string Text(const String& s) { return s.GetData() ? s.GetData() : ""; }

// level, message, file, function, type, connection id
using Fields = std::tuple<int, std::string, std::string, std::string, std::string, int>;

// The tuple follows the field order listed above, so a failed EXPECT_EQ prints every field of
// every item.
Fields FieldsOf(const Item& item) {
  return {item.loglevel,       Text(item.message), Text(item.filename),
          Text(item.funcname), Text(item.type),    item.id_connection};
}

std::vector<Fields> Items(CLogSimple& log) {
  // Holding the guard while reading keeps a concurrent LogS or Merge from changing m_logs between
  // GetCount and GetAt.
  CSessionGuard guard(log);
  std::vector<Fields> out;
  for (int i = 0; i < log.m_logs.GetCount(); ++i) out.push_back(FieldsOf(log.m_logs.GetAt(i)));
  return out;
}

TEST(LogSimple, LogSKeepsAllFieldsAndNullTextsAreEmpty) {
  CLogSimple log;
  log.LogS(1, "refused", "core.cpp", "Run", "FIREWALL", 12);
  log.LogS(3, nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(Items(log),
            (std::vector<Fields>{{1, "refused", "core.cpp", "Run", "FIREWALL", 12}, {3, "", "", "", "", 0}}));
}

TEST(LogSimple, LogFormatMakesOneDebugItemCutAt4095) {
  const std::string long_text(5000, 'x');
  struct Case {
    size_t length;
    size_t kept;
  } cases[] = {{0, 0}, {4094, 4094}, {4095, 4095}, {4096, 4095}, {5000, 4095}};
  for (const Case& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length));
    CLogSimple log;
    // The text is passed as an argument to "%s", not as the format, so its characters are never
    // read as directives.
    log.LogFormat("%s", long_text.substr(0, c.length).c_str());
    ASSERT_EQ(log.m_logs.GetCount(), 1);
    EXPECT_EQ(Items(log)[0], Fields(4, long_text.substr(0, c.kept), "", "", "", 0));
  }

  CLogSimple log;
  log.LogFormat("%s \"%s\" %d", "variable", "x", 7);
  const char* no_format = nullptr;
  // A null format still yields one empty level-4 item rather than none.
  log.LogFormat(no_format);
  EXPECT_EQ(Items(log), (std::vector<Fields>{{4, "variable \"x\" 7", "", "", "", 0}, {4, "", "", "", "", 0}}));
}

TEST(LogSimple, MergeMovesInOrderAndStampsPositiveIds) {
  struct Case {
    int id;
    std::vector<int> stamped;  // connection ids of the moved items afterwards
  } cases[] = {{0, {0, 5, 9}}, {-3, {0, 5, 9}}, {17, {17, 17, 17}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("id " + std::to_string(c.id));
    CLogSimple target, source;
    target.LogS(1, "old", "", "", "SYS", 2);
    source.LogS(2, "a", "", "", "SYS", 0);
    source.LogS(3, "b", "", "", "SYS", 5);
    source.LogS(4, "c", "f", "g", "DEBUG", 9);
    // The moved items land after "old", and the target's own item keeps its id 2.
    target.Merge(&source, c.id);
    EXPECT_EQ(source.m_logs.GetCount(), 0);
    EXPECT_EQ(Items(target), (std::vector<Fields>{{1, "old", "", "", "SYS", 2},
                                                  {2, "a", "", "", "SYS", c.stamped[0]},
                                                  {3, "b", "", "", "SYS", c.stamped[1]},
                                                  {4, "c", "f", "g", "DEBUG", c.stamped[2]}}));
    // The drained source keeps working.
    source.LogS(1, "again", "", "", "SYS", 0);
    EXPECT_EQ(Items(source), (std::vector<Fields>{{1, "again", "", "", "SYS", 0}}));
  }
}

TEST(LogSimple, MergeOfNothingChangesNothing) {
  CLogSimple target, empty;
  target.LogS(1, "kept", "", "", "SYS", 0);
  const auto before = Items(target);
  // An empty source, a null source and the target itself as source must all leave the target
  // unchanged.
  target.Merge(&empty, 17);
  target.Merge(nullptr, 17);
  target.Merge(&target, 17);  // would deadlock on the non-recursive lock
  EXPECT_EQ(Items(target), before);
  EXPECT_EQ(empty.m_logs.GetCount(), 0);
}

// Producers log into their own buffers (as workers do) and into one shared
// buffer at the same time, while a consumer keeps merging the worker buffers
// upward, stamping each with its worker's id. Every item must arrive exactly
// once, each producer's items in the order they were logged.
TEST(LogSimple, ConcurrentProducersAndMerges) {
  constexpr int kProducers = 6;
  constexpr int kItems = 1000;
  CLogSimple shared, service;
  std::vector<CLogSimple> workers(kProducers);
  std::atomic<int> running{kProducers};

  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    // Odd i go through LogS at level 2 and even i through LogFormat at level 4. Both carry "p:i",
    // so the check can recover the producer and its sequence number from the message alone.
    threads.emplace_back([&, p] {
      for (int i = 0; i < kItems; ++i) {
        const std::string text = std::to_string(p) + ":" + std::to_string(i);
        if (i % 2)
          workers[p].LogS(2, text.c_str(), "", "", "SMTP", 0);
        else
          workers[p].LogFormat("%s", text.c_str());
        // The shared buffer takes every producer's items at once, with id p, and Merge never
        // touches it.
        shared.LogS(1, text.c_str(), "", "", "SYS", p);
      }
      --running;
    });
  }
  auto merge_all = [&] {
    for (int p = 0; p < kProducers; ++p) service.Merge(&workers[p], p + 1);
  };
  while (running > 0) merge_all();
  for (auto& t : threads) t.join();
  merge_all();

  // Each buffer, read per producer, must hold that producer's 0..kItems-1.
  auto check = [&](const std::vector<Fields>& items, bool stamped) {
    ASSERT_EQ(items.size(), static_cast<size_t>(kProducers * kItems));
    std::vector<int> next(kProducers, 0);
    for (const Fields& f : items) {
      const std::string& text = std::get<1>(f);
      // The producer and its index are parsed back from the "p:i" message.
      const int p = std::stoi(text.substr(0, text.find(':')));
      const int i = std::stoi(text.substr(text.find(':') + 1));
      // next[p] is the index that producer p's next item must carry, so any gap, repeat or swap
      // fails here.
      ASSERT_EQ(i, next[p]) << "producer " << p << " out of order or duplicated";
      ++next[p];
      if (stamped) {
        // Merge was called with p + 1, never 0, so it must have overwritten the 0 that each worker
        // item was logged with.
        ASSERT_EQ(std::get<5>(f), p + 1);
      }
    }
  };
  // The shared items carry p, which is 0 for the first producer, so their ids are not checked
  // against p + 1.
  check(Items(shared), false);
  check(Items(service), true);
  // Every worker buffer must end up empty once it has been merged after the last item.
  for (auto& w : workers) EXPECT_EQ(w.m_logs.GetCount(), 0);
}

}  // namespace
