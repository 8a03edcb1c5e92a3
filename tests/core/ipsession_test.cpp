#include "core/ipsession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(IP_Session, LimitIsExceededOnlyAboveTheMaximum) {
  CIP_Session table;
  table.SetMaxSessionFromIP(3);
  for (int i = 0; i < 3; ++i) table.AddSession("10.0.0.1");
  table.AddSession("10.0.0.10");  // texts compare exactly, not as prefixes
  EXPECT_EQ(table.GetSessionIP("10.0.0.1"), 3);
  EXPECT_FALSE(table.IsIpInMaxSession("10.0.0.1"));
  table.AddSession("10.0.0.1");
  EXPECT_TRUE(table.IsIpInMaxSession("10.0.0.1"));
  EXPECT_FALSE(table.IsIpInMaxSession("10.0.0.10"));
  EXPECT_EQ(table.GetNumberOfSession(), 5);

  table.SetMaxSessionFromIP(0);
  EXPECT_TRUE(table.IsIpInMaxSession("10.0.0.10"));
  EXPECT_FALSE(table.IsIpInMaxSession("192.0.2.1"));
}

TEST(IP_Session, RemoveTakesOneEntryAndMaxStatKeepsThePeak) {
  CIP_Session table;
  EXPECT_FALSE(table.RemoveSession("10.0.0.1"));
  table.AddSession("10.0.0.1");
  table.AddSession("10.0.0.1");
  table.AddSession("10.0.0.2");
  EXPECT_FALSE(table.RemoveSession("10.0.0.3"));
  EXPECT_EQ(table.GetNumberOfSession(), 3);
  EXPECT_TRUE(table.RemoveSession("10.0.0.1"));
  EXPECT_EQ(table.GetSessionIP("10.0.0.1"), 1);
  EXPECT_TRUE(table.RemoveSession("10.0.0.2"));
  EXPECT_EQ(table.GetNumberOfSession(), 1);
  EXPECT_EQ(table.GetMaxStat(), 3);
  table.AddSession(nullptr);  // a missing address is the empty text
  EXPECT_EQ(table.GetSessionIP(""), 1);
}

TEST(IP_Session, ASessionRemovesExactlyWhatItRegistered) {
  CIP_Session table;
  table.AddSession("10.0.0.1");  // registered by a session not tracked here
  {
    CIP_SessionRegistrations first(&table);
    CIP_SessionRegistrations second(&table);
    CIP_SessionRegistrations silent(&table);  // a script that never registers
    first.Register("10.0.0.1");
    first.Register("10.0.0.1");
    second.Register("10.0.0.1");
    second.Register("10.0.0.2");
    EXPECT_EQ(table.GetSessionIP("10.0.0.1"), 4);

    silent.RemoveAll();
    EXPECT_EQ(table.GetNumberOfSession(), 5);
    first.RemoveAll();
    EXPECT_EQ(table.GetSessionIP("10.0.0.1"), 2);
    first.RemoveAll();  // a second end removes nothing more
    EXPECT_EQ(table.GetSessionIP("10.0.0.1"), 2);
    EXPECT_EQ(first.GetCount(), 0);
  }  // second ends with its object
  EXPECT_EQ(table.GetSessionIP("10.0.0.1"), 1);
  EXPECT_EQ(table.GetSessionIP("10.0.0.2"), 0);

  CIP_SessionRegistrations unbound;
  unbound.Register("10.0.0.1");  // no table: nothing happens
  EXPECT_EQ(unbound.GetCount(), 0);
}

// Sessions from a few addresses open and close on several threads while the
// core asks for counts: every session's entry is removed, the counts a thread
// sees never exceed what could be open, and the limit holds.
TEST(IP_Session, ConcurrentSessionsKeepCountsExact) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 400;
  const char* const addresses[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
  // A thread holds at most two entries at once (the second registration on
  // every seventh round), all of them possibly on one address.
  constexpr int kMostHeld = 2 * kThreads;
  CIP_Session table;
  table.SetMaxSessionFromIP(kMostHeld);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const char* ip = addresses[(t + r) % 3];
        CIP_SessionRegistrations session(&table);
        session.Register(ip);
        const int held = table.GetSessionIP(ip);
        if (held < 1 || held > kMostHeld) ++wrong;
        if (table.IsIpInMaxSession(ip)) ++wrong;
        if (r % 7 == 0) session.Register(ip);
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    if (table.GetNumberOfSession() > kMostHeld) ++wrong;
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(table.GetNumberOfSession(), 0);
  EXPECT_GE(table.GetMaxStat(), 1);
  EXPECT_LE(table.GetMaxStat(), kMostHeld);
}

}  // namespace

// Many sessions of one address registering at once: the check and the count
// are one step, so exactly the limit gets in; the exempt ones always do.
TEST(IP_Session, ABurstRegistersExactlyUpToTheLimit) {
  CIP_Session table;
  table.SetMaxSessionFromIP(3);
  std::atomic<int> admitted{0}, tried{0};
  std::vector<std::thread> sessions;
  for (int i = 0; i < 30; ++i) {
    sessions.emplace_back([&table, &admitted, &tried] {
      CIP_SessionRegistrations registrations(&table);
      if (registrations.Register("192.0.2.1", true)) ++admitted;
      // Held until every session of the burst has tried.
      ++tried;
      while (tried.load() < 30) std::this_thread::yield();
      registrations.RemoveAll();
    });
  }
  for (std::thread& session : sessions) session.join();
  EXPECT_EQ(admitted.load(), 3);
  EXPECT_EQ(table.GetSessionIP("192.0.2.1"), 0);
  EXPECT_EQ(table.GetMaxStat(), 3);

  CIP_SessionRegistrations exempt(&table);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(exempt.Register("192.0.2.2", false));
  CIP_SessionRegistrations limited(&table);
  EXPECT_FALSE(limited.Register("192.0.2.2", true));
  EXPECT_EQ(limited.GetCount(), 0);
}
