// SPF checks against real name servers on loopback addresses: a scripted
// server (zone written per case, every question logged) and dnsmasq.
#include "engines/spf/spf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/utility.h"
#include "engines/dns/dns.h"
#include "engines/spf/spf_address.h"
#include "tests/base/loopback.h"
#include "tests/base/scratch_dir.h"
#include "tests/engines/dns/zone_dns_server.h"
#include "tests/engines/free_udp_port.h"
#include "tests/engines/spawned_process.h"

namespace {

using Names = std::vector<std::string>;

constexpr const char* kZoneAddress = "127.0.0.57";
constexpr const char* kDnsmasqAddress = "127.0.0.58";

// A fresh application directory with its own resolver and SPF engine: every
// case starts with empty caches.
struct Engine {
  // Builds everything in a fixed order. The application path goes to the scratch directory first,
  // then its "db" subdirectory is made (mode 0700), then the resolver, and the SPF engine last,
  // since it is handed the resolver's pointer. The resolver asks only the one server given, on the
  // given port.
  Engine(const std::string& server, uint16_t port, int timeout_ms = 5000) {
    // Pointing the application path at this object's own scratch directory, before the resolver
    // and engine exist, is what makes two Engines in one test independent of each other.
    SetAppPath(dir.Root().c_str());
    mkdir(dir.Path("db").c_str(), 0700);
    dns = std::make_unique<CDns>();
    dns->SetServerPort(port);
    dns->SetTimeOut(timeout_ms);  // generous: a loaded machine must not turn answers into silence
    dns->AddNameServerDNS(server.c_str());
    // CSPF keeps the raw pointer from dns.get(); the unique_ptr in dns still owns the resolver.
    spf = std::make_unique<CSPF>(dns.get());
  }

  // Declared first, so it is built before the constructor body runs and destroyed after both
  // pointers below.
  ScratchDir dir;
  // Members are destroyed in reverse order, so spf goes before dns and the engine never outlives
  // the resolver it points to.
  std::unique_ptr<CDns> dns;
  std::unique_ptr<CSPF> spf;
};

// One scripted name server serves every test of the suite. Each Fresh call replaces its zone and
// empties its question log, so the questions seen after a check belong to that check alone.
class ZoneServer : public ::testing::Test {
protected:
  // The server is started only when the Python interpreter it needs is executable. Otherwise
  // s_server stays null and SetUp skips every test instead of failing it.
  static void SetUpTestSuite() {
    if (access(ZoneDnsServer::kPython, X_OK) == 0) s_server = new ZoneDnsServer(kZoneAddress);
  }
  // Runs once after the last test of the suite. Deleting the server ends it, and resetting the
  // pointer keeps a later suite run from seeing a freed object.
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }
  // The skip covers a machine without Python. A server that exists but is not Ready is a failure,
  // not a skip.
  void SetUp() override {
    if (s_server == nullptr) GTEST_SKIP() << "no python3";
    ASSERT_TRUE(s_server->Ready()) << "the scripted name server did not start (python3-dnslib missing?)";
  }

  // A new engine for zone, with no question asked yet.
  std::unique_ptr<Engine> Fresh(const std::string& zone, int timeout_ms = 5000) {
    // The zone is swapped before the log is cleared. A question that reaches the server while the
    // zone changes is then dropped with the rest, and Asked() afterwards holds only the new
    // engine's questions.
    s_server->SetZone(zone);
    s_server->ForgetQueries();
    return std::make_unique<Engine>(kZoneAddress, s_server->Port(), timeout_ms);
  }
  // One entry per question in arrival order, written as "name TYPE", with " TCP" appended when the
  // question came over TCP (see RecordTooLongForADatagram).
  static Names Asked() { return s_server->Queries(); }

  // One check: a zone text with one record per line in the form "name TYPE data", the sender's IP,
  // MAIL FROM and HELO, and the code GetSPFQuery must return. By SPFResultString, 0 is Pass, 1
  // SoftFail, 2 Fail, 3 Neutral, 4 None, 5 TempError and 6 PermError.
  struct Case {
    const char* what;
    std::string zone;
    const char* ip;
    const char* mailfrom;
    const char* helo;
    int expected;
    Names asked;  // every question in order; empty: not checked
  };

  // Checks each case from empty caches, then again: the second answer comes
  // from the verdict cache without a question.
  void Run(const std::vector<Case>& cases) {
    // Every case gets its own Engine, so no verdict cached by an earlier case can answer a later
    // one.
    for (const Case& c : cases) {
      // Names the failing case in gtest's output, since every case is checked by the same few
      // lines.
      SCOPED_TRACE(c.what);
      auto engine = Fresh(c.zone);
      EXPECT_EQ(engine->spf->GetSPFQuery(c.ip, c.mailfrom, c.helo), c.expected);
      // The log is copied right after the first check so that the repeat can be compared against
      // it.
      const Names first = Asked();
      if (!c.asked.empty()) {
        EXPECT_EQ(first, c.asked);
      }
      // The same three inputs again on the same engine. This must give the same code.
      EXPECT_EQ(engine->spf->GetSPFQuery(c.ip, c.mailfrom, c.helo), c.expected);
      // An unchanged log shows that the repeat was answered without a question reaching the
      // server.
      EXPECT_EQ(Asked(), first) << "the repeat asked again";
      // After two identical checks the engine holds exactly one stored entry, so the repeat found
      // the first entry and did not add another.
      EXPECT_EQ(engine->spf->GetRealRecordCount(), 1);
    }
  }

  // Null until SetUpTestSuite, and again after TearDownTestSuite. SetUp relies on that null to
  // skip.
  static ZoneDnsServer* s_server;
};

// The out-of-class definition the static member needs. It starts at null.
ZoneDnsServer* ZoneServer::s_server = nullptr;

const std::string kRange = "example.org TXT \"v=spf1 ip4:192.0.2.0/24 -all\"\n";

