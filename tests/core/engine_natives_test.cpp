// The natives every host script class shares, on a host whose engines the
// test chooses: without an engine, or with a null argument, each gives its
// neutral result ("", 0, -1 or the value named at it) and touches nothing.
#include "core/engine_natives.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/utility.h"
#include "base/vx_array.h"
#include "core/vx_antispam_script.h"
#include "engines/scoring/phishing.h"
#include "engines/spf/spf_algo.h"
#include "engines/stores/autolightwhitelist.h"
#include "engines/stores/greylist.h"
#include "engines/stores/localdomain.h"
#include "tests/base/scratch_dir.h"

namespace {

// Test host for the shared natives: the only engines it has are whatever a test puts into its
// public engines field, and the first test leaves that field as constructed and expects every
// native to stay neutral.
class Host : public VX_ENGINE_NATIVES {
public:
  CEngineView engines;

protected:
  // Returned by value on each call, so engines set on the field before a native runs are the ones
  // that native sees.
  CEngineView Engines() const override { return engines; }
  // No interpreter is running these natives, so they are called with no caller behind them.
  Interpreter* Caller() const override { return nullptr; }
};

// One row per native: its name labels a failure, call renders the result as text, and neutral is
// the text expected without engines.
struct Case {
  const char* native;
  std::function<std::string(Host&)> call;
  const char* neutral;
};

// Quotes a real string so an empty result reads "\"\"" and stays distinct from a null pointer,
// which reads null.
std::string Text(const char* text) { return text != nullptr ? std::string("\"") + text + "\"" : "null"; }

// Only whether an object came back matters here, not which one.
std::string Pointer(const void* object) { return object != nullptr ? "object" : "null"; }

// Truncates to an int so a score prints without decimals: 7.0f gives "7", where
// std::to_string(7.0f) would give "7.000000" and never match.
std::string Float(float value) { return std::to_string(static_cast<int>(value)); }

TEST(EngineNatives, WithoutEnginesEveryNativeIsNeutral) {
  // Shared by every native that fills an array, captured by reference in the lambdas; its record
  // count is checked at the end to show none of them wrote into it.
  VX_Array array;
  const std::vector<Case> cases = {
      {"GetConfig", [](Host& h) { return Text(h.GetConfig("listen_port", nullptr)); }, "\"\""},
      {"GetDomain", [](Host& h) { return Pointer(h.GetDomain("example.org")); }, "null"},
      {"DNSBL_Score", [](Host& h) { return Float(h.DNSBL_Score("192.0.2.1")); }, "0"},
      {"DNSBL_Ns", [](Host& h) { return Text(h.DNSBL_Ns("192.0.2.1")); }, "\"\""},
      {"DNS_Reverse", [](Host& h) { return Text(h.DNS_Reverse("192.0.2.1")); }, "\"\""},
      {"DNS_Resolve", [](Host& h) { return Text(h.DNS_Resolve("example.org")); }, "\"\""},
      {"DNS_MX", [](Host& h) { return Text(h.DNS_MX("example.org")); }, "\"\""},
      {"IsIpInferno", [](Host& h) { return std::to_string(h.IsIpInferno("192.0.2.1")); }, "0"},
      {"IsALWL", [](Host& h) { return std::to_string(h.IsALWL("a@b.c", "d@e.f")); }, "0"},
      {"ViewALWLDB", [&](Host& h) { return std::to_string(h.ViewALWLDB(&array, 100, 0, nullptr, 0)); }, "0"},
      {"IsLocalDomainByRCPT_TO", [](Host& h) { return std::to_string(h.IsLocalDomainByRCPT_TO("u@x.org")); }, "-1"},
      {"IsWhiteBlackList", [](Host& h) { return std::to_string(h.IsWhiteBlackList("u@x.org", "a@b.c")); }, "-1"},
      {"IsSpamLover", [](Host& h) { return std::to_string(h.IsSpamLover("u@x.org")); }, "0"},
      {"RecalculatingScoreByUser", [](Host& h) { return Float(h.RecalculatingScoreByUser(7, 5, "u@x.org")); }, "7"},
      {"IsSpamTrap", [](Host& h) { return std::to_string(h.IsSpamTrap("t@x.org")); }, "0"},
      {"GetSpamTrapResponse", [](Host& h) { return Text(h.GetSpamTrapResponse()); }, "\"\""},
      {"IsIpWhiteList", [](Host& h) { return std::to_string(h.IsIpWhiteList("192.0.2.1")); }, "0"},
      {"IsRelayIp", [](Host& h) { return std::to_string(h.IsRelayIp("192.0.2.1")); }, "0"},
      {"IsWhiteIpGreyList", [](Host& h) { return std::to_string(h.IsWhiteIpGreyList("192.0.2.1")); }, "0"},
      {"IsForgetHelo", [](Host& h) { return std::to_string(h.IsForgetHelo("x")); }, "0"},
      {"IsValidKeyVelkoCommunity", [](Host& h) { return std::to_string(h.IsValidKeyVelkoCommunity()); }, "0"},
      {"VelkoCommunityQuery", [](Host& h) { return Float(h.VelkoCommunityQuery("192.0.2.1", "", "")); }, "0"},
      {"VelkoCommunityGetEnumStringFormScore", [](Host& h) { return Text(h.VelkoCommunityGetEnumStringFormScore(9)); },
       "\"NEUTRAL\""},
      {"SPFQuery", [](Host& h) { return std::to_string(h.SPFQuery("192.0.2.1", "a@b.c", "h")); }, "3"},
      {"PrepareTriplesGreyList",
       [](Host& h) { return Text(h.PrepareTriplesGreyList("t@x.org", "192.0.2.1", "a@b.c", "h", "r")); }, "\"\""},
      {"PassGreyList", [](Host& h) { return std::to_string(h.PassGreyList("k")); }, "0"},
      {"GetForgedCountGreyList", [](Host& h) { return std::to_string(h.GetForgedCountGreyList("k")); }, "0"},
      {"ViewGreyListDB", [&](Host& h) { return std::to_string(h.ViewGreyListDB(&array, 100, 0, nullptr, 0)); }, "0"},
      {"GetConfigToArray", [&](Host& h) { return std::to_string(h.GetConfigToArray(&array, nullptr)); }, "0"},
      {"InsertDomain", [](Host& h) { return std::to_string(h.InsertDomain("x.org")); }, "-1"},
      {"DeleteDomain", [](Host& h) { return std::to_string(h.DeleteDomain("x.org")); }, "0"},
      {"GetDBRamDomains", [](Host& h) { return Pointer(h.GetDBRamDomain()); }, "null"},
      {"GetDBRamSpamTrap", [](Host& h) { return Pointer(h.GetDBRamSpamTrap()); }, "null"},
      {"GetDBRamIpInferno", [](Host& h) { return Pointer(h.GetDBRamIpInferno()); }, "null"},
      {"GetDBRamHelo", [](Host& h) { return Pointer(h.GetDBRamHelo()); }, "null"},
      {"GetRulesDB", [](Host& h) { return Pointer(h.GetRulesDB()); }, "null"},
      {"GetDBBayes", [](Host& h) { return Pointer(h.GetDBBayes()); }, "null"},
      {"SetHeloRefresh", [](Host& h) { return std::to_string(h.SetHeloRefreshThread()); }, "0"},
      {"VCTest", [](Host& h) { return std::to_string(h.VCTest("key")); }, "0"},
      {"VCRefreshServer", [](Host& h) { return std::to_string(h.VCRefreshServer()); }, "0"},
      {"AddDomainPhishing", [](Host& h) { return std::to_string(h.AddDomainPhishing("x.org")); }, "0"},
      {"UpDateDomainPhishing", [](Host& h) { return std::to_string(h.UpDateDomainPhishing("x.org", "y.org")); }, "0"},
      {"DeleteDomainPhishing", [](Host& h) { return std::to_string(h.DeleteDomainPhishing("x.org")); }, "0"},
      {"UpDateDBPhishingFromWWW", [](Host& h) { return std::to_string(h.UpDateDBPhishingFromWWW()); }, "0"},
      {"GetDBPhishingDate", [](Host& h) { return Text(h.GetDBPhishingDate()); }, "\"\""},
  };
  // Built without setting any engine, so every call below must take the no-engine path.
  Host host;
  // The natives without a result must not reach anything either.
  host.AddIpInferno("192.0.2.1", 1);
  host.AddALWL("a@b.c", "d@e.f");
  host.StatisticValue("k", 1, 0, 1, 1);
  host.VelkoCommunityAnnunce("192.0.2.1", "", "");
  host.AddToGreyList("k");
  host.ResetForgedCountGreyList("k");
  host.SetConfig("S", "k", "v");
  host.DeleteFromConfig("S", "k");
  host.WaitForReplaceConfig();
  host.SaveConfig();
  host.SetLevelReBootConfig(0);
  host.SetRebootConfig(1);
  host.SaveDomain();
  host.LoadDomainConfig();
  host.AddVarToDomainTemplate("ADD_VARIABLES", "x", "1");
  host.DeleteVarFromDomainTemplate("ADD_VARIABLES", "x");
  host.LoadALWL();
  // These two also receive the shared array, so the empty-array check after the loop covers them
  // as well.
  host.VCGetServer(&array);
  host.ViewPhishingDB(&array);
  host.LoadDBPhishing();
  host.DeletePersistentOBJ("p");
  // The row's name goes into the failure message, so a single failing native is reported by name
  // rather than as an anonymous row.
  for (const Case& c : cases) EXPECT_EQ(c.call(host), c.neutral) << c.native;
  // Zero records after all the calls means no native that was given the array wrote into it.
  EXPECT_EQ(array.GetRecordCount(), 0);
}

// Unlike the first test, real engines are plugged in here, so a neutral result can only come from
// the null check in the native itself.
TEST(EngineNatives, NullArgumentsNeverReachTheEngines) {
  CAutoLightWhiteList alwl;
  CGreyList greylist;
  Cphishing phishing;
  Host host;
  // The engine objects live on this stack frame and are only pointed to by the host.
  host.engines.alwl = &alwl;
  host.engines.greylist = &greylist;
  host.engines.phishing = &phishing;
  // Null sender and null recipient are each tried on their own, so both of the native's null
  // checks are exercised.
  host.AddALWL(nullptr, "d@e.f");
  host.AddALWL("a@b.c", nullptr);
  EXPECT_EQ(host.IsALWL(nullptr, "d@e.f"), 0);
  EXPECT_EQ(host.ViewALWLDB(nullptr, 100, 0, nullptr, 0), 0);
  EXPECT_EQ(host.ViewGreyListDB(nullptr, 100, 0, nullptr, 0), 0);
  // A null client address gives the neutral SPF result rather than a query.
  EXPECT_EQ(host.SPFQuery(nullptr, "a@b.c", "h"), CSPF_Algo::kNeutral);
  EXPECT_EQ(host.AddDomainPhishing(nullptr), 0);
  EXPECT_EQ(host.UpDateDomainPhishing("x.org", nullptr), 0);
  EXPECT_EQ(host.DeleteDomainPhishing(nullptr), 0);
  host.ViewPhishingDB(nullptr);
  // No record in the real store shows that neither null AddALWL call got through to it.
  EXPECT_EQ(alwl.GetRecordCount(), 0);
}

// Output is the running script's: an object without an instance, of any
// host class, prints nothing.
TEST(EngineNatives, PrintWithoutAnInstanceWritesNothing) {
  // Constructed with no instance behind it, so Print has no running script to write to.
  VX_ANTISPAM_SCRIPT none(nullptr);
  // Standard output is captured so that any stray write by Print would show up in the comparison
  // below.
  testing::internal::CaptureStdout();
  none.Print("lost");
  // A null text goes the same way as a real one: nothing is written.
  none.Print(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A template name that the file would not read back as it was given (its
// blanks dropped, cut at "=", a "[" or a line end taken out) is refused and
// the template is left as it was; a plain name is written. Without a
// template nothing is written.
TEST(EngineNatives, DomainTemplateTakesOnlyNamesItReadsBackAsGiven) {
  ScratchDir dir;
  mkdir(dir.Path("db").c_str(), 0750);
  // Pointing the application path at the scratch directory makes the domain template resolve to
  // the file put there.
  SetAppPath(dir.Root().c_str());
  const std::string path = "db/local_domain_add_config.vxtemplate";
  // The existing section and line use CRLF, the line ending the written template is expected to
  // keep.
  const std::string original = "[ADD_VARIABLES]\r\nx=1\r\n";
  dir.Put(path, original);
  CLocalDomain domains;
  Host host;
  host.engines.domains = &domains;
  // Each name here would read back differently: "a=b" would come back as a, " x" and "x\t " would
  // lose their blanks, and "" has no name at all, so each call must return 0.
  for (const char* name : {"sp ace", "a=b", " x", "x\t ", "[x", "a\r\nb", ""})
    EXPECT_EQ(host.AddVarToDomainTemplate("ADD_VARIABLES", name, "2"), 0) << name;
  // Byte for byte the same, so no refused name left even a partial line behind.
  EXPECT_EQ(dir.Get(path), original);
  // A tab inside the name is kept, since only leading and trailing blanks would be lost on reading
  // it back, so the name is accepted and the call returns 1.
  EXPECT_EQ(host.AddVarToDomainTemplate("ADD_VARIABLES", "tab\tname", "2"), 1);
  // The new variable goes in right after the section header, ahead of the line that was already
  // there.
  EXPECT_EQ(dir.Get(path), "[ADD_VARIABLES]\r\ntab\tname=2\r\nx=1\r\n");
  std::remove(dir.Path(path).c_str());
  // With the template file gone the call returns 0.
  EXPECT_EQ(host.AddVarToDomainTemplate("ADD_VARIABLES", "y", "2"), 0);
  // The call also does not create the file.
  EXPECT_FALSE(dir.Exists(path));
}

}  // namespace
