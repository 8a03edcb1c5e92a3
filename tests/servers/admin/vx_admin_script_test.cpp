// The administration script class: its table of natives, the neutral
// results without an instance or with null arguments, and its own natives
// (plug-ins, the antispam script list, nested scripts, scheduler jobs).
#include "servers/admin/vx_admin_script.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/vx_array.h"
#include "script/extern_class.h"
#include "tests/base/file_size_limit.h"
#include "tests/servers/admin/admin_script_harness.h"
#include "tests/servers/native_table.h"

namespace {

TEST(AdminScriptTable, NamesArgumentsAndDefaultsInOrder) {
  // Name, argument count and default-argument text of the class's own
  // natives; the 44 base names (SubStr to $5) are listed by name.
  const std::vector<std::string> own_before = {"Format/1/,...",
                                               "Exit/0/",
                                               "Print/1/",
                                               "WriteLog/3/",
                                               "GetConfig/2/,0",
                                               "GetConfigToArray/2/,0",
                                               "SetOldConfigResponse/1/",
                                               "SetConfig/3/",
                                               "DeleteFromConfig/2/",
                                               "WaitForReplaceConfig/0/",
                                               "SaveConfig/0/"};
  const std::vector<std::string> own_after = {"DNSBL_Score/1/",
                                              "DNSBL_Ns/1/",
                                              "DNS_Reverse/1/",
                                              "DNS_Resolve/1/",
                                              "DNS_MX/1/",
                                              "DNS_NS/1/",
                                              "DNS_TXT/1/",
                                              "SetLevelReBootConfig/1/",
                                              "SetRebootConfig/1/",
                                              "GetClientIP/0/",
                                              "GetClientReverseDns/0/",
                                              "IsAllowIpAdmin/1/",
                                              "InsertDomain/1/",
                                              "GetDomain/1/",
                                              "DeleteDomain/1/",
                                              "GetDBRamDomains/0/",
                                              "SaveDomains/0/",
                                              "LoadDomainsConfig/0/",
                                              "AddVarToDomainTemplate/3/",
                                              "DeleteVarFromDomainTemplate/2/",
                                              "GetDBRamSpamTrap/0/",
                                              "GetDBRamIpInferno/0/",
                                              "GetDBRamHelo/0/",
                                              "GetRulesDB/0/",
                                              "SetHeloRefresh/0/",
                                              "GetDBBayes/0/",
                                              "ViewGreyListDB/5/,100,0,0,0",
                                              "ViewALWLDB/5/,100,0,0,0",
                                              "AddALWL/2/",
                                              "IsALWL/2/",
                                              "LoadALWL/0/",
                                              "VCTest/1/",
                                              "VCRefreshServer/0/",
                                              "VCGetServer/1/",
                                              "ViewPhishingDB/1/",
                                              "AddDomainPhishing/1/",
                                              "UpDateDomainPhishing/2/",
                                              "DeleteDomainPhishing/1/",
                                              "UpDateDBPhishingFromWWW/0/",
                                              "LoadDBPhishing/0/",
                                              "GetDBPhishingDate/0/",
                                              "AddCronJob/2/",
                                              "DeleteCronJob/2/",
                                              "ViewCronJob/3/,0,0",
                                              "PlugInInstall/2/",
                                              "PlugInUninstall/2/",
                                              "GetPlugInInstalled/1/",
                                              "AddAntispamScript/2/",
                                              "DeleteAntispamScript/1/",
                                              "RunScript/1/"};
  ASSERT_EQ(own_before.size() + 44 + own_after.size(), 105u);
  ExpectNativeTable<VX_ADMIN_SCRIPT>(RegisterAdminScript, "VX_ADMIN_SCRIPT", own_before, own_after);
}

// A plug-in folder "pg" whose info.xml names one script per identifier:
// good (install and uninstall log and give 0), one (both give 1), crash
// (both fail at run), bare (defines neither), absent (no such file), up
// ("../good.vx", which stays "..good.vx" after cleaning). One level up, an
// info.xml and a script that a folder name cleaned into ".." would reach.
void PutPlugIns(const ScratchDir& dir) {
  mkdir(dir.Path("scripts/admin/plugin/pg").c_str(), 0700);
  auto item = [](const std::string& id, const std::string& script) {
    return "<plugin>\n<uniqueID>" + id + "</uniqueID>\n<install_unistall_script>" + script +
           "</install_unistall_script>\n</plugin>\n";
  };
  dir.Put("scripts/admin/plugin/pg/info.xml", "<?xml version=\"1.0\" ?>\n<plugins>\n" + item("good", "good.vx") +
                                                  item("one", "one.vx") + item("crash", "crash.vx") +
                                                  item("bare", "bare.vx") + item("absent", "absent.vx") +
                                                  item("up", "../good.vx") + "</plugins>\n");
  dir.Put("scripts/admin/plugin/pg/good.vx",
          kAdminHead +
              "int install(string path, string id) { out(\"install \" + id + \" at \" + path); return 0; }\n"
              "int uninstall(string path, string id) { out(\"uninstall \" + id); return 0; }\n");
  dir.Put("scripts/admin/plugin/pg/one.vx",
          "int install(string path, string id) { return 1; }\nint uninstall(string path, string id) { return 1; }\n");
  dir.Put("scripts/admin/plugin/pg/crash.vx",
          "int install(string path, string id) { int z = 0; return 5 % z; }\n"
          "int uninstall(string path, string id) { int z = 0; return 5 % z; }\n");
  dir.Put("scripts/admin/plugin/pg/bare.vx", "int other(string path, string id) { return 0; }\n");
  dir.Put("scripts/admin/plugin/info.xml",
          "<?xml version=\"1.0\" ?>\n<plugins>\n" + item("good", "good.vx") + "</plugins>\n");
  dir.Put("scripts/admin/plugin/good.vx",
          kAdminHead + "int install(string path, string id) { out(\"escaped\"); return 0; }\n");
}

class AdminScript : public ::testing::Test, protected AdminScriptHarness {
protected:
  // The absolute plug-in folder "pg" that install and uninstall are given.
  static std::string PlugInPath() {
    String path;
    MakeAppPath(path, "/scripts/admin/plugin/pg");
    return path.GetData();
  }
  // The entries of section VX_SCRIPT, vx_0 onward, as "vx_N=value" joined
  // by blanks.
  std::string ScriptList() {
    std::string all;
    String value;
    for (int i = 0; i < 10; ++i) {
      const std::string key = "vx_" + std::to_string(i);
      if (!config.IsKeyExist("VX_SCRIPT", key.c_str())) continue;
      config.GetString(value, "VX_SCRIPT", key.c_str(), "");
      all += (all.empty() ? "" : " ") + key + "=" + (value.IsEmpty() ? "" : value.GetData());
    }
    return all;
  }
};

// Every native (base names aside) called on `obj` with null text, array and
// object arguments where it takes them; out() reports the joined text
// results, the sum of the numbers, whether an object came, and the count
// of an array that no native may have touched.
std::string EveryNative(const std::string& obj) {
  const std::string o = obj + ".";
  return "HashArray a = new HashArray(); a.AddValueS(\"k\", \"v\");\n"
         "out(\"[\" + " +
         o + "Format(0) + " + o + "GetConfig(0) + " + o + "DNSBL_Ns(0) + " + o + "DNS_Reverse(0) + " + o +
         "DNS_Resolve(0) + " + o + "DNS_MX(0) + " + o + "DNS_NS(0) + " + o +
         "DNS_TXT(0) + \"]\");\n"
         "int n = " +
         o + "GetConfigToArray(0) + " + o + "InsertDomain(0) + " + o + "DeleteDomain(0) + " + o +
         "ViewGreyListDB(0) + " + o + "ViewALWLDB(0) + " + o + "IsALWL(0, 0) + " + o + "VCTest(0) + " + o +
         "AddDomainPhishing(0) + " + o + "UpDateDomainPhishing(0, 0) + " + o + "DeleteDomainPhishing(0) + " + o +
         "IsAllowIpAdmin(0) + " + o + "AddCronJob(0, \"s\") + " + o + "AddCronJob(\"2 * * * * x.vx\", 0) + " + o +
         "DeleteCronJob(0, \"\") + " + o + "DeleteCronJob(\"1 * * * * a.vx\", 0) + " + o +
         "PlugInInstall(0, \"good\") + " + o + "PlugInInstall(\"pg\", 0) + " + o + "PlugInUninstall(0, \"good\") + " +
         o + "PlugInUninstall(\"pg\", 0) + " + o + "AddAntispamScript(0, 5) + " + o + "DeleteAntispamScript(0) + " + o +
         "RunScript(0) + cs.FloatToInt(" + o +
         "DNSBL_Score(0));\n"
         "out(cs.IntToChar(n));\n"
         "if (" +
         o + "GetDomain(0) == 0) out(\"no domain\");\n" + o + "Print(0); " + o + "WriteLog(1, 0, 0); " + o +
         "SetConfig(\"TEST\", \"go\", 0); " + o + "SetConfig(0, \"go\", \"1\"); " + o +
         "DeleteFromConfig(\"TEST\", 0); " + o + "AddVarToDomainTemplate(\"ADD_VARIABLES\", \"x\", 0); " + o +
         "DeleteVarFromDomainTemplate(\"ADD_VARIABLES\", 0); " + o + "AddALWL(\"a@x\", 0); " + o + "VCGetServer(0); " +
         o + "ViewPhishingDB(0); " + o + "ViewCronJob(0); " + o + "GetPlugInInstalled(0); " + o +
         "SetOldConfigResponse(0);\n"
         "out(cs.IntToChar(a.GetRecordCount()));\n";
}

// What the natives could have changed: the crontab and its jobs, the plug-in
// registry, the antispam script list, a configuration entry, the template.
class AdminScriptNeutral : public AdminScript {
protected:
  void SetUp() override {
    PutPlugIns(dir);
    Script("subx.vx", kAdminHead + "int main() { out(\"ran subx\"); return 7; }\n");
    dir.Put("scripts/cron/brevant.crontab", "1 * * * * a.vx\n");
    mkdir(dir.Path("db").c_str(), 0700);
    dir.Put("db/local_domain_add_config.vxtemplate", "[ADD_VARIABLES]\nproprieta=3\n");
    config.LoadBuffer("[TEST]\ngo=0\n[VX_SCRIPT]\nvx_0=1|a.vx\n");
    config.ReadConfig();
    WithCron();
  }
  void ExpectNothingChanged() {
    EXPECT_EQ(cron->JobCount(), 1);
    EXPECT_EQ(dir.Get("scripts/cron/brevant.crontab"), "1 * * * * a.vx\n");
    EXPECT_FALSE(dir.Exists("plugin.cfg"));
    EXPECT_EQ(ScriptList(), "vx_0=1|a.vx");
    EXPECT_EQ(dir.Get("db/local_domain_add_config.vxtemplate"), "[ADD_VARIABLES]\nproprieta=3\n");
    String go;
    EXPECT_STREQ(config.GetString(go, "TEST", "go", "?"), "0");
    EXPECT_EQ(config.GetLevelReboot(), -1);
    EXPECT_FALSE(config.IsToReboot());
  }
};

TEST_F(AdminScriptNeutral, WithoutAnInstanceEveryNativeIsNeutral) {
  config.SetLevelReboot(-1);
  const std::string none =
      "VX_ADMIN_SCRIPT cs = ad;\n"
      "VX_ADMIN_SCRIPT none = new VX_ADMIN_SCRIPT(0);\n"
      "none.Exit();\n";  // without an instance the script goes on
  const std::string calls =
      "none.WaitForReplaceConfig(); none.SaveConfig(); none.SetLevelReBootConfig(5); none.SetRebootConfig(1);"
      " none.SaveDomains(); none.LoadDomainsConfig(); none.LoadALWL(); none.LoadDBPhishing();"
      " none.AddVarToDomainTemplate(\"ADD_VARIABLES\", \"x\", \"1\"); none.AddALWL(\"a@x\", \"b@y\");"
      " none.SetConfig(\"TEST\", \"go\", \"1\"); none.VCGetServer(a); none.ViewPhishingDB(a); none.ViewCronJob(a);"
      " out(\"[\" + none.GetDBPhishingDate() + none.Format(\"%d\", 1) + none.GetConfig(\"go\", \"TEST\") +"
      "     none.GetClientIP() + none.GetClientReverseDns() + \"]\");"
      " out(none.IntToChar(none.VCRefreshServer() + none.SetHeloRefresh() + none.UpDateDBPhishingFromWWW() +"
      "     none.RunScript(\"subx.vx\") + none.InsertDomain(\"a.org\") + none.GetConfigToArray(a) +"
      "     none.IsAllowIpAdmin(\"127.0.0.1\") + none.AddCronJob(\"2 * * * * x.vx\", \"s\") +"
      "     none.DeleteCronJob(\"1 * * * * a.vx\", \"\") + none.PlugInInstall(\"pg\", \"good\") +"
      "     none.PlugInUninstall(\"pg\", \"good\") + none.AddAntispamScript(\"x.vx\", 5) +"
      "     none.DeleteAntispamScript(\"a.vx\")));"
      " if (none.GetDBRamDomains() == 0) out(\"no stores\");"
      " out(\"still running\");";
  // -1 twice in each sum: InsertDomain and RunScript.
  EXPECT_EQ(RunBody(none + EveryNative("none") + calls), "[]|-2|no domain|1|[]|-2|no stores|still running");
  ExpectNothingChanged();
}

TEST_F(AdminScriptNeutral, NullArgumentsWithAnInstanceAreNeutral) {
  config.SetLevelReboot(-1);
  EXPECT_EQ(RunBody("VX_ADMIN_SCRIPT cs = ad;\n" + EveryNative("ad")), "[]|-2|no domain|1");
  ExpectNothingChanged();
}

TEST_F(AdminScript, PlugInInstallCases) {
  PutPlugIns(dir);
  const std::string at = " at " + PlugInPath();
  struct Case {
    const char* folder;
    const char* id;
    int result;
    std::string logged;
  } cases[] = {
      {"pg", "good", 1, "install good" + at},
      {"../pg", "good", 1, "install good" + at},  // separators and ".." go
      {"p/g", "good", 1, "install good" + at},
      {"nofolder", "good", 0, ""},  // no info.xml
      {"pg", "unknown", 0, ""},
      {"pg", "one", 0, ""},    // install gives 1
      {"pg", "crash", 0, ""},  // install fails at run (its 0 is no success)
      {"pg", "bare", 0, ""},   // no install
      {"pg", "absent", 0, ""},
      {"pg", "up", 0, ""},     // script name cleaned to "..good.vx"
      {".~.", "good", 0, ""},  // would be "..": the plug-in folder's parent
      {"..", "good", 0, ""},
      {"~", "good", 0, ""},
      {"", "good", 0, ""},
      {"pg", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + c.id);
    std::remove(dir.Path("plugin.cfg").c_str());
    const std::string logged =
        RunBody("out(ad.IntToChar(ad.PlugInInstall(\"" + std::string(c.folder) + "\", \"" + c.id + "\")));");
    EXPECT_EQ(logged, c.logged + (c.logged.empty() ? "" : "|") + std::to_string(c.result));
    if (c.result == 1) {
      EXPECT_EQ(dir.Get("plugin.cfg"), "[INSTALLED]\r\npi_0=good|pg\r\n");
    } else {
      EXPECT_FALSE(dir.Exists("plugin.cfg"));
    }
  }
}

TEST_F(AdminScript, PlugInRegistryKeepsPlacesAndOrder) {
  PutPlugIns(dir);
  const std::string three = "[INSTALLED]\r\npi_0=a|x\r\npi_1=good|pg\r\npi_2=b|y\r\n";
  dir.Put("plugin.cfg", three);
  // Installed again: its own entry is rewritten, none added.
  EXPECT_EQ(RunBody("out(ad.IntToChar(ad.PlugInInstall(\"pg\", \"good\")));"),
            "install good at " + PlugInPath() + "|1");
  EXPECT_EQ(dir.Get("plugin.cfg"), three);
  // An uninstall that fails leaves the file.
  EXPECT_EQ(RunBody("out(ad.IntToChar(ad.PlugInUninstall(\"pg\", \"one\")));"), "0");
  EXPECT_EQ(RunBody("out(ad.IntToChar(ad.PlugInUninstall(\"pg\", \"crash\")));"), "0");
  EXPECT_EQ(dir.Get("plugin.cfg"), three);
  // The middle one of three goes; the last moves up.
  EXPECT_EQ(RunBody("out(ad.IntToChar(ad.PlugInUninstall(\"pg\", \"good\")));"), "uninstall good|1");
  EXPECT_EQ(dir.Get("plugin.cfg"), "[INSTALLED]\r\npi_0=a|x\r\npi_1=b|y\r\n");
  // A fresh install goes behind the others (the file lists a new entry
  // first in its section).
  EXPECT_EQ(RunBody("ad.PlugInInstall(\"pg\", \"good\");"), "install good at " + PlugInPath());
  EXPECT_EQ(dir.Get("plugin.cfg"), "[INSTALLED]\r\npi_2=good|pg\r\npi_0=a|x\r\npi_1=b|y\r\n");
}

TEST_F(AdminScript, AFailedRegistrySaveGivesZeroAndKeepsTheFile) {
  PutPlugIns(dir);
  const std::string two = "[INSTALLED]\r\npi_0=good|pg\r\npi_1=a|x\r\n";
  dir.Put("plugin.cfg", two);
  Script("t.vx", kAdminHead +
                     "int main() { return ad.PlugInInstall(\"pg\", \"good\") * 10 +"
                     " ad.PlugInUninstall(\"pg\", \"good\"); }\n");
  {
    // Smaller than either file the two calls would write.
    FileSizeLimit limit(16);
    EXPECT_EQ(RunMain("t.vx"), "install good at " + PlugInPath() + "|uninstall good");
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(dir.Get("plugin.cfg"), two);
}

TEST_F(AdminScript, InstalledPlugInsAreListed) {
  const std::string list =
      "HashArray a = new HashArray(); a.AddValueS(\"k\", \"v\"); ad.GetPlugInInstalled(a);"
      " int i = 0; while (i < a.GetRecordCount()) { out(a.GetKeyByIndex(i) + \"=\" + a.GetByIndexS(i)); i = i + 1; }";
  // Without a registry the array stays as it was.
  EXPECT_EQ(RunBody(list), "k=v");
  // Malformed values are skipped; the first empty one ends the list.
  dir.Put("plugin.cfg", "[INSTALLED]\r\npi_0=a|x\r\npi_1=bad\r\npi_2=c|d|e\r\npi_3=|f\r\npi_4=\r\npi_5=z|z\r\n");
  EXPECT_EQ(RunBody(list), "a=x|c=d|e|k=v");  // listed by key
}

// Two workers install 100 plug-ins each at the same time: every one is
// registered once.
TEST_F(AdminScript, ConcurrentInstallsLoseNone) {
  mkdir(dir.Path("scripts/admin/plugin/many").c_str(), 0700);
  std::string items;
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < 100; ++i)
      items += "<p><uniqueID>t" + std::to_string(t) + "_" + std::to_string(i) +
               "</uniqueID><install_unistall_script>ok.vx</install_unistall_script></p>\n";
  dir.Put("scripts/admin/plugin/many/info.xml", "<?xml version=\"1.0\" ?>\n<list>\n" + items + "</list>\n");
  dir.Put("scripts/admin/plugin/many/ok.vx", "int install(string path, string id) { return 0; }\n");
  CLauchAdmin second;
  second.m_core = &core;
  second.m_pconfig = &config;
  std::vector<std::thread> threads;
  int installed[2] = {0, 0};
  CLauchAdmin* workers[2] = {&worker, &second};
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      VX_ADMIN_INSTANCE instance;
      instance.m_proxy = workers[t];
      VX_ADMIN_SCRIPT script(&instance);
      for (int i = 0; i < 100; ++i)
        installed[t] += script.PlugInInstall("many", ("t" + std::to_string(t) + "_" + std::to_string(i)).c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(installed[0] + installed[1], 200);
  VX_Array listed;
  VX_ADMIN_SCRIPT(nullptr).GetPlugInInstalled(&listed);
  EXPECT_EQ(listed.GetRecordCount(), 200);
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < 100; ++i)
      EXPECT_STREQ(listed.GetS(("t" + std::to_string(t) + "_" + std::to_string(i)).c_str()), "many");
}

TEST_F(AdminScript, AntispamScriptList) {
  config.LoadBuffer("[VX_SCRIPT]\nvx_0=1|a.vx\nvx_1=2|b.vx\nvx_2=3|c.vx\nvx_3=4|d.vx\n");
  config.ReadConfig();
  const auto add = [&](const std::string& name, int order) {
    return RunBody("out(ad.IntToChar(ad.AddAntispamScript(\"" + name + "\", " + std::to_string(order) + ")));");
  };
  EXPECT_EQ(add("x.vx", 5), "1");
  EXPECT_EQ(ScriptList(), "vx_0=1|a.vx vx_1=2|b.vx vx_2=3|c.vx vx_3=4|d.vx vx_4=5|x.vx");
  EXPECT_EQ(add("x.vx", 6), "0");  // already in the text, not yet read
  config.ReadConfig();
  EXPECT_EQ(add("x.vx", 6), "0");  // now in the loaded list too
  EXPECT_EQ(add("a.vx", 9), "0");
  // Names the antispam host would refuse to load.
  for (const char* refused : {"/etc/x.vx", "../x.vx", "sub/../x.vx", "a\\\\b.vx", ""}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(add(refused, 7), "0");
  }
  EXPECT_EQ(add("sub/y.vx", 7), "1");
  EXPECT_EQ(ScriptList(), "vx_0=1|a.vx vx_1=2|b.vx vx_2=3|c.vx vx_3=4|d.vx vx_4=5|x.vx vx_5=7|sub/y.vx");

  // The last listed file goes; a name not listed changes nothing.
  const auto remove = [&](const std::string& name) {
    return RunBody("out(ad.IntToChar(ad.DeleteAntispamScript(\"" + name + "\")));");
  };
  EXPECT_EQ(remove("sub/y.vx"), "1");
  EXPECT_EQ(remove("nothere.vx"), "1");
  EXPECT_EQ(ScriptList(), "vx_0=1|a.vx vx_1=2|b.vx vx_2=3|c.vx vx_3=4|d.vx vx_4=5|x.vx");
  EXPECT_EQ(remove("b.vx"), "1");
  EXPECT_EQ(ScriptList(), "vx_0=1|a.vx vx_1=3|c.vx vx_2=4|d.vx vx_3=5|x.vx");
}

TEST_F(AdminScript, AntispamScriptListWithOddEntries) {
  // A malformed value keeps its place among the others.
  config.LoadBuffer("[VX_SCRIPT]\nvx_0=1|a.vx\nvx_1=junk\nvx_2=2|b.vx\nvx_3=3|c.vx\n");
  EXPECT_EQ(RunBody("ad.DeleteAntispamScript(\"b.vx\");"), "");
  EXPECT_EQ(ScriptList(), "vx_0=1|a.vx vx_1=junk vx_2=3|c.vx");
  // An empty value ends the list for the reader: a new entry goes there,
  // where it is read.
  config.LoadBuffer("[VX_SCRIPT]\nvx_0=1|a.vx\nvx_1=\nvx_2=3|c.vx\n");
  config.ReadConfig();
  EXPECT_EQ(RunBody("out(ad.IntToChar(ad.AddAntispamScript(\"x.vx\", 5)));"), "1");
  EXPECT_EQ(ScriptList(), "vx_0=1|a.vx vx_1=5|x.vx vx_2=3|c.vx");
  config.ReadConfig();
  ASSERT_EQ(config.Get()->vx_file_script.size(), 3);
}

TEST_F(AdminScript, NestedScripts) {
  Script("subx.vx", kAdminHead + "int main() { out(\"ran subx\"); return 7; }\n");
  Script("nomain.vx", kAdminHead + "out(\"top-level\");\nint other() { return 3; }\n");
  Script("bad.vx", "int main() { this is not a statement }\n");
  Script("self.vx", kAdminHead + "int main() { return ad.RunScript(\"self.vx\") + 1; }\n");
  struct Case {
    const char* name;
    std::string logged;
  } cases[] = {
      {"", "-1"},
      {"../sub/x.vx", "ran subx|7"},
      {"~/subx.vx", "ran subx|7"},
      {"..", "-1"},
      {"missing.vx", "-1"},
      {"nomain.vx", "top-level|-1"},
      {"bad.vx", "-1"},  // load errors of nested scripts are not logged
      // Sixteen levels run; the seventeenth call is refused.
      {"self.vx", "15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunBody("out(ad.IntToChar(ad.RunScript(\"" + std::string(c.name) + "\")));"), c.logged);
  }
}

TEST_F(AdminScript, CronJobs) {
  dir.Put("scripts/cron/brevant.crontab", "1 * * * * a.vx=alpha\n");
  WithCron();
  const std::string view =
      "HashArray v = new HashArray(); ad.ViewCronJob(v);"
      " int i = 0; while (i < v.GetRecordCount()) { out(v.GetKeyByIndex(i) + \"=\" + v.GetByIndexS(i)); i = i + 1; }";
  EXPECT_EQ(RunBody("out(ad.IntToChar(ad.AddCronJob(\"2 * * * * b.vx\", \"\")));"
                    "out(ad.IntToChar(ad.AddCronJob(\"3 * * * * c.vx\", \"gamma\")));"
                    "out(ad.IntToChar(ad.AddCronJob(\"4 * * * * d.vx\", \"gamma\")));" +  // signature taken
                    view),
            "1|1|0|1 * * * * a.vx=alpha|2 * * * * b.vx=|3 * * * * c.vx=gamma");
  EXPECT_EQ(dir.Get("scripts/cron/brevant.crontab"), "1 * * * * a.vx=alpha\n2 * * * * b.vx=\n3 * * * * c.vx=gamma\n");
  // Searched by signature (where 1) and by job line (where 0).
  EXPECT_EQ(
      RunBody("HashArray v = new HashArray(); ad.ViewCronJob(v, \"gamma\", 1); ad.ViewCronJob(v, \"alpha\", 0);"
              "out(ad.IntToChar(v.GetRecordCount()));"
              "ad.ViewCronJob(v, \"1 * * * * a.vx\"); out(v.GetKeyByIndex(0) + ad.IntToChar(v.GetRecordCount()));"),
      "0|1 * * * * a.vx1");
  EXPECT_EQ(RunBody("out(ad.IntToChar(ad.DeleteCronJob(\"\", \"alpha\")) + ad.IntToChar(ad.DeleteCronJob(\"9 * * * * "
                    "z.vx\", \"\")));"),
            "10");
  EXPECT_EQ(dir.Get("scripts/cron/brevant.crontab"), "2 * * * * b.vx=\n3 * * * * c.vx=gamma\n");

  // A crontab that cannot be written: 0 and a line in the worker's log.
  std::remove(dir.Path("scripts/cron/brevant.crontab").c_str());
  rmdir(dir.Path("scripts/cron").c_str());
  EXPECT_EQ(RunBody("out(ad.IntToChar(ad.AddCronJob(\"5 * * * * e.vx\", \"\")));"
                    "out(ad.IntToChar(ad.DeleteCronJob(\"2 * * * * b.vx\", \"\")));"),
            "ERROR the crontab was not saved: the job list changed in memory only|0|"
            "ERROR the crontab was not saved: the job list changed in memory only|0");
}

// The configuration natives reach the worker's configuration: the save trap
// both ways, and the reload requests.
TEST_F(AdminScript, ConfigurationOfTheWorker) {
  const std::string path = dir.Path("brevant.conf");
  dir.Put("brevant.conf", "[CONFIG]\napp_path=" + dir.Root() + "\nlisten_port=2525\n");
  ASSERT_TRUE(config.Load(path.c_str()));
  config.ReadConfig();
  // A known key edited and saved at once gets its old value back ...
  EXPECT_EQ(
      RunBody("ad.SetConfig(\"CONFIG\", \"listen_port\", \"2626\"); out(ad.GetConfig(\"listen_port\", \"CONFIG\"));"
              "ad.SaveConfig();"),
      "2626");
  EXPECT_NE(dir.Get("brevant.conf").find("listen_port=2525"), std::string::npos);
  // ... and keeps the edit when the values are read again in between.
  EXPECT_EQ(RunBody("ad.SetConfig(\"CONFIG\", \"listen_port\", \"2626\"); ad.WaitForReplaceConfig(); ad.SaveConfig();"),
            "");
  EXPECT_NE(dir.Get("brevant.conf").find("listen_port=2626"), std::string::npos);

  const struct {
    int level_before;
    bool flag_before;
    const char* call;
    int level_after;
    bool flag_after;
  } cases[] = {
      {-1, false, "ad.SetRebootConfig(1);", 0, true},       {2, false, "ad.SetRebootConfig(1);", 2, true},
      {0, true, "ad.SetRebootConfig(0);", -1, false},       {3, true, "ad.SetRebootConfig(2);", -1, false},
      {-1, false, "ad.SetLevelReBootConfig(4);", 4, false},
  };
  for (const auto& c : cases) {
    config.SetLevelReboot(c.level_before);
    config.SetReboot(c.flag_before);
    EXPECT_EQ(RunBody(c.call), "");
    EXPECT_EQ(config.GetLevelReboot(), c.level_after) << c.call;
    EXPECT_EQ(config.IsToReboot(), c.flag_after) << c.call;
  }
}

}  // namespace