TEST_F(ZoneServer, QualifiersAndIp4) {
  const Names txt = {"example.org TXT"};
  const std::vector<Case> cases = {
      {"inside the range", kRange, "192.0.2.55", "joe@example.org", "h", 0, txt},
      {"outside, -all", kRange, "198.51.100.1", "joe@example.org", "h", 2, txt},
      {"outside, ~all", "example.org TXT \"v=spf1 ip4:192.0.2.0/24 ~all\"", "198.51.100.1", "joe@example.org", "h", 1,
       txt},
      {"outside, ?all", "example.org TXT \"v=spf1 ip4:192.0.2.0/24 ?all\"", "198.51.100.1", "joe@example.org", "h", 3,
       txt},
      {"outside, +all", "example.org TXT \"v=spf1 ip4:192.0.2.0/24 +all\"", "198.51.100.1", "joe@example.org", "h", 0,
       txt},
      {"+ qualifier", "example.org TXT \"v=spf1 +ip4:192.0.2.55 -all\"", "192.0.2.55", "joe@example.org", "h", 0, txt},
      {"- qualifier", "example.org TXT \"v=spf1 -ip4:192.0.2.55 +all\"", "192.0.2.55", "joe@example.org", "h", 2, txt},
      {"~ qualifier", "example.org TXT \"v=spf1 ~ip4:192.0.2.55 +all\"", "192.0.2.55", "joe@example.org", "h", 1, txt},
      {"? qualifier", "example.org TXT \"v=spf1 ?ip4:192.0.2.55 -all\"", "192.0.2.55", "joe@example.org", "h", 3, txt},
      {"/0 takes everyone", "example.org TXT \"v=spf1 ip4:0.0.0.0/0 -all\"", "203.0.113.9", "joe@example.org", "h", 0,
       txt},
      {"/32", "example.org TXT \"v=spf1 ip4:192.0.2.55/32 -all\"", "192.0.2.56", "joe@example.org", "h", 2, txt},
      {"no length is /32", "example.org TXT \"v=spf1 ip4:192.0.2.55 -all\"", "192.0.2.55", "joe@example.org", "h", 0,
       txt},
      {"no length, neighbour", "example.org TXT \"v=spf1 ip4:192.0.2.55 -all\"", "192.0.2.54", "joe@example.org", "h",
       2, txt},
      {"/25 boundary", "example.org TXT \"v=spf1 ip4:192.0.2.0/25 -all\"", "192.0.2.128", "joe@example.org", "h", 2,
       txt},
      {"length over 32 is 32", "example.org TXT \"v=spf1 ip4:192.0.2.0/40 -all\"", "192.0.2.1", "joe@example.org", "h",
       2, txt},
      {"bad address", "example.org TXT \"v=spf1 ip4:192.0.2.300 -all\"", "192.0.2.55", "joe@example.org", "h", 6, txt},
      {"no address", "example.org TXT \"v=spf1 ip4 ip4: -all\"", "192.0.2.55", "joe@example.org", "h", 2, txt},
      {"upper-case record", "example.org TXT \"V=SPF1 IP4:192.0.2.55 -ALL\"", "192.0.2.55", "Joe@EXAMPLE.org", "h", 0,
       txt},
  };
  // Each case is checked twice, and the second answer must come without a question.
  Run(cases);
}

// A shared base zone that each case extends with its own example.org lines. In "a through a CNAME
// chain" the log shows one A question for each name along www to alias to mail. In "mx, hostless
// exchange first" the exchange gone.example.org has no address, and the check goes on to
// mail.example.org.
TEST_F(ZoneServer, AddressMechanisms) {
  const std::string hosts =
      "mail.example.org A 192.0.2.55\n"
      "wide.example.org A 192.0.2.1\n"
      "www.example.org CNAME alias.example.org\n"
      "alias.example.org CNAME mail.example.org\n"
      "other.org MX 10 wide.example.org\n"
      "10.2.0.192.in-addr.arpa PTR host.example.org\n"
      "host.example.org A 198.51.100.7\n"
      "host.example.org A 192.0.2.55\n";
  const std::vector<Case> cases = {
      {"a, own domain",
       hosts + "example.org TXT \"v=spf1 a -all\"\nexample.org A 192.0.2.55",
       "192.0.2.55",
       "joe@example.org",
       "h",
       0,
       {"example.org TXT", "example.org A"}},
      {"a:domain",
       hosts + "example.org TXT \"v=spf1 a:mail.example.org -all\"",
       "192.0.2.55",
       "joe@example.org",
       "h",
       0,
       {"example.org TXT", "mail.example.org A"}},
      {"a:domain misses",
       hosts + "example.org TXT \"v=spf1 a:mail.example.org -all\"",
       "192.0.2.56",
       "joe@example.org",
       "h",
       2,
       {}},
      {"a/24, own domain",
       hosts + "example.org TXT \"v=spf1 a/24 -all\"\nexample.org A 192.0.2.1",
       "192.0.2.55",
       "joe@example.org",
       "h",
       0,
       {"example.org TXT", "example.org A"}},
      {"a:domain/24",
       hosts + "example.org TXT \"v=spf1 a:wide.example.org/24 -all\"",
       "192.0.2.55",
       "joe@example.org",
       "h",
       0,
       {}},
      {"a through a CNAME chain",
       hosts + "example.org TXT \"v=spf1 a:www.example.org -all\"",
       "192.0.2.55",
       "joe@example.org",
       "h",
       0,
       {"example.org TXT", "www.example.org A", "alias.example.org A", "mail.example.org A"}},
      {"a: no such name",
       hosts + "example.org TXT \"v=spf1 a:none.example.org ~all\"",
       "192.0.2.55",
       "joe@example.org",
       "h",
       1,
       {"example.org TXT", "none.example.org A"}},
      {"mx, hostless exchange first",
       hosts + "example.org TXT \"v=spf1 mx -all\"\n"
               "example.org MX 10 gone.example.org\nexample.org MX 20 mail.example.org",
       "192.0.2.55",
       "joe@example.org",
       "h",
       0,
       {"example.org TXT", "example.org MX", "gone.example.org A", "mail.example.org A"}},
      {"mx:domain/24",
       hosts + "example.org TXT \"v=spf1 mx:other.org/24 -all\"",
       "192.0.2.99",
       "joe@example.org",
       "h",
       0,
       {"example.org TXT", "other.org MX", "wide.example.org A"}},
      {"mx/24 means mx with 24",
       hosts + "example.org TXT \"v=spf1 mx/24 -all\"\nexample.org MX 5 wide.example.org",
       "192.0.2.99",
       "joe@example.org",
       "h",
       0,
       {}},
      {"mx without exchanges",
       hosts + "example.org TXT \"v=spf1 mx -all\"",
       "192.0.2.55",
       "joe@example.org",
       "h",
       2,
       {"example.org TXT", "example.org MX"}},
      {"ptr",
       hosts + "example.org TXT \"v=spf1 ptr -all\"\nexample.org A 192.0.2.10",
       "192.0.2.55",
       "joe@example.org",
       "h",
       0,
       {"example.org TXT", "example.org A", "10.2.0.192.in-addr.arpa PTR", "host.example.org A"}},
      {"ptr misses",
       hosts + "example.org TXT \"v=spf1 ptr -all\"\nexample.org A 192.0.2.10",
       "192.0.2.56",
       "joe@example.org",
       "h",
       2,
       {}},
      {"exists",
       hosts + "example.org TXT \"v=spf1 exists:mail.example.org -all\"",
       "203.0.113.1",
       "joe@example.org",
       "h",
       0,
       {"example.org TXT", "mail.example.org A"}},
      {"exists, no name",
       hosts + "example.org TXT \"v=spf1 exists:none.example.org -all\"",
       "203.0.113.1",
       "joe@example.org",
       "h",
       2,
       {}},
      {"exists, name without addresses",
       hosts + "example.org TXT \"v=spf1 exists:other.org -all\"",
       "203.0.113.1",
       "joe@example.org",
       "h",
       2,
       {"example.org TXT", "other.org A"}},
  };
  // Cases with an empty question list check only the codes and the repeat.
  Run(cases);
}

