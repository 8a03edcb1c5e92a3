// The cron script class: its table of natives, the neutral results without
// an instance or with null arguments, and the natives that reach the
// configuration and the core's engines.
#include "servers/cron/vx_cron_script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "engines/dns/community.h"
#include "engines/dns/dnsbl.h"
#include "engines/scoring/bayes.h"
#include "engines/scoring/phishing.h"
#include "engines/scoring/rules.h"
#include "engines/stores/autolightwhitelist.h"
#include "engines/stores/greylist.h"
#include "engines/stores/helo_forget.h"
#include "engines/stores/ip_imbargo.h"
#include "engines/stores/localdomain.h"
#include "engines/stores/spam_trap.h"
#include "script/extern_class.h"
#include "script/interpreter.h"
#include "tests/engines/clients/http_peer.h"
#include "tests/engines/dns/zone_resolver.h"
#include "tests/servers/cron/cron_harness.h"
#include "tests/servers/native_table.h"

namespace {

// Each entry reads name/argument count/default-argument text. Ten of the class's own natives come
// before the base names and forty-two after them.
TEST(CronScriptTable, NamesArgumentsAndDefaultsInOrder) {
  // Name, argument count and default-argument text of the class's own
  // natives; the 44 base names (SubStr to $5) are listed by name.
  const std::vector<std::string> own_before = {"Format/1/,...",
                                               "Exit/0/",
                                               "Print/1/",
                                               "WriteLog/3/",
                                               "GetConfig/2/,0",
                                               "GetConfigToArray/2/,0",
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
                                              "GetPersistentOBJ/2/",
                                              "CreatePersistentOBJ/2/",
                                              "DeletePersistentOBJ/1/",
                                              "RunScript/1/"};
  // This keeps the two lists in step with the table's total of 96 entries: 10 + 44 + 42.
  ASSERT_EQ(own_before.size() + 44 + own_after.size(), 96u);
  ExpectNativeTable<VX_CRON_SCRIPT>(RegisterCronScript, "VX_CRON_SCRIPT", own_before, own_after);
}

// Runs script bodies through the harness, with the core's engines built on demand and owned by the
// fixture.
class CronScript : public ::testing::Test, protected CronHarness {
protected:
  // Builds every engine the natives reach, over fixture stores.
  void BuildEngines() {
    mkdir(dir.Path("db").c_str(), 0700);
    // The domain template starts with one variable, proprieta. The tests compare the file text
    // before and after a run to see whether a native rewrote it.
    dir.Put("db/local_domain_add_config.vxtemplate", "[ADD_VARIABLES]\nproprieta=3\n[ADD_DBRAM]\nwbip=[domain].wbip\n");
    // The phishing store starts with one domain, bank.example, which later tests probe.
    dir.Put("db/phishing.db", "[DOMAIN]\r\ncount=1\r\nD0=bank.example\r\n");
    domains = std::make_unique<CLocalDomain>();
    ASSERT_TRUE(domains->SuperLoad());
    embargo = std::make_unique<CIP_Imbargo>();
    white = std::make_unique<CAutoLightWhiteList>();
    traps = std::make_unique<CSpam_trap>();
    helo = std::make_unique<CHeloForget>();
    rules = std::make_unique<CRules>();
    bayes = std::make_unique<CBayes>();
    grey = std::make_unique<CGreyList>();
    phishing = std::make_unique<Cphishing>();
    phishing->SetPath(dir.Root().c_str());
    // Both loads must report 1, so the phishing engine holds bank.example before any script runs.
    ASSERT_EQ(phishing->ReloadDefaultDb(), 1);
    ASSERT_EQ(phishing->LoadDB(), 1);
    // The core only receives plain pointers; the unique_ptr members keep ownership.
    core.m_local_domain = domains.get();
    core.m_ip_imbargo = embargo.get();
    core.m_alwl = white.get();
    core.m_spam_trap = traps.get();
    core.m_helo_forget = helo.get();
    core.m_rules = rules.get();
    core.m_vx_bayes = bayes.get();
    core.m_greylist = grey.get();
    core.m_phishing = phishing.get();
  }
  // Every engine pointer the tests set is cleared, including the resolver, blocklist and community
  // ones that point at objects on a test's stack. This leaves the core holding nothing it does not
  // own, as the harness does for the kernel registry.
  void TearDown() override {
    core.m_community = nullptr;
    core.m_vx_dns = nullptr;
    core.m_vx_dnsbl = nullptr;
    core.m_local_domain = nullptr;
    core.m_ip_imbargo = nullptr;
    core.m_alwl = nullptr;
    core.m_spam_trap = nullptr;
    core.m_helo_forget = nullptr;
    core.m_rules = nullptr;
    core.m_vx_bayes = nullptr;
    core.m_greylist = nullptr;
    core.m_phishing = nullptr;
  }

