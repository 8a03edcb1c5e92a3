// Lookups and scripts holding domain configurations against threads that
// insert, delete, save and reload the domain list and sweep the embargo: no
// use of freed memory (ASan), no data race (TSan), no deadlock (watchdog).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/utility.h"
#include "engines/stores/domain_script_class.h"
#include "engines/stores/domain_uses.h"
#include "engines/stores/ip_imbargo.h"
#include "engines/stores/localdomain.h"
#include "script/call_bindings.h"
#include "tests/bindings/script_host.h"

namespace {

CLocalDomain* g_list = nullptr;
thread_local CDomainUses* t_uses = nullptr;

thread_local std::string t_name;

// The domain the thread's next script run takes.
CDomainConf* PickedDomain() { return t_uses->Hold(g_list->GetDomain(t_name.c_str())); }

// Fails the whole program when the work does not end in time: a deadlock
// would otherwise hang the test run.
class Watchdog {
public:
  explicit Watchdog(std::chrono::seconds limit)
      : m_thread([this, limit] {
          std::unique_lock<std::mutex> lock(m_mutex);
          if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
            std::fprintf(stderr, "watchdog: the threads did not finish, deadlock\n");
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_finished = true;
    }
    m_done.notify_all();
    m_thread.join();
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_finished = false;
  std::thread m_thread;
};

std::string Domain(int n) { return "d" + std::to_string(n) + ".com"; }

TEST(LocalDomainConcurrency, LookupsScriptsAndChangesTogether) {
  AddDomainScriptClasses();
  ScratchDir dir;
  std::filesystem::create_directories(dir.Path("app/db"));
  SetAppPath(dir.Path("app").c_str());
  dir.Put("app/db/local_domain_add_config.vxtemplate",
          "[ADD_VARIABLES]\nproprieta=1\nperc_user_aggre=10\n[ADD_DBRAM]\nwbip=[domain].wbip\nlover=[domain].lover\n");
  CLocalDomain list;
  ASSERT_TRUE(list.SuperLoad());
  for (int n = 0; n < 12; ++n) ASSERT_GE(list.InsertDomain(Domain(n).c_str()), 0);
  ASSERT_TRUE(list.SuperSave());
  g_list = &list;
  CIP_Imbargo embargo;

  std::atomic<bool> running{true};
  std::atomic<long> lookups{0}, runs{0}, changes{0}, succeeded{0};
  std::vector<std::thread> threads;
  {
    Watchdog watchdog(std::chrono::seconds(300));
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; running; ++i) {
          const std::string to = "u@" + Domain((i + t) % 16) + " v@" + Domain(i % 12);
          list.IsLocalDomain(Domain(i % 16).c_str());
          list.IsLocalDomainByRCPTO(("x@" + Domain(i % 16)).c_str());
          list.IsWhiteBlackList(to.c_str(), "s@spam.org");
          list.IsSpamLover(to.c_str());
          list.RecalcolateScoreByUser(1.0f, 5.0f, to.c_str());
          if (auto conf = list.GetDomain(Domain(i % 16).c_str())) conf->GetVar("proprieta");
          list.GetLocalDomainNames();
          embargo.IsIpImbargo("192.0.2.1");
          ++lookups;
        }
      });
    }
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        ScratchDir scripts;
        // A fresh host per run, as per-connection workers have: a script
        // that failed once is not run again by its interpreter.
        for (int i = 0; running; ++i) {
          CDomainUses uses;
          t_uses = &uses;
          ScriptHost host;
          host.Engine().addExternFunction("PickedDomain", new ExternFunction0<CDomainConf*>(&PickedDomain, ""));
          // The last script fails while it holds the lock (a call on an
          // empty object), as a script error would.
          const std::string failing = t == 3 ? "  CDomainConf none;\n  none.GetVar(\"x\");\n" : "";
          const std::string loaded = host.Load(scripts,
                                               "#import(class, CDomainConf)\n#import(class, CDB_Ram)\n"
                                               "int main() {\n"
                                               "  CDomainConf d = PickedDomain();\n"
                                               "  d.StartSession();\n"
                                               "  d.SetVar(\"perc_user_aggre\", d.GetVar(\"proprieta\"));\n"
                                               "  CDB_Ram t = d.GetDBRam(\"wbip\");\n"
                                               "  t.Update(\"s@spam.org\", \"0\");\n" +
                                                   failing +
                                                   "  d.EndSession();\n"
                                                   "  return 0;\n"
                                                   "}\n");
          if (loaded != "") ADD_FAILURE() << loaded;
          t_name = Domain((i * 7 + t) % 16);
          const std::string result = host.Run("main");
          if (result.empty()) ++succeeded;
          // What the host does when an event ends; the holder goes with the run.
          uses.ReleaseLocks();
          t_uses = nullptr;
          ++runs;
        }
      });
    }
    threads.emplace_back([&] {
      for (int i = 0; running; ++i) {
        const std::string name = Domain(12 + i % 4);
        // A reload in between may drop the unsaved insert.
        if (list.InsertDomain(name.c_str()) >= 0)
          if (auto conf = list.GetDomain(name.c_str())) conf->Save();
        if (i % 3 == 0) list.DeleteDomain(Domain(12 + (i + 2) % 4).c_str());
        if (i % 5 == 0) list.SuperSave();
        ++changes;
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; running; ++i) {
        list.SuperLoad();
        list.SaveDomain(Domain(i % 12).c_str());
        ++changes;
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; running; ++i) {
        embargo.AddIP_Imbargo(("192.0.2." + std::to_string(i % 200)).c_str(), 0);
        embargo.SuperSanitary();
        ++changes;
      }
    });
    // Long enough for every kind of thread to interleave many times, even on
    // a slow sanitizer build.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && (lookups < 400 || runs < 400 || changes < 200))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    running = false;
    for (auto& thread : threads) thread.join();
  }
  EXPECT_GT(lookups, 0);
  EXPECT_GT(runs, 0);
  EXPECT_GT(succeeded, 0);
  EXPECT_LT(succeeded, runs);  // the failing script failed
  std::printf("lookups %ld, script runs %ld (%ld whole), changes %ld\n", lookups.load(), runs.load(), succeeded.load(),
              changes.load());
  EXPECT_GT(changes, 0);
  // Every domain lock is free again and the list is whole.
  for (int n = 0; n < 12; ++n) {
    auto conf = list.GetDomain(Domain(n).c_str());
    ASSERT_NE(conf, nullptr) << n;
    EXPECT_FALSE(conf->IsSessionHeld()) << n;
    EXPECT_EQ(list.IsLocalDomain(Domain(n).c_str()), 1);
  }
  g_list = nullptr;
}