// Worked examples: a -all that comes before a matching ip4 term still gives Pass, because all only
// sets the default. Of "-all ~all" the second wins, giving 1. A bare "all" or no all term leaves
// 3. Two character strings of one TXT record are joined with nothing between them, so "ip4:192.0."
// and "2.0/24" form one range.
TEST_F(ZoneServer, RecordShapes) {
  const Names txt = {"example.org TXT"};
  // Two records that both start with "v=spf1" give PermError 6 even when one of them matches.
  // Texts starting "v=spf10", "v=spf1x" or "v=spf2" are not records, so when only those exist the
  // result is 3.
  const std::vector<Case> cases = {
      {"all only sets the default", "example.org TXT \"v=spf1 -all ip4:192.0.2.1\"", "192.0.2.1", "joe@example.org",
       "h", 0, txt},
      {"the last all term wins", "example.org TXT \"v=spf1 -all ~all\"", "192.0.2.1", "joe@example.org", "h", 1, txt},
      {"bare all does nothing", "example.org TXT \"v=spf1 all\"", "192.0.2.1", "joe@example.org", "h", 3, txt},
      {"no all term", "example.org TXT \"v=spf1 ip4:10.0.0.1\"", "192.0.2.1", "joe@example.org", "h", 3, txt},
      {"strings joined", "example.org TXT \"v=spf1 ip4:192.0.\" \"2.0/24 -all\"", "192.0.2.55", "joe@example.org", "h",
       0, txt},
      {"strings joined, outside", "example.org TXT \"v=spf1 ip4:192.0.\" \"2.0/24 -all\"", "192.0.3.1",
       "joe@example.org", "h", 2, txt},
      {"blank runs", "example.org TXT \"v=spf1   ip4:192.0.2.55    -all  \"", "192.0.2.55", "joe@example.org", "h", 0,
       txt},
      // Which of two records the domain meant cannot be known.
      {"two records, one matching",
       "example.org TXT \"v=spf1 ip4:192.0.2.1 -all\"\n"
       "example.org TXT \"v=spf1 ip4:192.0.2.55 -all\"",
       "192.0.2.55", "joe@example.org", "h", 6, txt},
      {"two records, none matching",
       "example.org TXT \"v=spf1 ip4:192.0.2.1 -all\"\n"
       "example.org TXT \"v=spf1 ip4:192.0.2.55 ~all\"",
       "192.0.2.9", "joe@example.org", "h", 6, txt},
      {"two records beside other text",
       "example.org TXT \"site-verification=abc\"\n"
       "example.org TXT \"v=spf1 -all\"\nexample.org TXT \"v=spf1 -all\"",
       "192.0.2.9", "joe@example.org", "h", 6, txt},
      // Only a text whose first term is "v=spf1" is a record.
      {"v=spf10 beside the record",
       "example.org TXT \"v=spf10\"\n"
       "example.org TXT \"v=spf1 ip4:192.0.2.55 -all\"",
       "192.0.2.55", "joe@example.org", "h", 0, txt},
      {"v=spf1x beside the record",
       "example.org TXT \"v=spf1x bogus\"\n"
       "example.org TXT \"v=spf1 ip4:192.0.2.55 -all\"",
       "192.0.2.56", "joe@example.org", "h", 2, txt},
      {"v=spf1x alone", "example.org TXT \"v=spf1x ip4:192.0.2.55 -all\"", "192.0.2.9", "joe@example.org", "h", 3, txt},
      {"v=spf1 alone is a record", "example.org TXT \"v=spf1\"\nexample.org TXT \"v=spf1 -all\"", "192.0.2.9",
       "joe@example.org", "h", 6, txt},
      {"other text records only", "example.org TXT \"site-verification=abc\"\nexample.org TXT \"v=spf2 -all\"",
       "192.0.2.9", "joe@example.org", "h", 3, txt},
      {"no text record", "example.org A 192.0.2.9", "192.0.2.9", "joe@example.org", "h", 3, txt},
      {"no such domain", "", "192.0.2.9", "joe@example.org", "h", 3, txt},
      {"unknown and v terms", "example.org TXT \"v=spf1 foo=bar spf2 -all\"", "192.0.2.9", "joe@example.org", "h", 2,
       txt},
      {"exp is looked up, changes nothing",
       "example.org TXT \"v=spf1 exp=why.example.org -all\"",
       "192.0.2.9",
       "joe@example.org",
       "h",
       2,
       {"example.org TXT", "why.example.org TXT"}},
  };
  // In the "exp" case the explanation's TXT is asked after the record, and the result is still the
  // Fail of -all.
  Run(cases);
}

