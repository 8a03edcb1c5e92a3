// Persistent objects as the hosts give them to scripts: one engine creates
// a named object, engines on other threads use it, and a deletion while a
// run still holds the object never frees it under that run.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "bindings/creeq.h"
#include "bindings/persistent.h"
#include "bindings/shared_names.h"
#include "bindings/vx_flag.h"
#include "tests/bindings/script_host.h"

namespace {

// What a host does around one script run: the registry and the holder of
// the run that is going on on this thread.
VX_Brevant_kernel* g_kernel = nullptr;
thread_local CPersistentUses* t_run = nullptr;

VX_Flag* SharedFlag(const char* name) {
  return static_cast<VX_Flag*>(g_kernel->CreatePersistentOBJ(name, "VX_Flag", t_run));
}
void DropShared(const char* name) { g_kernel->DeletePersistentOBJ(name); }

class PersistentScripts : public testing::Test {
protected:
  PersistentScripts() { g_kernel = &kernel; }
  ~PersistentScripts() override { g_kernel = nullptr; }

  // Loads the script in a fresh host with the two host functions and runs
  // main, holding what the run takes until it ends.
  std::string RunScript(const std::string& body) {
    ScriptHost host;
    host.Engine().addExternFunction("SharedFlag", new ExternFunction1<VX_Flag*, const char*>(&SharedFlag, ""));
    host.Engine().addExternFunction("DropShared", new ExternFunction1<void, const char*>(&DropShared, ""));
    const std::string failed = host.Load(dir, "#import(class, VX_Flag)\nint main() {\n" + body + "\nreturn 0;\n}\n");
    if (!failed.empty()) return failed;
    CPersistentUses run;
    t_run = &run;
    std::string output = host.Run("main");
    t_run = nullptr;
    return output;
  }

  std::string RunOnThread(const std::string& body) {
    std::string output;
    std::thread worker([&] { output = RunScript(body); });
    worker.join();
    return output;
  }

  ScratchDir dir;
  VX_Brevant_kernel kernel;
};

TEST_F(PersistentScripts, ValuesOutliveTheRunAndCrossThreads) {
  EXPECT_EQ(RunOnThread("VX_Flag f; f = SharedFlag(\"state\"); f.SetInt(42); f.SetString(\"kept\");"), "");
  EXPECT_EQ(RunOnThread("VX_Flag f; f = SharedFlag(\"state\"); OutI(f.GetInt()); Out(f.GetString());"), "42|kept");
  EXPECT_EQ(RunOnThread("DropShared(\"state\"); VX_Flag f; f = SharedFlag(\"state\"); OutI(f.GetInt());"), "0");
}

TEST_F(PersistentScripts, DeletionWaitsForTheRunsThatHoldTheObject) {
  std::atomic<bool> holding{false};
  std::atomic<bool> dropped{false};
  std::string output;
  static std::atomic<bool>* s_holding;
  static std::atomic<bool>* s_dropped;
  s_holding = &holding;
  s_dropped = &dropped;
  // The holding run pauses inside a native call until the other run deleted
  // the object, then keeps using it.
  std::thread user([&] {
    ScriptHost host;
    host.Engine().addExternFunction("SharedFlag", new ExternFunction1<VX_Flag*, const char*>(&SharedFlag, ""));
    host.Engine().addExternFunction("Pause", new ExternFunction0<int>(
                                                 +[] {
                                                   *s_holding = true;
                                                   while (!*s_dropped) std::this_thread::yield();
                                                   return 0;
                                                 },
                                                 ""));
    ASSERT_EQ(host.Load(dir,
                        "#import(class, VX_Flag)\nint main() { VX_Flag f; f = SharedFlag(\"busy\");"
                        " f.SetString(\"before\"); Pause(); f.SetString(\"after the delete\");"
                        " Out(f.GetString()); return 0; }\n"),
              "");
    CPersistentUses run;
    t_run = &run;
    output = host.Run("main");
    t_run = nullptr;
  });
  while (!holding) std::this_thread::yield();
  EXPECT_EQ(RunOnThread("DropShared(\"busy\");"), "");
  dropped = true;
  user.join();
  EXPECT_EQ(output, "after the delete");
  EXPECT_EQ(kernel.GetPersistentOBJ("busy", "VX_Flag"), nullptr);
}

// A host class that inherits the shared names, used through its instance.
struct TestHost : CREeq, VX_Tempo, VX_InConde, VX_String {};

TEST(SharedNamesScript, HostInstanceOffersTheSharedNames) {
  ScratchDir dir;
  ScriptHost host;
  auto* cls = new ExternClass0<TestHost>("");
  AddSharedNames(cls);
  host.Engine().addExternClass("VX_TEST_HOST", cls);
  TestHost self;
  host.Engine().addExternClassObject("VX_TEST_HOST", "self", &self);
  ASSERT_EQ(host.Load(dir,
                      "int main() {\n"
                      "  Out(self.MD5(\"abc\"));\n"
                      "  Out(self.URLDecode(\"a+b%2541\"));\n"
                      "  Out(self.DateTimeFormat(\"%Y-%m-%d\", 86400));\n"
                      "  OutI(self.REeq(\"key=value\", \"(\\\\w+)=(\\\\w+)\"));\n"
                      "  Out(self.Uc(\"abc\"));\n"
                      "  return 0;\n"
                      "}\n"),
            "");
  EXPECT_EQ(host.Run("main"), "900150983cd24fb0d6963f7d28e17f72|a b%41|1970-01-02|1|ABC");
  EXPECT_STREQ(self.r2(), "value");
}

}  // namespace