// Lookups running while one writer inserts and deletes a domain and edits
// another domain's "wbip" table answer either from the state before a change
// or from the state after it, never from a half-made one: the steady domain
// stays local throughout, the toggled one is local (with its "proprieta")
// or absent, and the listed sender's value is one of the values written,
// although fillers come and go and every save renumbers the table.
TEST(LocalDomainConcurrency, ReadersSeeTheOldOrTheNewState) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.Path("app/db"));
  SetAppPath(dir.Path("app").c_str());
  dir.Put("app/db/local_domain_add_config.vxtemplate",
          "[ADD_VARIABLES]\nproprieta=3\n[ADD_DBRAM]\nwbip=[domain].wbip\n");
  CLocalDomain list;
  ASSERT_TRUE(list.SuperLoad());
  ASSERT_GE(list.InsertDomain("steady.com"), 0);
  ASSERT_TRUE(list.SuperSave());
  CDB_RAM* wbip = list.GetDomain("steady.com")->GetDBRAM("wbip");
  ASSERT_NE(wbip, nullptr);
  for (int n = 0; n < 50; ++n) wbip->VXInsert(("filler" + std::to_string(n) + "@x.org").c_str(), "0", 0);
  ASSERT_EQ(wbip->VXInsert("s@listed.org", "1", 0), 1);

  std::atomic<bool> running{true};
  std::atomic<long> lookups{0}, changes{0}, wrong{0};
  std::vector<std::thread> threads;
  {
    Watchdog watchdog(std::chrono::seconds(300));
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&] {
        while (running) {
          const int steady = list.IsLocalDomainByRCPTO("u@steady.com");
          const int toggled = list.IsLocalDomain("toggled.com");
          const int listed = list.IsWhiteBlackList("u@toggled.com u@steady.com", "s@listed.org");
          const int by_pattern = list.IsWhiteBlackList("u@steady.com", "someone@mail.listed.org.example");
          const int unlisted = list.IsWhiteBlackList("u@steady.com", "nobody@else.net");
          bool names_have_steady = false;
          Vector<String> names = list.GetLocalDomainNames();
          for (int i = 0; i < names.size(); ++i) names_have_steady |= names[i] == "steady.com";
          if (steady != 3 || (toggled != 3 && toggled != -1) || (listed != 1 && listed != 2) ||
              (by_pattern != -1 && by_pattern != 4) || unlisted != -1 || !names_have_steady) {
            std::fprintf(stderr, "steady %d toggled %d listed %d pattern %d unlisted %d names %d\n", steady, toggled,
                         listed, by_pattern, unlisted, names_have_steady ? 1 : 0);
            ++wrong;
          }
          ++lookups;
        }
      });
    }
    threads.emplace_back([&] {
      for (int i = 0; running; ++i) {
        if (i % 2 == 0)
          list.InsertDomain("toggled.com");
        else
          list.DeleteDomain("toggled.com");
        wbip->VXUpdate("s@listed.org", i % 2 == 0 ? "2" : "1", 0);
        const std::string filler = "filler" + std::to_string(i % 50) + "@x.org";
        wbip->Delete(filler.c_str());
        // A pattern key that matches only the pattern probe's sender.
        if (i % 3 == 0) wbip->VXInsert("listed\\.org\\.example$", "4", 0);
        if (i % 3 == 1) wbip->Delete("listed\\.org\\.example$");
        wbip->Save();  // frees the marked records and renumbers the rest
        wbip->VXInsert(filler.c_str(), "0", 0);
        if (i % 4 == 0) list.SuperSave();
        ++changes;
      }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && (lookups < 2000 || changes < 300))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    running = false;
    for (auto& thread : threads) thread.join();
  }
  std::printf("lookups %ld, changes %ld\n", lookups.load(), changes.load());
  EXPECT_GT(lookups, 0);
  EXPECT_GT(changes, 0);
  EXPECT_EQ(wrong, 0);
}

