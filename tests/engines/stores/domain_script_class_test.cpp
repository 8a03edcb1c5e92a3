// Scripts that import CDomainConf: configurations handed out by the host
// (through a holder that keeps them for the run) and made by the script.
#include "engines/stores/domain_script_class.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "base/utility.h"
#include "engines/stores/domain_uses.h"
#include "engines/stores/localdomain.h"
#include "script/call_bindings.h"
#include "tests/bindings/script_host.h"

namespace {

// Globals let the plain function TestDomain, which scripts call, reach the fixture's list and
// holder. SetUp assigns both.
CLocalDomain* g_list = nullptr;
CDomainUses* g_uses = nullptr;

// Every configuration a script receives first passes through Hold on the fixture's CDomainUses.
CDomainConf* TestDomain(const char* name) { return g_uses->Hold(g_list->GetDomain(name)); }

class DomainScriptTest : public ::testing::Test {
protected:
  // The template in app/db gives each inserted domain the variable greeting and the table wbip,
  // with [domain] replaced by the name. That is how a.com reads "hi a.com".
  void SetUp() override {
    AddDomainScriptClasses();
    std::filesystem::create_directories(dir.Path("app/db"));
    SetAppPath(dir.Path("app").c_str());
    dir.Put("app/db/local_domain_add_config.vxtemplate",
            "[ADD_VARIABLES]\ngreeting=hi [domain]\n[ADD_DBRAM]\nwbip=[domain].wbip\n");
    list = std::make_unique<CLocalDomain>();
    // SuperLoad must succeed before InsertDomain is called on the list.
    ASSERT_TRUE(list->SuperLoad());
    ASSERT_GE(list->InsertDomain("a.com"), 0);
    g_list = list.get();
    g_uses = &uses;
  }

  std::string Run(const std::string& body) {
    ScriptHost host;
    // TestDomain is registered on each host, so every Run's script can call it by name.
    host.Engine().addExternFunction("TestDomain", new ExternFunction1<CDomainConf*, const char*>(&TestDomain, ""));
    const std::string failed = host.Load(dir,
                                         "#import(class, CDomainConf)\n#import(class, CDB_Ram)\n"
                                         "int main() {\n" +
                                             body + "\n  return 0;\n}\n");
    return failed.empty() ? host.Run("main") : failed;
  }

  ScratchDir dir;
  std::unique_ptr<CLocalDomain> list;
  CDomainUses uses;
};

TEST_F(DomainScriptTest, ReadsAndChangesAHandedConfiguration) {
  // Asking for "A.com" finds a.com, so the lookup ignores case. Setting an unknown variable adds
  // nothing, and reading it back prints "[]". The insert into wbip returns 1.
  EXPECT_EQ(Run("  CDomainConf d = TestDomain(\"A.com\");\n"
                "  d.WaitForSession();\n"
                "  d.StartSession();\n"
                "  Out(d.GetDomainName());\n"
                "  Out(d.GetVar(\"greeting\"));\n"
                "  d.SetVar(\"greeting\", \"changed\");\n"
                "  d.SetVar(\"unknown\", \"x\");\n"
                "  Out(\"[\" + d.GetVar(\"unknown\") + \"]\");\n"
                "  CDB_Ram t = d.GetDBRam(\"wbip\");\n"
                "  OutI(t.Insert(\"x@y.org\", \"1\"));\n"
                "  d.EndSession();\n"
                "  d.Save();\n"),
            "a.com|hi a.com|[]|1");
  // Save writes the changed variable to a.com.cfg, and the list's white/black check sees the row
  // the script inserted.
  EXPECT_NE(dir.Get("app/db/a.com.cfg").find("greeting=changed"), std::string::npos);
  EXPECT_EQ(list->IsWhiteBlackList("u@a.com", "x@y.org"), 1);
}

TEST_F(DomainScriptTest, HandedConfigurationCannotBeDeletedByTheScript) {
  // Deleting a handed configuration makes the run report a failure, and the domain's variable
  // keeps its template value.
  const std::string result = Run("  CDomainConf d = TestDomain(\"a.com\");\n  delete d;\n");
  EXPECT_NE(result.find("failed"), std::string::npos) << result;
  EXPECT_STREQ(list->GetDomain("a.com")->GetVar("greeting").GetData(), "hi a.com");
}

TEST_F(DomainScriptTest, ScriptMadeConfigurationIsEmptyAndTouchesNoFile) {
  EXPECT_EQ(Run("  CDomainConf e = new CDomainConf();\n"
                "  e.StartSession();\n"
                "  Out(\"[\" + e.GetDomainName() + \"][\" + e.GetVar(\"greeting\") + \"]\");\n"
                "  e.Save();\n"
                "  e.Delete();\n"
                "  delete e;\n"),
            "[][]");
  // A script-made configuration has an empty name, so a file named from it would be ".cfg". No
  // such file is created.
  EXPECT_FALSE(dir.Exists("app/db/.cfg"));
}

// A script that ends holding a domain lock does not leave the domain locked
// once its holder releases the run's locks.
TEST_F(DomainScriptTest, LockLeftHeldIsReleasedByTheHolder) {
  // StartSession is called twice with no EndSession, and the run still finishes with empty output.
  EXPECT_EQ(Run("  CDomainConf d = TestDomain(\"a.com\");\n  d.StartSession();\n  d.StartSession();\n"), "");
  EXPECT_TRUE(list->GetDomain("a.com")->IsSessionHeld());
  uses.ReleaseLocks();
  EXPECT_FALSE(list->GetDomain("a.com")->IsSessionHeld());
  // The query runs on a separate thread, so it comes from a thread other than the one that held
  // the session.
  std::thread([&] { EXPECT_EQ(list->IsWhiteBlackList("u@a.com", "x@y.org"), -1); }).join();
}

// The configuration a run holds outlives a delete and a reload of the list.
TEST_F(DomainScriptTest, HeldConfigurationOutlivesDeleteAndReload) {
  // Called directly rather than from a script; the holder still keeps the configuration.
  CDomainConf* held = TestDomain("a.com");
  CDB_RAM* table = held->GetDBRAM("wbip");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(list->DeleteDomain("a.com"), 1);
  ASSERT_TRUE(list->SuperLoad());
  // After the reload, the held configuration no longer returns its table. Yet the table pointer
  // taken earlier still accepts an insert, and the name is still readable.
  EXPECT_EQ(held->GetDBRAM("wbip"), nullptr);
  EXPECT_EQ(table->VXInsert("k", "v", 0), 1);
  EXPECT_STREQ(held->GetDomainName().GetData(), "a.com");
}

}  // namespace