// Inside an include, only a Pass counts as a match. The included record's Fail or Neutral leaves
// the outer record to go on, and the include term's own qualifier decides the code once it matches
// ("~include" gives 1).
TEST_F(ZoneServer, IncludeAndRedirect) {
  const std::string inc = "inc.org TXT \"v=spf1 ip4:192.0.2.55 -all\"\n";
  // Loops are told apart from repeats. "include of itself", "include loop" and "redirect loop"
  // give 6. A domain reached twice on different paths, or named twice in a row, is asked only once
  // and is not a loop.
  const std::vector<Case> cases = {
      {"include passes",
       inc + "example.org TXT \"v=spf1 include:inc.org -all\"",
       "192.0.2.55",
       "joe@example.org",
       "h",
       0,
       {"example.org TXT", "inc.org TXT"}},
      {"include passes, its qualifier",
       inc + "example.org TXT \"v=spf1 ~include:inc.org -all\"",
       "192.0.2.55",
       "joe@example.org",
       "h",
       1,
       {}},
      {"included -all leaves the outer default",
       inc + "example.org TXT \"v=spf1 include:inc.org ~all\"",
       "192.0.2.56",
       "joe@example.org",
       "h",
       1,
       {"example.org TXT", "inc.org TXT"}},
      {"included -ip4 is no match",
       "inc.org TXT \"v=spf1 -ip4:192.0.2.56\"\n"
       "example.org TXT \"v=spf1 include:inc.org ?all\"",
       "192.0.2.56",
       "joe@example.org",
       "h",
       3,
       {}},
      {"included ?all does not turn -all",
       "inc.org TXT \"v=spf1 ?all\"\n"
       "example.org TXT \"v=spf1 include:inc.org -all\"",
       "192.0.2.56",
       "joe@example.org",
       "h",
       2,
       {}},
      {"included +all passes",
       "inc.org TXT \"v=spf1 +all\"\nexample.org TXT \"v=spf1 include:inc.org -all\"",
       "192.0.2.56",
       "joe@example.org",
       "h",
       0,
       {}},
      // An include, or a redirect that is used, whose record is missing,
      // doubled or leads back ends the check with PermError, whatever the
      // outer record says.
      {"include without record",
       "example.org TXT \"v=spf1 include:none.org -all\"",
       "192.0.2.56",
       "joe@example.org",
       "h",
       6,
       {"example.org TXT", "none.org TXT"}},
      {"include of other text only",
       "inc.org TXT \"site-verification=abc\"\nexample.org TXT \"v=spf1 include:inc.org -all\"",
       "192.0.2.56",
       "joe@example.org",
       "h",
       6,
       {"example.org TXT", "inc.org TXT"}},
      {"include of two records",
       inc + "inc.org TXT \"v=spf1 +all\"\nexample.org TXT \"v=spf1 include:inc.org -all\"",
       "192.0.2.55",
       "joe@example.org",
       "h",
       6,
       {"example.org TXT", "inc.org TXT"}},
      {"include of itself",
       "example.org TXT \"v=spf1 include:example.org ip4:192.0.2.55 -all\"",
       "192.0.2.55",
       "joe@example.org",
       "h",
       6,
       {"example.org TXT"}},
      {"include twice is followed once",
       inc + "example.org TXT \"v=spf1 include:inc.org include:inc.org -all\"",
       "192.0.2.56",
       "joe@example.org",
       "h",
       2,
       {"example.org TXT", "inc.org TXT"}},
      {"include loop",
       "a.org TXT \"v=spf1 include:b.org -all\"\nb.org TXT \"v=spf1 include:a.org ip4:192.0.2.55\"",
       "192.0.2.55",
       "joe@a.org",
       "h",
       6,
       {"a.org TXT", "b.org TXT"}},
      {"include loop, no match",
       "a.org TXT \"v=spf1 include:b.org -all\"\nb.org TXT \"v=spf1 include:a.org\"",
       "192.0.2.56",
       "joe@a.org",
       "h",
       6,
       {}},
      {"loop through a redirect",
       "a.org TXT \"v=spf1 redirect=b.org\"\nb.org TXT \"v=spf1 include:a.org -all\"",
       "192.0.2.56",
       "joe@a.org",
       "h",
       6,
       {"a.org TXT", "b.org TXT"}},
      {"redirect loop",
       "a.org TXT \"v=spf1 redirect=b.org\"\nb.org TXT \"v=spf1 redirect=a.org\"",
       "192.0.2.56",
       "joe@a.org",
       "h",
       6,
       {"a.org TXT", "b.org TXT"}},
      {"a domain included on two paths is no loop",
       inc + "b.org TXT \"v=spf1 include:inc.org\"\n"
             "a.org TXT \"v=spf1 include:b.org include:inc.org ~all\"",
       "192.0.2.56",
       "joe@a.org",
       "h",
       1,
       {"a.org TXT", "b.org TXT", "inc.org TXT"}},
      {"included PermError ends the check",
       "inc.org TXT \"v=spf1 ip4:1.2.3.999\"\n"
       "example.org TXT \"v=spf1 include:inc.org +all\"",
       "192.0.2.56",
       "joe@example.org",
       "h",
       6,
       {}},
      {"a in an included record means its domain",
       "inc.org TXT \"v=spf1 a -all\"\ninc.org A 192.0.2.55\n"
       "example.org TXT \"v=spf1 include:inc.org -all\"\nexample.org A 192.0.2.1",
       "192.0.2.55",
       "joe@example.org",
       "h",
       0,
       {"example.org TXT", "inc.org TXT", "inc.org A"}},
      {"redirect",
       "_spf.example.org TXT \"v=spf1 ip4:192.0.2.0/24 -all\"\n"
       "example.org TXT \"v=spf1 redirect=_spf.example.org\"",
       "192.0.2.55",
       "joe@example.org",
       "h",
       0,
       {"example.org TXT", "_spf.example.org TXT"}},
      {"redirect, its default",
       "_spf.example.org TXT \"v=spf1 ip4:192.0.2.0/24 -all\"\n"
       "example.org TXT \"v=spf1 redirect=_spf.example.org\"",
       "198.51.100.1",
       "joe@example.org",
       "h",
       2,
       {}},
      {"redirected terms come after the rest",
       "_spf.example.org TXT \"v=spf1 -all\"\n"
       "example.org TXT \"v=spf1 redirect=_spf.example.org ip4:192.0.2.55\"",
       "192.0.2.55",
       "joe@example.org",
       "h",
       0,
       {}},
      {"redirected a means its domain",
       "_spf.example.org TXT \"v=spf1 a -all\"\n_spf.example.org A 192.0.2.55\n"
       "example.org TXT \"v=spf1 redirect=_spf.example.org\"",
       "192.0.2.55",
       "joe@example.org",
       "h",
       0,
       {"example.org TXT", "_spf.example.org TXT", "_spf.example.org A"}},
      {"redirect to no record",
       "example.org TXT \"v=spf1 redirect=none.org\"",
       "192.0.2.55",
       "joe@example.org",
       "h",
       6,
       {"example.org TXT", "none.org TXT"}},
      {"redirect to two records",
       "_spf.example.org TXT \"v=spf1 -all\"\n_spf.example.org TXT \"v=spf1 +all\"\n"
       "example.org TXT \"v=spf1 redirect=_spf.example.org\"",
       "192.0.2.55",
       "joe@example.org",
       "h",
       6,
       {"example.org TXT", "_spf.example.org TXT"}},
      {"include of v=spf1x beside the record",
       inc + "inc.org TXT \"v=spf1x +all\"\nexample.org TXT \"v=spf1 include:inc.org -all\"",
       "192.0.2.55",
       "joe@example.org",
       "h",
       0,
       {"example.org TXT", "inc.org TXT"}},
      // A redirect is used only when no term matched and the record has no
      // all term; one not used is not looked up and cannot spoil the answer.
      {"redirect beside ~all, no record there",
       "example.org TXT \"v=spf1 redirect=none.org ~all\"",
       "192.0.2.56",
       "joe@example.org",
       "h",
       1,
       {"example.org TXT"}},
      {"redirect beside ~all, its server silent",
       "example.org TXT \"v=spf1 redirect=silent.org ~all\"\nsilent.org SILENT",
       "192.0.2.56",
       "joe@example.org",
       "h",
       1,
       {"example.org TXT"}},
      {"redirect after -all",
       "example.org TXT \"v=spf1 -all redirect=none.org\"",
       "192.0.2.56",
       "joe@example.org",
       "h",
       2,
       {"example.org TXT"}},
      {"redirect beside a matching term",
       "example.org TXT \"v=spf1 redirect=none.org ip4:192.0.2.55\"",
       "192.0.2.55",
       "joe@example.org",
       "h",
       0,
       {"example.org TXT"}},
      {"redirect used after the terms",
       "_spf.example.org TXT \"v=spf1 -all\"\n"
       "example.org TXT \"v=spf1 redirect=_spf.example.org ip4:192.0.2.1\"",
       "192.0.2.55",
       "joe@example.org",
       "h",
       2,
       {"example.org TXT", "_spf.example.org TXT"}},
      {"redirect loop not used",
       "a.org TXT \"v=spf1 redirect=b.org\"\nb.org TXT \"v=spf1 redirect=a.org ~all\"",
       "192.0.2.56",
       "joe@a.org",
       "h",
       1,
       {"a.org TXT", "b.org TXT"}},
      {"redirect in an included record beside its -all",
       "inc.org TXT \"v=spf1 redirect=none.org -all\"\nexample.org TXT \"v=spf1 include:inc.org ~all\"",
       "192.0.2.56",
       "joe@example.org",
       "h",
       1,
       {"example.org TXT", "inc.org TXT"}},
  };
  Run(cases);
}