// A lookup that found the domain just before a delete and reads its
// "proprieta" just after the delete emptied the configuration: the domain is
// absent (-1), not local with a property of 0. The held domain lock keeps the
// lookup between its two steps while the delete runs.
TEST(LocalDomainConcurrency, LookupAcrossADeleteSeesTheDomainGone) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.Path("app/db"));
  SetAppPath(dir.Path("app").c_str());
  dir.Put("app/db/local_domain_add_config.vxtemplate", "[ADD_VARIABLES]\nproprieta=3\n");
  CLocalDomain list;
  ASSERT_TRUE(list.SuperLoad());
  ASSERT_GE(list.InsertDomain("gone.com"), 0);
  ASSERT_TRUE(list.SuperSave());
  const CLocalDomain::DomainRef conf = list.GetDomain("gone.com");
  ASSERT_NE(conf, nullptr);

  std::atomic<int> seen{-2};
  std::thread reader;
  {
    CSessionWriteGuard domain_lock(*conf);
    reader = std::thread([&] { seen = list.IsLocalDomain("gone.com"); });
    // Time for the reader to find the domain and wait for its lock. A reader
    // slower than that finds the domain gone, which is also right.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(list.DeleteDomain("gone.com"), 1);
  }
  reader.join();
  EXPECT_EQ(seen, -1);
}

}  // namespace
