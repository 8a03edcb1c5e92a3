/*
 * Exercises VX_Brevant_kernel as a registry of objects found by a name and a type text.
 * CreatePersistentOBJ returns the object already held under that pair or makes one from the type
 * text, GetPersistentOBJ only looks one up, and DeletePersistentOBJ drops one by name. A
 * CPersistentUses passed as third argument marks what one run holds, so an object deleted from
 * another thread stays usable until that run ends. RegisterPersistentType adds further type texts
 * with their own create and destroy functions.
 */
#include "bindings/persistent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/db_ram.h"
#include "base/fileini.h"
#include "bindings/vx_flag.h"

namespace {

TEST(PersistentTest, NameAndTypeFindOneObject) {
  VX_Brevant_kernel kernel;
  void* store = kernel.CreatePersistentOBJ("db1", "CDB_Ram");
  ASSERT_NE(store, nullptr);
  // A second create under the same name and type returns the first object rather than a new one.
  EXPECT_EQ(kernel.CreatePersistentOBJ("db1", "CDB_Ram"), store);
  EXPECT_EQ(kernel.GetPersistentOBJ("db1", "CDB_Ram"), store);
  EXPECT_EQ(kernel.GetPersistentOBJ("db1", "VX_Flag"), nullptr);
  EXPECT_EQ(kernel.GetPersistentOBJ("db2", "CDB_Ram"), nullptr);

  // Each pair must be refused by both create and get: type texts match with case, unknown or empty
  // texts match nothing, and a null name or type is rejected.
  const struct {
    const char* name;
    const char* type;
  } refused[] = {
      {"x", "cdb_ram"},  // case matters
      {"x", "VX_Unknown"}, {"x", ""}, {nullptr, "VX_Flag"}, {"x", nullptr},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(kernel.CreatePersistentOBJ(r.name, r.type), nullptr);
    EXPECT_EQ(kernel.GetPersistentOBJ(r.name, r.type), nullptr);
  }
  EXPECT_EQ(kernel.FindObjIndex("x"), -1);  // no record left behind
  // Deleting with a null or unknown name must leave the registry unchanged, so db1 stays the first
  // record.
  kernel.DeletePersistentOBJ(nullptr);
  kernel.DeletePersistentOBJ("nobody");
  EXPECT_EQ(kernel.FindObjIndex("db1"), 0);
}

TEST(PersistentTest, EachTypeTextMakesItsObject) {
  VX_Brevant_kernel kernel;
  auto* store = static_cast<CDB_RAM*>(kernel.CreatePersistentOBJ("s", "CDB_Ram"));
  auto* flag = static_cast<VX_Flag*>(kernel.CreatePersistentOBJ("f", "VX_Flag"));
  auto* ini = static_cast<CFileINI*>(kernel.CreatePersistentOBJ("i", "VX_FileCfg"));
  ASSERT_TRUE(store && flag && ini);
  EXPECT_EQ(store->VXInsert("k", "v", 1), 1);
  EXPECT_EQ(store->GetRealRecordCount(), 1);
  flag->SetInt(5);
  EXPECT_EQ(flag->GetInt(), 5);
  ini->WriteVar("S", "k", "v");
  EXPECT_STREQ(ini->ReadVar("S", "k"), "v");
}

TEST(PersistentTest, DeletionByNameTakesTheOldestFirst) {
  VX_Brevant_kernel kernel;
  void* flag = kernel.CreatePersistentOBJ("n", "VX_Flag");
  void* store = kernel.CreatePersistentOBJ("n", "CDB_Ram");
  // One name may hold objects of different types at once; each delete by name removes the one
  // created earlier.
  ASSERT_NE(flag, store);
  kernel.DeletePersistentOBJ("n");
  EXPECT_EQ(kernel.GetPersistentOBJ("n", "VX_Flag"), nullptr);
  EXPECT_EQ(kernel.GetPersistentOBJ("n", "CDB_Ram"), store);
  kernel.DeletePersistentOBJ("n");
  EXPECT_EQ(kernel.GetPersistentOBJ("n", "CDB_Ram"), nullptr);

  auto* fresh = static_cast<VX_Flag*>(kernel.CreatePersistentOBJ("n", "VX_Flag"));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->GetInt(), 0);  // a new object in its first state
}