  std::string Run(const std::string& main_body) {
    // The body becomes main, with a HashArray import, the cron head and a final return 0. RunOnce
    // runs it as a per-minute job and returns its log.
    dir.Put("scripts/cron/t.vx",
            "#import(class, HashArray)\n" + kHead + "int main() {\n" + main_body + "\nreturn 0; }\n");
    return RunOnce("t.vx");
  }

  std::unique_ptr<CLocalDomain> domains;
  std::unique_ptr<CIP_Imbargo> embargo;
  std::unique_ptr<CAutoLightWhiteList> white;
  std::unique_ptr<CSpam_trap> traps;
  std::unique_ptr<CHeloForget> helo;
  std::unique_ptr<CRules> rules;
  std::unique_ptr<CBayes> bayes;
  std::unique_ptr<CGreyList> grey;
  std::unique_ptr<Cphishing> phishing;
};

// Every native of the object (base names aside), called on `obj` with null
// text, array and object arguments where it takes them; out() reports the
// joined text results, the sum of the numbers, and whether any object came.
std::string EveryNative(const std::string& obj) {
  // Each call is made on obj, so the same text serves both an instance (cs) and an object built
  // without one.
  const std::string o = obj + ".";
  // The first out joins eight text results, all expected to be empty, so it prints "[]"; n sums
  // twelve numeric results. a holds one record and the array-taking natives get 0 instead, so a
  // final count of 1 shows none of them touched a.
  return "HashArray a = new HashArray(); a.AddValueS(\"k\", \"v\");\n"
         "out(\"[\" + " +
         o + "Format(0) + " + o + "GetConfig(0) + " + o + "DNSBL_Ns(0) + " + o + "DNS_Reverse(0) + " + o +
         "DNS_Resolve(0) + " + o + "DNS_MX(0) + " + o + "DNS_NS(0) + " + o +
         "DNS_TXT(0) + \"]\");\n"
         "int n = " +
         o + "GetConfigToArray(0) + " + o + "InsertDomain(0) + " + o + "DeleteDomain(0) + " + o +
         "ViewGreyListDB(0) + " + o + "ViewALWLDB(0) + " + o + "IsALWL(0, 0) + " + o + "VCTest(0) + " + o +
         "AddDomainPhishing(0) + " + o + "UpDateDomainPhishing(0, 0) + " + o + "DeleteDomainPhishing(0) + " + o +
         "RunScript(0) + cs.FloatToInt(" + o +
         "DNSBL_Score(0));\n"
         "out(cs.IntToChar(n));\n"
         "if (" +
         o +
         "GetDomain(0) == 0) out(\"no domain\");\n"
         "if (" +
         o +
         "GetPersistentOBJ(0, 0) == 0) out(\"no object\");\n"
         "if (" +
         o + "CreatePersistentOBJ(\"p\", 0) == 0) out(\"no new object\");\n" + o + "Print(0); " + o +
         "WriteLog(1, 0, 0); " + o + "SetConfig(\"TEST\", \"go\", 0); " + o + "SetConfig(0, \"go\", \"1\"); " + o +
         "DeleteFromConfig(\"TEST\", 0); " + o + "AddVarToDomainTemplate(\"ADD_VARIABLES\", \"x\", 0); " + o +
         "DeleteVarFromDomainTemplate(\"ADD_VARIABLES\", 0); " + o + "AddALWL(\"a@x\", 0); " + o + "VCGetServer(0); " +
         o + "ViewPhishingDB(0); " + o +
         "DeletePersistentOBJ(0);\n"
         "out(cs.IntToChar(a.GetRecordCount()));\n";
}

// The object is built with 0 in place of $_this, so every native runs without an instance.
TEST_F(CronScript, WithoutAnInstanceEveryNativeIsNeutral) {
  BuildEngines();
  const std::string none = "VX_CRON_SCRIPT none = new VX_CRON_SCRIPT(0);\n";
  // With no instance, even well-formed arguments must change nothing: the reboot level, template
  // file, whitelist, phishing list and go entry are checked afterwards.
  const std::string calls =
      "none.Exit(); none.WaitForReplaceConfig(); none.SaveConfig(); none.SetLevelReBootConfig(5);"
      " none.SetRebootConfig(1); none.SaveDomains(); none.LoadDomainsConfig(); none.LoadALWL(); none.LoadDBPhishing();"
      " none.AddVarToDomainTemplate(\"ADD_VARIABLES\", \"x\", \"1\"); none.AddALWL(\"a@x\", \"b@y\");"
      " none.SetConfig(\"TEST\", \"go\", \"1\"); none.VCGetServer(a); none.ViewPhishingDB(a);"
      " out(\"[\" + none.GetDBPhishingDate() + none.Format(\"%d\", 1) + none.GetConfig(\"go\", \"TEST\") + \"]\");"
      " out(none.IntToChar(none.VCRefreshServer() + none.SetHeloRefresh() + none.UpDateDBPhishingFromWWW() +"
      "     none.RunScript(\"x.vx\") + none.InsertDomain(\"a.org\") + none.GetConfigToArray(a)));"
      " if (none.GetDBRamDomains() == 0) out(\"no stores\");";
  const std::string template_before = dir.Get("db/local_domain_add_config.vxtemplate");
  // A level of -1 set beforehand lets the check below see that SetLevelReBootConfig(5) and
  // SetRebootConfig(1) left it alone.
  config.SetLevelReboot(-1);
  // The pieces of EveryNative: null arguments too (-1 twice: InsertDomain
  // and RunScript).
  EXPECT_EQ(Run(none + EveryNative("none") + calls), "[]|-2|no domain|no object|no new object|1|[]|-2|no stores");
  EXPECT_EQ(dir.Get("db/local_domain_add_config.vxtemplate"), template_before);
  EXPECT_EQ(config.GetLevelReboot(), -1);
  EXPECT_FALSE(config.IsToReboot());
  EXPECT_EQ(white->GetRealRecordCount(), 0);
  EXPECT_EQ(phishing->AddDomainFromGui("bank.example"), 0);  // still there
  String go;
  // The fallback "?" would show if go were gone, so "0" means SetConfig without an instance
  // neither wrote nor deleted it.
  EXPECT_STREQ(config.GetString(go, "TEST", "go", "?"), "0");
}

// The same probes run through cs, which has an instance, so null arguments alone must keep them
// neutral.
TEST_F(CronScript, NullArgumentsWithAnInstanceAreNeutral) {
  BuildEngines();
  const std::string template_before = dir.Get("db/local_domain_add_config.vxtemplate");
  EXPECT_EQ(Run(EveryNative("cs")), "[]|-2|no domain|no object|no new object|1");
  EXPECT_EQ(dir.Get("db/local_domain_add_config.vxtemplate"), template_before);
  String go;
  EXPECT_STREQ(config.GetString(go, "TEST", "go", "?"), "0");
}

TEST_F(CronScript, EnginesOfTheCore) {
  BuildEngines();
  // In order: InsertDomain gives 0, then -1 for the repeat; DeleteDomain gives 1, then 0; IsALWL
  // gives 0, then 1; ViewGreyListDB gives 1. AddDomainPhishing gives 1, then 0 for the repeat; two
  // phishing domains are listed; DeleteDomainPhishing gives 1; and adding bank.example after the
  // reload gives 0.
  const std::string logged =
      Run("HashArray a = new HashArray();"
          "out(cs.IntToChar(cs.InsertDomain(\"new.org\")) + cs.IntToChar(cs.InsertDomain(\"new.org\")));"
          "if (cs.GetDomain(\"new.org\") != 0) out(\"domain\");"
          "cs.SaveDomains(); cs.LoadDomainsConfig();"
          "out(cs.IntToChar(cs.DeleteDomain(\"new.org\")) + cs.IntToChar(cs.DeleteDomain(\"new.org\")));"
          "cs.AddVarToDomainTemplate(\"ADD_VARIABLES\", \"extra\", \"9\");"
          "cs.DeleteVarFromDomainTemplate(\"ADD_VARIABLES\", \"proprieta\");"
          "if (cs.GetDBRamDomains() != 0 && cs.GetDBRamSpamTrap() != 0 && cs.GetDBRamIpInferno() != 0 &&"
          "    cs.GetDBRamHelo() != 0 && cs.GetRulesDB() != 0 && cs.GetDBBayes() != 0) out(\"stores\");"
          "cs.AddALWL(\"a@x.org\", \"b@y.org\");"
          "out(cs.IntToChar(cs.IsALWL(\"a@x.org\", \"b@y.org\")) + cs.IntToChar(cs.IsALWL(\"b@y.org\", \"a@x.org\")));"
          "cs.LoadALWL();"
          "out(cs.IntToChar(cs.ViewGreyListDB(a)));"
          "out(cs.IntToChar(cs.AddDomainPhishing(\"shop.example\")) + "
          "cs.IntToChar(cs.AddDomainPhishing(\"shop.example\")));"
          "cs.ViewPhishingDB(a); out(cs.IntToChar(a.GetRecordCount()));"
          "out(cs.IntToChar(cs.DeleteDomainPhishing(\"shop.example\")));"
          "cs.LoadDBPhishing(); out(cs.IntToChar(cs.AddDomainPhishing(\"bank.example\")));");
  // Mail recorded from a to b whitelists replies from b to a.
  EXPECT_EQ(logged, "0-1|domain|10|stores|01|1|10|2|1|0") << logged;
  // The template edits reach the file: extra=9 is written and proprieta is gone.
  const std::string tmpl = dir.Get("db/local_domain_add_config.vxtemplate");
  EXPECT_NE(tmpl.find("extra=9"), std::string::npos) << tmpl;
  EXPECT_EQ(tmpl.find("proprieta"), std::string::npos) << tmpl;
}

// The natives that reach peers: the resolver (look-ups and the HELO store's
// rebuild), the blocklist client and the phishing update over HTTP.
TEST_F(CronScript, NetworkNatives) {
  // The zone answers by "name type", using DNS type numbers: 15 MX, 2 NS, 16 TXT, 12 PTR, 1 A.
  ZoneResolver zone;
  SetAppPath(dir.Root().c_str());  // the zone set its own
  zone.zone["example.org 15"] = [](Wire& w) { w.Mx(10, "mx1.example.org"), ZoneResolver::Answers(w, 1); };
  zone.zone["example.org 2"] = [](Wire& w) {
    w.NameAnswer(2, "ns1.example.net").NameAnswer(2, "ns2.example.net");
    ZoneResolver::Answers(w, 2);
  };
  zone.zone["example.org 16"] = [](Wire& w) { w.Txt({"v=spf1 -all"}), ZoneResolver::Answers(w, 1); };
  zone.zone["2.0.0.127.in-addr.arpa 12"] = [](Wire& w) {
    w.NameAnswer(12, "mail.example.org"), ZoneResolver::Answers(w, 1);
  };
  zone.zone["www.example.org 1"] = [](Wire& w) { w.A(60, {198, 51, 100, 7}), ZoneResolver::Answers(w, 1); };
  zone.zone["1.2.0.192.a.example 1"] = [](Wire& w) { w.A(60, {127, 0, 0, 2}), ZoneResolver::Answers(w, 1); };
  zone.zone["local.org 15"] = [](Wire& w) { w.Mx(10, "mx.local.org"), ZoneResolver::Answers(w, 1); };
  zone.zone["mx.local.org 1"] = [](Wire& w) { w.A(60, {192, 0, 2, 10}), ZoneResolver::Answers(w, 1); };
  // The blocklist client asks the zone server on its port. "a.example|2.5" gives the listing zone
  // and the 2.5 that DNSBL_Score returns for it.
  CDnsBL bl;
  bl.AddNameServerDNS("127.0.0.1");
  bl.SetServerPort(zone.server.Port());
  bl.SetTimeOutBL(5000);
  bl.AddNameServerDNSBL("a.example|2.5");

  ScratchDir served;
  http_test::FileServer files(served.Root());
  ASSERT_TRUE(files.Ready());
  // The remote copy the phishing update fetches carries date "remote" and one domain, new.example,
  // that the local store lacks.
  served.Put("set.txt", "[SETTING]\r\nfirm=6\r\ndate=remote\r\n[DOMAIN]\r\ncount=1\r\nD0=new.example\r\n");
  BuildEngines();
  // The local store points its URL at the file server and has date "local", so GetDBPhishingDate
  // showing "remote" proves the update was applied.
  dir.Put("db/phishing.db", "[DOMAIN]\r\ncount=1\r\nD0=bank.example\r\n[SETTING]\r\nfirm=5\r\ndate=local\r\nURL=" +
                                files.Url("/set.txt") + "\r\n");
  ASSERT_EQ(phishing->ReloadDefaultDb(), 1);
  ASSERT_EQ(phishing->LoadDB(), 1);
  // local.org becomes a local domain, so its mail exchanger takes part in the HELO rebuild.
  ASSERT_GE(domains->InsertDomain("local.org"), 0);
  config.LoadBuffer(("[CONFIG]\napp_path=" + dir.Root() + "\nmyippub=192.0.2.10\nmyname=mail.local.org\n").c_str());
  config.ReadConfig();
  core.m_vx_dns = zone.dns.get();
  core.m_vx_dnsbl = &bl;
  // DNS_NS joins several names with ";", and DNSBL_Ns gives the zone that listed the address.
  EXPECT_EQ(Run("out(cs.DNS_MX(\"example.org\")); out(cs.DNS_NS(\"example.org\")); out(cs.DNS_TXT(\"example.org\"));"
                "out(cs.DNS_Reverse(\"127.0.0.2\")); out(cs.DNS_Resolve(\"www.example.org\"));"
                "out(cs.FloatToChar(cs.DNSBL_Score(\"192.0.2.1\")) + \"[\" + cs.DNSBL_Ns(\"192.0.2.1\") + \"]\");"
                "out(cs.IntToChar(cs.SetHeloRefresh()));"
                "out(cs.IntToChar(cs.UpDateDBPhishingFromWWW()) + cs.GetDBPhishingDate());"),
            "mx1.example.org|ns1.example.net;ns2.example.net|v=spf1 -all|mail.example.org|198.51.100.7|"
            "2.5[a.example]|1|1remote");
  // The rebuild added the local domain's MX host to the HELO table.
  EXPECT_TRUE(helo->IsForgetHelo("mx.local.org"));
  EXPECT_EQ(phishing->AddDomainFromGui("new.example"), 0);  // merged
}

// The community natives against a loopback community server.
TEST_F(CronScript, CommunityNatives) {
  // A loopback server with its own port plays the community server, and each query gets the reply
  // set by reply below.
  FakeDnsServer server("127.0.0.60", 0);
  CCommunityBrevant community;
  community.SetCentralServer("127.0.0.60");
  community.SetPort(server.Port());
  community.SetTimeOut(2000);
  community.SetSegretKey("0123456789abcdef0123456789abcdef");
  core.m_community = &community;
  // Answers every following query with text as one datagram.
  const auto reply = [&server](const std::string& text) {
    server.Respond([text](const SeenQuery&) {
      return std::vector<FakeDnsServer::Datagram>{{Wire::Bytes(text.begin(), text.end())}};
    });
  };
  reply("OK");
  // With "OK" from the server, VCTest gives 1 for the 32-character key and 0 for "short".
  EXPECT_EQ(Run("out(cs.IntToChar(cs.VCTest(\"fedcba9876543210fedcba9876543210\")) +"
                " cs.IntToChar(cs.VCTest(\"short\")));"),
            "10");
  // The reply holds two addresses and a piece that is not an address.
  reply("127.0.0.61 127.0.0.62 not/an/address");
  EXPECT_EQ(Run("HashArray a = new HashArray(); a.AddValueS(\"old\", \"x\");"
                "out(cs.IntToChar(cs.VCRefreshServer())); cs.VCGetServer(a);"
                "out(cs.IntToChar(a.GetRecordCount()) + a.GetS(\"127.0.0.62\"));"),
            "1|2127.0.0.62");
}

TEST_F(CronScript, ConfigurationEdits) {
  const std::string path = dir.Path("brevant.conf");
  // The file's listen_port value is checked on disk after each run to see what SaveConfig wrote.
  dir.Put("brevant.conf", "[CONFIG]\napp_path=" + dir.Root() + "\nlisten_port=2525\n[TEST]\ngo=0\n");
  ASSERT_TRUE(config.Load(path.c_str()));
  config.ReadConfig();
  // "12" is GetConfigToArray's 1 followed by the two records of [TEST], go and the new key.
  EXPECT_EQ(Run("HashArray a = new HashArray();"
                "cs.SetConfig(\"TEST\", \"new\", \"7\"); out(cs.GetConfig(\"new\", \"TEST\"));"
                "out(cs.IntToChar(cs.GetConfigToArray(a, \"TEST\")) + cs.IntToChar(a.GetRecordCount()));"
                "cs.DeleteFromConfig(\"TEST\", \"new\"); out(\"[\" + cs.GetConfig(\"new\") + \"]\");"
                // A known key edited and saved at once gets its old value back ...
                "cs.SetConfig(\"CONFIG\", \"listen_port\", \"2626\"); cs.SaveConfig();"),
            "7|12|[]");
  EXPECT_NE(dir.Get("brevant.conf").find("listen_port=2525"), std::string::npos);
  // ... and keeps the edit when the values are read again in between.
  EXPECT_EQ(Run("cs.SetConfig(\"CONFIG\", \"listen_port\", \"2626\"); cs.WaitForReplaceConfig(); cs.SaveConfig();"),
            "");
  EXPECT_NE(dir.Get("brevant.conf").find("listen_port=2626"), std::string::npos);
  // The application path is still the scratch root after the configuration was read and saved.
  EXPECT_STREQ(GetAppPath(), dir.Root().c_str());
}

TEST_F(CronScript, ReloadRequests) {
  // SetRebootConfig(1) sets the flag and lifts a level of -1 to 0 but keeps 2. SetRebootConfig(0)
  // or (2) clears the flag and sets the level to -1. SetLevelReBootConfig(4) sets the level only.
  const struct {
    int level_before;
    bool flag_before;
    const char* call;
    int level_after;
    bool flag_after;
  } cases[] = {
      {-1, false, "cs.SetRebootConfig(1);", 0, true},  {2, false, "cs.SetRebootConfig(1);", 2, true},
      {0, true, "cs.SetRebootConfig(0);", -1, false},  {3, true, "cs.SetRebootConfig(2);", -1, false},
      {-1, true, "cs.SetRebootConfig(0);", -1, false}, {-1, false, "cs.SetLevelReBootConfig(4);", 4, false},
  };
  for (const auto& c : cases) {
    // Level and flag are preset for each case, since the harness configuration carries over from
    // one case to the next.
    config.SetLevelReboot(c.level_before);
    config.SetReboot(c.flag_before);
    // The calls log nothing, so their effect is read from the configuration.
    EXPECT_EQ(Run(c.call), "");
    EXPECT_EQ(config.GetLevelReboot(), c.level_after) << c.call;
    EXPECT_EQ(config.IsToReboot(), c.flag_after) << c.call;
  }
}

}  // namespace