TEST_F(ZoneServer, MacroExpansion) {
  // A name that does exist, for the cases whose exists term should match.
  const std::string hit = "\nhit.test A 127.0.0.2\n";
  // Seven labels of 40 characters, joined with dots and followed by ".l.test", come to 293
  // characters. Dropping the leftmost label until the name fits leaves six labels, 6×41+6 = 252
  // characters, which is the name the log shows.
  const std::string local40 = std::string(40, 'x') + "@example.org";
  // A 70-character label is over the 63 a DNS label may hold; the log shows that no question is
  // asked, so the exists term fails and -all gives 2.
  const std::string local70 = std::string(70, 'y') + "@example.org";
  // At 1007 characters the name loses labels from the left until only "l.test" is left. That name
  // is asked and does not exist, so the following ip4 term decides with Pass.
  const std::string local1000 = std::string(1000, 'z') + "@example.org";
  const std::string p_zone =
      "example.org A 192.0.2.10\n10.2.0.192.in-addr.arpa PTR host.example.org\nhost.example.org A 192.0.2.1\n";
  const std::vector<Case> cases = {
      {"i reversed and v",
       "example.org TXT \"v=spf1 exists:%{ir}.%{v}._spf.%{d} -all\"",
       "192.0.2.1",
       "joe@example.org",
       "h",
       2,
       {"example.org TXT", "1.2.0.192.in-addr._spf.example.org A"}},
      {"i as it is",
       "example.org TXT \"v=spf1 exists:%{i}.i.test -all\"",
       "192.0.2.1",
       "joe@example.org",
       "h",
       2,
       {"example.org TXT", "192.0.2.1.i.test A"}},
      {"l lower-cased, s",
       "example.org TXT \"v=spf1 exists:%{l}.l.test exists:%{s}.s.test -all\"",
       "192.0.2.1",
       "Joe.Smith@Example.org",
       "h",
       2,
       {"example.org TXT", "joe.smith.l.test A", "Joe.Smith@Example.org.s.test A"}},
      {"l split at - and reversed",
       "example.org TXT \"v=spf1 exists:%{l-}.a.test exists:%{lr-}.b.test -all\"",
       "192.0.2.1",
       "first-last@example.org",
       "h",
       2,
       {"example.org TXT", "first.last.a.test A", "last.first.b.test A"}},
      {"several delimiters",
       "example.org TXT \"v=spf1 exists:%{l-+}.a.test -all\"",
       "192.0.2.1",
       "a-b+c@example.org",
       "h",
       2,
       {"example.org TXT", "a.b.c.a.test A"}},
      {"d2 keeps the right-most two",
       "mail.example.org TXT \"v=spf1 exists:%{d2}.d.test exists:%{d1r}.e.test -all\"",
       "192.0.2.1",
       "joe@mail.example.org",
       "h",
       2,
       {"mail.example.org TXT", "example.org.d.test A", "mail.e.test A"}},
      {"count over the parts keeps all",
       "example.org TXT \"v=spf1 exists:%{d9}.d.test -all\"",
       "192.0.2.1",
       "joe@example.org",
       "h",
       2,
       {"example.org TXT", "example.org.d.test A"}},
      {"d and o in an included record",
       "inc.org TXT \"v=spf1 exists:%{d}.%{o}.x.test\"\n"
       "example.org TXT \"v=spf1 include:inc.org -all\"",
       "192.0.2.1",
       "joe@example.org",
       "h",
       2,
       {"example.org TXT", "inc.org TXT", "inc.org.example.org.x.test A"}},
      {"h as given",
       "example.org TXT \"v=spf1 exists:%{h}.h.test -all\"",
       "192.0.2.1",
       "joe@example.org",
       "Mail.Helo.Test",
       2,
       {"example.org TXT", "Mail.Helo.Test.h.test A"}},
      {"h empty is unknown",
       "example.org TXT \"v=spf1 exists:%{h}.h.test -all\"",
       "192.0.2.1",
       "joe@example.org",
       "",
       2,
       {"example.org TXT", "unknown.h.test A"}},
      {"p validated",
       p_zone + "example.org TXT \"v=spf1 exists:%{p}.p.test -all\"",
       "192.0.2.1",
       "joe@example.org",
       "h",
       2,
       {"example.org TXT", "example.org A", "10.2.0.192.in-addr.arpa PTR", "host.example.org A", "1.p.test A"}},
      {"p not validated",
       p_zone + "example.org TXT \"v=spf1 exists:%{p}.p.test -all\"",
       "192.0.2.2",
       "joe@example.org",
       "h",
       2,
       {}},
      {"p without names",
       "example.org TXT \"v=spf1 exists:%{p}.p.test -all\"",
       "192.0.2.2",
       "joe@example.org",
       "h",
       2,
       {"example.org TXT", "example.org A", "unknown.p.test A"}},
      {"escapes",
       "example.org TXT \"v=spf1 exists:a%%b.%-.test -all\"",
       "192.0.2.1",
       "joe@example.org",
       "h",
       2,
       {"example.org TXT", "a%b.%20.test A"}},
      {"%_ is a blank inside the name, no term break",
       "example.org TXT \"v=spf1 exists:x.test%_ip4:192.0.2.1 -all\"",
       "192.0.2.1",
       "joe@example.org",
       "h",
       2,
       {"example.org TXT"}},
      {"a stray % drops the next character",
       "example.org TXT \"v=spf1 ip4:192.0.2.1%x -all%\"",
       "192.0.2.1",
       "joe@example.org",
       "h",
       0,
       {}},
      {"a bad letter is no record",
       "example.org TXT \"v=spf1 ip4:192.0.2.1 exists:%{q}.test\"",
       "192.0.2.1",
       "joe@example.org",
       "h",
       3,
       {"example.org TXT"}},
      {"c and t only in explanations",
       "example.org TXT \"v=spf1 ip4:192.0.2.1 exists:%{c}.test\"",
       "192.0.2.1",
       "joe@example.org",
       "h",
       3,
       {"example.org TXT"}},
      {"a trailing macro",
       "example.org TXT \"v=spf1 exists:x.%{d\"" + hit,
       "192.0.2.1",
       "joe@example.org",
       "h",
       3,
       {"example.org TXT", "x.example.org A"}},
      {"a macro without a letter",
       "example.org TXT \"v=spf1 exists:hit%{}.test -all\"" + hit,
       "192.0.2.1",
       "joe@example.org",
       "h",
       0,
       {}},
      {"long names lose labels from the left",
       "example.org TXT \"v=spf1 exists:%{l}.%{l}.%{l}.%{l}.%{l}.%{l}.%{l}.l.test -all\"",
       "192.0.2.1",
       local40.c_str(),
       "h",
       2,
       {"example.org TXT",
        "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx."
        "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx."
        "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx."
        "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.l.test A"}},
      {"a label too long is never asked",
       "example.org TXT \"v=spf1 exists:%{l}.l.test -all\"",
       "192.0.2.1",
       local70.c_str(),
       "h",
       2,
       {"example.org TXT"}},
      {"1000-character local part",
       "example.org TXT \"v=spf1 exists:%{l}.l.test ip4:192.0.2.1 -all\"",
       "192.0.2.1",
       local1000.c_str(),
       "h",
       0,
       {"example.org TXT", "l.test A"}},
  };
  // The macro cases also go through the verdict cache; a repeat must ask nothing new.
  Run(cases);
}