TEST(PersistentTest, LaterTypesPlugIn) {
  // The lambdas capture nothing, so the counters are static to be reachable from them.
  static std::atomic<int> made{0};
  static std::atomic<int> destroyed{0};
  const PersistentType counter = {"TestCounter",
                                  [] {
                                    ++made;
                                    return static_cast<void*>(new int(7));
                                  },
                                  [](void* p) {
                                    ++destroyed;
                                    delete static_cast<int*>(p);
                                  }};
  EXPECT_TRUE(RegisterPersistentType(counter));
  EXPECT_FALSE(RegisterPersistentType(counter));  // one row per text
  const PersistentType known = {"VX_Flag", counter.create, counter.destroy};
  // A text the kernel already knows, such as VX_Flag, is refused even with new functions.
  EXPECT_FALSE(RegisterPersistentType(known));
  {
    VX_Brevant_kernel kernel;
    EXPECT_EQ(*static_cast<int*>(kernel.CreatePersistentOBJ("c", "TestCounter")), 7);
  }
  EXPECT_EQ(made, 1);
  // Both counters are 1: one create call for "c", and one destroy call when the kernel went out of
  // scope with the object still held.
  EXPECT_EQ(destroyed, 1);  // the kernel's end frees what is left
}

// A value set in one run is read by a later run on another thread.
TEST(PersistentTest, ObjectsOutliveRunsAndCrossThreads) {
  VX_Brevant_kernel kernel;
  std::thread first([&] {
    CPersistentUses run;
    // The run object ends with the thread, yet the flag stays in the kernel for the second thread
    // to read.
    static_cast<VX_Flag*>(kernel.CreatePersistentOBJ("shared", "VX_Flag", &run))->SetInt(42);
  });
  first.join();
  int seen = 0;
  std::thread second([&] {
    CPersistentUses run;
    auto* flag = static_cast<VX_Flag*>(kernel.GetPersistentOBJ("shared", "VX_Flag", &run));
    if (flag != nullptr) seen = flag->GetInt();
  });
  second.join();
  EXPECT_EQ(seen, 42);
}

// A run that holds an object keeps it alive through another thread's delete;
// the object goes when the run ends. Under the sanitizer build a use after
// free here fails the test.
TEST(PersistentTest, DeleteNeverFreesAnObjectARunStillHolds) {
  VX_Brevant_kernel kernel;
  std::atomic<bool> holding{false};
  std::atomic<bool> deleted{false};
  std::thread user([&] {
    CPersistentUses run;
    // Created with the run passed, so this thread holds the object before the main thread deletes
    // it.
    auto* store = static_cast<CDB_RAM*>(kernel.CreatePersistentOBJ("busy", "CDB_Ram", &run));
    // Asking again in the same run holds it once.
    kernel.GetPersistentOBJ("busy", "CDB_Ram", &run);
    holding = true;
    while (!deleted) std::this_thread::yield();
    for (int i = 0; i < 1000; ++i) store->VXInsert(std::to_string(i).c_str(), "v", 1);
    EXPECT_EQ(store->GetRealRecordCount(), 1000);
  });
  while (!holding) std::this_thread::yield();
  // The delete removes the name at once, so a lookup fails, yet the user thread's 1000 inserts
  // must still land in the same live object.
  kernel.DeletePersistentOBJ("busy");
  EXPECT_EQ(kernel.GetPersistentOBJ("busy", "CDB_Ram"), nullptr);
  deleted = true;
  user.join();
}

// Many runs create, use and delete the same few names at once.
TEST(PersistentTest, ConcurrentRunsCreateUseAndDelete) {
  VX_Brevant_kernel kernel;
  std::vector<std::thread> threads;
  // Six threads each make 300 runs over three names obj0 to obj2; about one iteration in five
  // deletes the name just used (for t=0 at i=0, 5, 10, ...), so creates race deletes.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&kernel, t] {
      for (int i = 0; i < 300; ++i) {
        CPersistentUses run;
        const std::string name = "obj" + std::to_string(i % 3);
        auto* flag = static_cast<VX_Flag*>(kernel.CreatePersistentOBJ(name.c_str(), "VX_Flag", &run));
        ASSERT_NE(flag, nullptr);
        flag->SetString(name.c_str());
        flag->SetInt(flag->GetInt() + 1);
        if ((i + t) % 5 == 0) kernel.DeletePersistentOBJ(name.c_str());
        // Every thread writes an object's own name into it, so the text stays the name even when
        // runs share it, and the delete must not free it under this run.
        EXPECT_EQ(std::string(flag->GetString()), name);
      }
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace
