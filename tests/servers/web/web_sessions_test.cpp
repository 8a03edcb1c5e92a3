/*
 * Exercises CWebSessions through a clock the test sets by hand. The tests cover starting, writing
 * and reading sessions, expiry at a moment, upkeep that removes expired sessions, generated names,
 * the cap on the number of sessions, and many threads working on the store while upkeep runs.
 */
#include "servers/web/web_sessions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The time is atomic because the last test reads it from several threads. Fn captures this, so the
// Clock must outlive the store built from it.
struct Clock {
  std::atomic<long> now{1000};
  std::function<long()> Fn() {
    return [this] { return now.load(); };
  }
};

// The result starts as "<unset>", so an unchanged value shows that the session or the variable was
// not found.
std::string Var(CWebSessions& store, const char* session, const char* name) {
  String res("<unset>");
  store.GetSessionVar(res, session, name);
  return res.GetData();
}

TEST(WebSessions, LifeOfASession) {
  Clock clock;
  CWebSessions store(clock.Fn());
  store.StartSession("s", 1010);
  store.WriteSessionVar("s", "user", "bob");
  EXPECT_EQ(Var(store, "s", "user"), "bob");
  EXPECT_EQ(Var(store, "s", "other"), "<unset>");
  // Writing to a session that was never started does not create it.
  store.WriteSessionVar("never", "user", "x");
  EXPECT_EQ(Var(store, "never", "user"), "<unset>");
  EXPECT_EQ(store.Count(), 1);
  store.StartSession("s", 1010);  // a restart drops the variables
  EXPECT_EQ(Var(store, "s", "user"), "<unset>");
  store.WriteSessionVar("s", "user", "bob");
  clock.now = 1010;
  // A session stays readable while now equals its expiry and is expired once now is past it.
  EXPECT_EQ(Var(store, "s", "user"), "bob");  // expired only after its moment
  clock.now = 1011;
  EXPECT_EQ(Var(store, "s", "user"), "<unset>");
  // The write to the expired session is ignored. Moving the clock back to 1000 shows that the
  // session and "bob" are still stored.
  store.WriteSessionVar("s", "user", "eve");
  clock.now = 1000;
  EXPECT_EQ(Var(store, "s", "user"), "bob");
  store.DeleteSession("s");
  EXPECT_EQ(store.Count(), 0);
  // A null name is ignored both when starting and when deleting.
  store.StartSession(nullptr, 5);
  store.DeleteSession(nullptr);
  EXPECT_EQ(store.Count(), 0);
}

TEST(WebSessions, UpkeepRemovesEveryExpiredSession) {
  Clock clock;
  CWebSessions store(clock.Fn());
  store.StartSession("a", 0);
  store.StartSession("b", 999);
  store.StartSession("c", 1000);
  store.StartSession("d", 5000);
  // At now 1000, "a" and "b" are removed while "c" (1000) and "d" remain. At 1001, "c" goes as
  // well.
  store.SessionMaintenance();
  EXPECT_EQ(store.Count(), 2);
  clock.now = 1001;
  store.SessionMaintenance();
  EXPECT_EQ(store.Count(), 1);
}

TEST(WebSessions, NewNamesAreDistinctAndTheStoreIsCapped) {
  Clock clock;
  CWebSessions store(clock.Fn());
  std::set<std::string> names;
  for (int i = 0; i < CWebSessions::kMaxSessions; ++i) {
    const String name = store.NewSession(2000 + i);
    ASSERT_EQ(name.GetLength(), 32);
    names.insert(name.GetData());
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(CWebSessions::kMaxSessions));
  EXPECT_EQ(store.Count(), CWebSessions::kMaxSessions);
  // Full: the one that expires soonest makes room.
  store.StartSession("late", 99999);
  EXPECT_EQ(store.Count(), CWebSessions::kMaxSessions);
  store.WriteSessionVar("late", "v", "1");
  EXPECT_EQ(Var(store, "late", "v"), "1");
  // Expired ones go first, all of them.
  clock.now = 2009;  // 2001 to 2008 expired (2000 went for "late")
  store.StartSession("later", 99999);
  EXPECT_EQ(store.Count(), CWebSessions::kMaxSessions - 8 + 1);
  EXPECT_EQ(Var(store, "late", "v"), "1");
}

TEST(WebSessions, WorkersAndUpkeepAtOnce) {
  Clock clock;
  CWebSessions store(clock.Fn());
  store.StartSession("shared", 1000000);
  std::atomic<bool> go{true};
  std::vector<std::thread> workers;
  for (int w = 0; w < 5; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 2000; ++i) {
        const std::string value = std::to_string(w * 10000 + i);
        store.WriteSessionVar("shared", "v", value.c_str());
        String got;
        store.GetSessionVar(got, "shared", "v");
        EXPECT_FALSE(got.IsEmpty());
        const std::string own = "own" + std::to_string(w);
        // Own sessions alternate between already expired and long-lived, which gives the upkeep
        // thread removals that run alongside the writes.
        store.StartSession(own.c_str(), i % 2 == 0 ? 0 : 2000000);
      }
    });
  }
  std::thread upkeep([&] {
    while (go) store.SessionMaintenance();
  });
  for (auto& t : workers) t.join();
  go = false;
  upkeep.join();
  EXPECT_NE(Var(store, "shared", "v"), "<unset>");
}

}  // namespace