// Sender values hold blanks and "/" (a quoted local part, a HELO name): the
// record is divided into terms and prefix lengths before any macro is
// expanded, so a value can neither add terms nor widen a prefix.
TEST_F(ZoneServer, MacroValuesStayInsideTheirTerm) {
  // The name a HELO value would lead to if its "/0" were read as a prefix; it has the sender's
  // network 192.0.2.1.
  const std::string attacker = "attacker.test A 192.0.2.1\n";
  // A quoted local part that holds blanks and a term covering every address. The check must still
  // give the record's own -all (2), and only the TXT question may be asked.
  const char* injected = "\"x ip4:0.0.0.0/0 x\"@victim.test";
  const std::vector<Case> cases = {
      {"local part with terms",
       "victim.test TXT \"v=spf1 exists:%{l}._spf.victim.test -all\"",
       "203.0.113.9",
       injected,
       "h",
       2,
       {"victim.test TXT"}},
      {"local part with terms, include",
       "victim.test TXT \"v=spf1 include:%{l}.x.test -all\"",
       "203.0.113.9",
       "a +all b@victim.test",
       "h",
       2,
       {"victim.test TXT"}},
      {"local part with terms, redirect",
       "victim.test TXT \"v=spf1 redirect=%{l}.x.test\"",
       "203.0.113.9",
       "a +all b@victim.test",
       "h",
       3,
       {"victim.test TXT"}},
      {"HELO name with a prefix",
       attacker + "helo.test TXT \"v=spf1 a:%{h} -all\"",
       "203.0.113.9",
       "joe@helo.test",
       "attacker.test/0",
       2,
       {"helo.test TXT", "attacker.test/0 A"}},
      {"HELO name with a prefix, mx",
       attacker + "helo.test TXT \"v=spf1 mx:%{h} -all\"",
       "203.0.113.9",
       "joe@helo.test",
       "attacker.test/0",
       2,
       {"helo.test TXT", "attacker.test/0 MX"}},
      {"HELO name with a prefix behind the record's own",
       attacker + "helo.test TXT \"v=spf1 a:%{h}/24 -all\"",
       "192.0.2.200",
       "joe@helo.test",
       "attacker.test/0",
       2,
       {"helo.test TXT", "attacker.test/0 A"}},
      {"a value is no ip4 range",
       "victim.test TXT \"v=spf1 ip4:%{l} -all\"",
       "203.0.113.9",
       "0.0.0.0/0@victim.test",
       "h",
       2,
       {"victim.test TXT"}},
      {"the record's own prefix still counts",
       attacker + "helo.test TXT \"v=spf1 a:%{h}/24 -all\"",
       "192.0.2.200",
       "joe@helo.test",
       "attacker.test",
       0,
       {"helo.test TXT", "attacker.test A"}},
  };
  // The redirect case gives 3, not 2: the redirected name holds blanks, is not asked, and leaves
  // the record with no all term.
  Run(cases);
}

// The zone serves both the HELO domain's exists record and kRange for example.org. With an empty
// or null MAIL FROM the checked domain is the HELO name, as the "mail.example.org TXT" question
// shows.
TEST_F(ZoneServer, SenderInputs) {
  const std::string zone = "mail.example.org TXT \"v=spf1 exists:%{l}.%{o}.x.test -all\"\n" + kRange;
  const std::vector<Case> cases = {
      {"empty MAIL FROM takes the HELO name",
       zone,
       "192.0.2.1",
       "",
       "mail.example.org",
       2,
       {"mail.example.org TXT", "helo.mail.example.org.x.test A"}},
      {"null MAIL FROM likewise", zone, "192.0.2.1", nullptr, "mail.example.org", 2, {}},
      {"no @", zone, "192.0.2.1", "joe", "h", 3, {}},
      {"@ at the end", zone, "192.0.2.1", "joe@", "h", 3, {}},
      {"first @ divides",
       "b@example.org TXT \"v=spf1 -all\"\n" + kRange,
       "192.0.2.55",
       "a@b@example.org",
       "h",
       2,
       {"b@example.org TXT"}},
  };
  // The cases without a domain return 3; the loop below also shows they ask nothing.
  Run(cases);
  // A fresh engine per sender, so an empty log proves that this sender alone caused no question. A
  // missing local part or a missing domain both give 3.
  for (const char* mailfrom : {"joe", "joe@", "@example.org"}) {
    auto engine = Fresh(zone);
    EXPECT_EQ(engine->spf->GetSPFQuery("192.0.2.1", mailfrom, "h"), 3);
    EXPECT_EQ(Asked(), Names{}) << mailfrom << ": no domain, no question";
  }
}

// IPv6, an octet over 255, three octets and an empty string all give 5 without a question. A null
// IP gives 3. Each is checked twice, and afterwards nothing at all is stored.
TEST_F(ZoneServer, RefusedSendersAreNotCached) {
  auto engine = Fresh(kRange);
  const struct {
    const char* ip;
    int expected;
  } cases[] = {{"2001:db8::1", 5}, {"192.0.2.300", 5}, {"192.0.2", 5}, {"", 5}, {nullptr, 3}};
  for (const auto& c : cases) {
    // SCOPED_TRACE cannot take a null char pointer, so the null case is labelled "null".
    SCOPED_TRACE(c.ip != nullptr ? c.ip : "null");
    EXPECT_EQ(engine->spf->GetSPFQuery(c.ip, "joe@example.org", "h"), c.expected);
    EXPECT_EQ(engine->spf->GetSPFQuery(c.ip, "joe@example.org", "h"), c.expected);
  }
  EXPECT_EQ(engine->spf->GetRealRecordCount(), 0);
  EXPECT_EQ(Asked(), Names{});
}

TEST_F(ZoneServer, CacheKeysKeepTheInputsApart) {
  EXPECT_NE(CSPF::CacheKey("1.2.3.4", "5a@x.org", "h"), CSPF::CacheKey("1.2.3.45", "a@x.org", "h"));
  EXPECT_NE(CSPF::CacheKey("1.2.3.4", "a@x.org", "h"), CSPF::CacheKey("1.2.3.4", "a@x.orgh", ""));
  // Every key is 32 characters long.
  EXPECT_EQ(std::string(CSPF::CacheKey("1.2.3.4", "a@x.org", "h")).size(), 32u);
  // The same pair through a real engine: the first sender passes, and the second must not pick up
  // its cached Pass.
  auto engine = Fresh("x.org TXT \"v=spf1 ip4:1.2.3.4 -all\"\n");
  EXPECT_EQ(engine->spf->GetSPFQuery("1.2.3.4", "5a@x.org", "h"), 0);
  EXPECT_EQ(engine->spf->GetSPFQuery("1.2.3.45", "a@x.org", "h"), 2);
}

// A second CSPF with no resolver still answers the sender that Save stored with the stored Pass.
// An address not stored cannot be looked up and gets 3.
TEST_F(ZoneServer, VerdictsSurviveASaveAndLoad) {
  auto engine = Fresh(kRange);
  EXPECT_EQ(engine->spf->GetSPFQuery("192.0.2.55", "joe@example.org", "h"), 0);
  ASSERT_TRUE(engine->spf->Save());
  CSPF reloaded(nullptr);
  EXPECT_EQ(reloaded.GetSPFQuery("192.0.2.55", "joe@example.org", "h"), 0);
  EXPECT_EQ(reloaded.GetSPFQuery("192.0.2.56", "joe@example.org", "h"), 3) << "no resolver: no record";
}

// A chain c0 -> c1 -> c2 -> c3 of includes; c3 lets the sender in.
const std::string kChain =
    "c0.org TXT \"v=spf1 include:c1.org -all\"\nc1.org TXT \"v=spf1 include:c2.org\"\n"
    "c2.org TXT \"v=spf1 include:c3.org\"\nc3.org TXT \"v=spf1 ip4:192.0.2.55\"\n";

// kChain needs four TXT questions, c0 to c3. With a limit of 5 all four are asked and the check
// passes. With 4 all four are asked and the result is still 5. With 3 or 1 the questions stop at
// that count. The outcome is still stored as the one entry.
TEST_F(ZoneServer, LookupLimit) {
  const struct {
    int limit;
    int expected;
    int questions;
  } cases[] = {{5, 0, 4}, {4, 5, 4}, {3, 5, 3}, {1, 5, 1}};
  // Each limit gets a fresh engine, so no verdict from an earlier limit answers a later one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    auto engine = Fresh(kChain);
    engine->spf->SetMaxRecursion(c.limit);
    EXPECT_EQ(engine->spf->GetSPFQuery("192.0.2.55", "joe@c0.org", "h"), c.expected);
    EXPECT_EQ(static_cast<int>(Asked().size()), c.questions);
    EXPECT_EQ(engine->spf->GetRealRecordCount(), 1) << "the limit is a verdict of its own";
  }
}

// Even-numbered names have only a TXT and odd ones do not exist, so every A question comes back
// empty. With a limit of 30 the log holds the record's TXT and then A questions for v0 to v28, 30
// in all, and the check ends with 5.
TEST_F(ZoneServer, VoidLookupsCountAgainstTheLimit) {
  // Forty names that do not exist or have no address, in two strings.
  std::string first = "v=spf1";
  // The 40 a terms are split, 20 in each string, so they take two TXT strings that the engine
  // joins.
  std::string second;
  for (int i = 0; i < 40; ++i) (i < 20 ? first : second) += " a:v" + std::to_string(i) + ".t";
  std::string zone = "example.org TXT \"" + first + "\" \"" + second + " -all\"\n";
  // Gives the even-numbered names a text record, so they exist but have no address.
  for (int i = 0; i < 40; i += 2) zone += "v" + std::to_string(i) + ".t TXT \"nothing\"\n";
  auto engine = Fresh(zone);
  engine->spf->SetMaxRecursion(30);
  EXPECT_EQ(engine->spf->GetSPFQuery("192.0.2.55", "joe@example.org", "h"), 5);
  const Names asked = Asked();
  ASSERT_EQ(asked.size(), 30u);
  EXPECT_EQ(asked[29], "v28.t A");
}

// A record of more than 512 bytes: its domain's reply comes truncated over
// UDP and whole over TCP.
const std::string kLongRecord = "example.org TXT \"v=spf1 ip4:192.0.2.55 \" \"pad1=" + std::string(249, 'x') +
                                " \" \"pad2=" + std::string(249, 'y') + " \" \"-all\"\n";

// The log shows the UDP question and then the same question over TCP. The whole record is read, so
// both the Pass and the Fail come from its terms.
TEST_F(ZoneServer, RecordTooLongForADatagram) {
  const Names asked = {"example.org TXT", "example.org TXT TCP"};
  const std::vector<Case> cases = {
      {"listed", kLongRecord, "192.0.2.55", "joe@example.org", "h", 0, asked},
      {"not listed", kLongRecord, "192.0.2.56", "joe@example.org", "h", 2, asked},
  };
  Run(cases);
}

// No failure is stored, and a repeat asks again. A failed a: target counts as no match, so -all
// gives 2. A failure for the domain's own record, or the truncated record whose TCP reply fails,
// gives 3. A failure for an included or redirected record gives 5.
TEST_F(ZoneServer, FailuresAreNotCached) {
  const std::string record = "example.org TXT \"v=spf1 a:bad.test -all\"\n";
  const struct {
    const char* what;
    std::string zone;
    int timeout_ms;
    int expected;
  } cases[] = {
      {"SERVFAIL", record + "bad.test SERVFAIL\n", 5000, 2},
      {"REFUSED", record + "bad.test REFUSED\n", 5000, 2},
      {"silence", record + "bad.test SILENT\n", 2000, 2},
      {"SERVFAIL for the record", "example.org SERVFAIL\n", 5000, 3},
      // The record that would decide cannot be read: no verdict.
      {"SERVFAIL for an included record", "example.org TXT \"v=spf1 include:inc.test -all\"\ninc.test SERVFAIL\n", 5000,
       5},
      {"REFUSED for a redirected record", "example.org TXT \"v=spf1 redirect=inc.test\"\ninc.test REFUSED\n", 5000, 5},
      {"silence for an included record", "example.org TXT \"v=spf1 include:inc.test -all\"\ninc.test SILENT\n", 1000,
       5},
      {"a record too long for UDP, TCP failing", kLongRecord + "example.org NOTCP\n", 5000, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Shorter timeouts are set for the SILENT cases, since each silent question waits out the
    // resolver's timeout.
    auto engine = Fresh(c.zone, c.timeout_ms);
    EXPECT_EQ(engine->spf->GetSPFQuery("192.0.2.55", "joe@example.org", "h"), c.expected);
    // Only the count is kept, because the repeat has to add questions rather than repeat the same
    // log.
    const size_t first = Asked().size();
    EXPECT_EQ(engine->spf->GetSPFQuery("192.0.2.55", "joe@example.org", "h"), c.expected);
    // The log is polled with loopback::WaitFor until it grows, instead of being read once.
    EXPECT_TRUE(loopback::WaitFor([&] { return Asked().size() > first; })) << "the repeat must ask again";
    // Even the cases that return 2 or 3 leave nothing stored.
    EXPECT_EQ(engine->spf->GetRealRecordCount(), 0);
  }
}

TEST_F(ZoneServer, SilentServerEndsWithinTheBudget) {
  // Four a terms whose names the server never answers. The resolver's timeout is set to -1 here,
  // so the 1500 ms budget set on the engine is what ends the check.
  auto engine = Fresh(
      "example.org TXT \"v=spf1 a:q1.test a:q2.test a:q3.test a:q4.test -all\"\n"
      "q1.test SILENT\nq2.test SILENT\nq3.test SILENT\nq4.test SILENT\n",
      -1);
  engine->spf->SetTimeBudget(1500);
  const auto start = std::chrono::steady_clock::now();
  // Running out of the budget gives 5.
  EXPECT_EQ(engine->spf->GetSPFQuery("192.0.2.55", "joe@example.org", "h"), 5);
  const long took = loopback::ElapsedMs(start);
  // The check must take at least about the budget (1400 ms), and it must end well before four long
  // waits would (10000 ms).
  EXPECT_GE(took, 1400);
  EXPECT_LT(took, 10000);
  EXPECT_EQ(engine->spf->GetRealRecordCount(), 0);
}

TEST_F(ZoneServer, ConcurrentChecks) {
  auto engine = Fresh(kRange +
                      "inc.org TXT \"v=spf1 a:mail.inc.org -all\"\nmail.inc.org A 192.0.2.77\n"
                      "other.org TXT \"v=spf1 include:inc.org ~all\"\n");
  // Atomic, because all eight threads count wrong answers into it at the same time.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const std::string ip = "192.0.2." + std::to_string(50 + (i + t) % 40);
        if (engine->spf->GetSPFQuery(ip.c_str(), "joe@example.org", "h") != 0) ++wrong;
        if (engine->spf->GetSPFQuery("192.0.2.77", "ann@other.org", "h") != 0) ++wrong;
        if (engine->spf->GetSPFQuery("198.51.100.3", "ann@other.org", "h") != 1) ++wrong;
      }
    });
  }
  // All threads are joined before the count is read, so every increment has happened by then.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Codes -1 and 7, just outside 0 to 6, both give an empty string.
TEST(SpfNames, ResultStrings) {
  const char* expected[] = {"", "Pass", "SoftFail", "Fail", "Neutral", "None", "TempError", "PermError", ""};
  for (int code = -1; code <= 7; ++code) EXPECT_STREQ(CSPF::SPFResultString(code), expected[code + 1]) << code;
}

TEST(SpfAddress, DottedQuadsAndPrefixes) {
  const struct {
    const char* text;
    bool ok;
  } quads[] = {{"192.0.2.1", true},
               {"0.0.0.0", true},
               {"255.255.255.255", true},
               {"192.0.2.1 tail", true},
               {"192.0.2.256", false},
               {"192.0.2", false},
               {"192.0.2.1.5", false},
               {"1..2.3", false},
               {"1234.0.2.1", false},
               {"192.0.2.1/24", false},
               {"", false},
               {"a.b.c.d", false}};
  unsigned char bytes[4];
  for (const auto& q : quads) EXPECT_EQ(spf::aton4(q.text, bytes, 0), q.ok) << q.text;
  // With '/' as the end character the prefix length is left out, and the four bytes are filled
  // from the dotted quad.
  EXPECT_TRUE(spf::aton4("192.0.2.1/24", bytes, '/'));
  EXPECT_EQ(bytes[0], 192);
  EXPECT_EQ(bytes[3], 1);

  // The last bytes are 0x80 (1000 0000) and 0xC0 (1100 0000): the two addresses agree on the first
  // 25 bits and differ at bit 26.
  const unsigned char a[4] = {192, 0, 2, 0x80};
  const unsigned char b[4] = {192, 0, 2, 0xC0};
  const unsigned char c[4] = {10, 0, 0, 0};
  EXPECT_TRUE(spf::addrequal(a, c, 0));
  EXPECT_TRUE(spf::addrequal(a, b, 25));
  EXPECT_FALSE(spf::addrequal(a, b, 26));
  EXPECT_FALSE(spf::addrequal(a, b, 32));
  EXPECT_FALSE(spf::addrequal(a, b, 99)) << "lengths over 32 are 32";
  // 192 starts with bit 1 and 10 with bit 0, so even one bit differs.
  EXPECT_FALSE(spf::addrequal(a, c, 1));
}

// The same kind of checks against dnsmasq, with records given on its
// command line.
TEST(SpfDnsmasq, RecordsFromARealServer) {
  // Only a dnsmasq at this fixed path is used; without it the test is skipped.
  constexpr const char* kDnsmasq = "/usr/sbin/dnsmasq";
  if (access(kDnsmasq, X_OK) != 0) GTEST_SKIP() << "dnsmasq is not available";
  // Its destructor stops and reaps whichever dnsmasq was started last, including when an assertion
  // leaves the test early.
  SpawnedProcess server;
  uint16_t port = 0;
  std::unique_ptr<Engine> probe;
  // A port chosen free may be taken before dnsmasq binds it: try again.
  for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
    // A port that is free now; dnsmasq may still lose it before binding, which is what the
    // attempts are for.
    const uint16_t candidate = FreeUdpPort(kDnsmasqAddress);
    server.Start({kDnsmasq,
                  "--keep-in-foreground",
                  "--conf-file=/dev/null",
                  "--no-resolv",
                  "--no-hosts",
                  "--pid-file=",
                  "--user=root",
                  "--bind-interfaces",
                  std::string("--listen-address=") + kDnsmasqAddress,
                  "--port=" + std::to_string(candidate),
                  "--local=/test/",
                  "--local=/2.0.192.in-addr.arpa/",
                  "--host-record=mail.example.test,192.0.2.10",
                  "--mx-host=example.test,mail.example.test,10",
                  "--txt-record=example.test,v=spf1 mx -all",
                  "--txt-record=split.test,v=spf1 ip4:192.0.,2.0/24 -all",
                  "--txt-record=ptr.test,v=spf1 ptr:mail.example.test -all",
                  "--ptr-record=10.2.0.192.in-addr.arpa,mail.example.test",
                  "--cname=www.example.test,mail.example.test",
                  "--txt-record=cname.test,v=spf1 a:www.example.test -all",
                  "--txt-record=redirect.test,v=spf1 redirect=nx.test ~all",
                  "--txt-record=versions.test,v=spf10",
                  "--txt-record=versions.test,v=spf1x bogus",
                  "--txt-record=versions.test,v=spf1 ip4:192.0.2.10 -all"});
    // A short 200 ms timeout for the probe, so each try waits only briefly while dnsmasq starts.
    probe = std::make_unique<Engine>(kDnsmasqAddress, candidate, 200);
    CDnsRES_RECORD rec(512);
    // At most 20 seconds per attempt for dnsmasq to answer.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Running reaps a dnsmasq that has exited, for instance after failing to bind. The loop then
    // ends early, and the next attempt picks another port.
    while (server.Running() && std::chrono::steady_clock::now() < until) {
      // ready.test has no record in the configuration; the loop only needs QueryDns to return 1
      // from dnsmasq at this port.
      if (probe->dns->QueryDns("ready.test", &rec, DNS_A, 200) == 1) {
        port = candidate;
        break;
      }
    }
  }
  // Port stays 0 when none of the five attempts got a reply.
  ASSERT_NE(port, 0) << "dnsmasq does not answer";
  // In the redirect.test case the record has ~all, so its redirect to nx.test is not followed and
  // the result is 1.
  const struct {
    const char* ip;
    const char* mailfrom;
    int expected;
  } cases[] = {
      {"192.0.2.10", "joe@example.test", 0},  {"192.0.2.11", "joe@example.test", 2},
      {"192.0.2.99", "joe@split.test", 0},    {"192.0.3.99", "joe@split.test", 2},
      {"192.0.2.10", "joe@ptr.test", 0},      {"192.0.2.12", "joe@ptr.test", 2},
      {"192.0.2.10", "joe@cname.test", 0},    {"192.0.2.13", "joe@cname.test", 2},
      {"192.0.2.10", "joe@redirect.test", 1}, {"192.0.2.10", "joe@versions.test", 0},
      {"192.0.2.11", "joe@versions.test", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ip) + " " + c.mailfrom);
    // A new Engine per case with the default timeout, so no case is answered from another's cache.
    Engine engine(kDnsmasqAddress, port);
    EXPECT_EQ(engine.spf->GetSPFQuery(c.ip, c.mailfrom, "h"), c.expected);
  }
}

}  // namespace
