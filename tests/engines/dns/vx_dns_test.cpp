// The script DNS class over a resolver that asks a scripted loopback server.
#include "engines/dns/vx_dns.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/engines/dns/zone_resolver.h"

namespace {

// Each test gets a fresh ZoneResolver (zone, scripted server and its own CDns); SetUp makes that
// CDns the resolver every VX_Dns in the test goes through, and TearDown clears it before the
// resolver is destroyed.
class VxDns : public ::testing::Test, protected ZoneResolver {
protected:
  void SetUp() override { SetVX_Dns(dns.get()); }
  void TearDown() override { SetVX_Dns(nullptr); }
};

// Zone keys are "name type" with numeric record types: 15 MX, 2 NS, 16 TXT, 12 PTR, 1 A.
TEST_F(VxDns, EachQueryMethod) {
  zone["example.org 15"] = [](Wire& w) {
    w.Mx(10, "mx1.example.org").Mx(20, "mx2.example.org");
    // Sets the reply's answer count to the two records just appended; without it the records are
    // not counted as answers.
    Answers(w, 2);
  };
  zone["example.org 2"] = [](Wire& w) {
    w.NameAnswer(2, "ns1.example.net").NameAnswer(2, "ns2.example.net");
    Answers(w, 2);
  };
  zone["example.org 16"] = [](Wire& w) {
    w.Txt({"v=spf1", "-all"}).Txt({"other"});
    Answers(w, 2);
  };
  zone["1.0.0.127.in-addr.arpa 12"] = [](Wire& w) {
    w.NameAnswer(12, "localhost");
    Answers(w, 1);
  };
  zone["host.example.org 1"] = [](Wire& w) {
    w.A(60, {192, 0, 2, 1}).A(60, {192, 0, 2, 2});
    Answers(w, 2);
  };
  VX_Dns vx;
  EXPECT_STREQ(vx.DNS_MX("example.org"), "mx1.example.org;mx2.example.org");
  EXPECT_STREQ(vx.DNS_NS("example.org"), "ns1.example.net;ns2.example.net");
  // Only the first TXT record is returned, with its two strings joined by '.'; the second record
  // "other" is left out.
  EXPECT_STREQ(vx.DNS_TXT("example.org"), "v=spf1.-all");
  EXPECT_STREQ(vx.DNS_Reverse("127.0.0.1"), "localhost");
  // Two A records are served, but only the first address comes back.
  EXPECT_STREQ(vx.DNS_Resolve("host.example.org"), "192.0.2.1");
  // No zone entry, so the server answers NXDOMAIN and the method returns an empty string.
  EXPECT_STREQ(vx.DNS_MX("nomx.example.org"), "");
  EXPECT_STREQ(vx.DNS_Resolve(nullptr), "");
  EXPECT_STREQ(vx.DNS_MX(nullptr), "");
}

// NameAnswer with type 5 writes a CNAME: www leads to web, then srv, which holds the address;
// loop1 and loop2 point at each other.
TEST_F(VxDns, AliasesAreFollowedAndLoopsEnd) {
  zone["www.example.org 1"] = [](Wire& w) {
    w.NameAnswer(5, "web.example.org");
    Answers(w, 1);
  };
  zone["web.example.org 1"] = [](Wire& w) {
    w.NameAnswer(5, "srv.example.org");
    Answers(w, 1);
  };
  zone["srv.example.org 1"] = [](Wire& w) {
    w.A(60, {198, 51, 100, 7});
    Answers(w, 1);
  };
  zone["loop1.example.org 1"] = [](Wire& w) {
    w.NameAnswer(5, "loop2.example.org");
    Answers(w, 1);
  };
  zone["loop2.example.org 1"] = [](Wire& w) {
    w.NameAnswer(5, "loop1.example.org");
    Answers(w, 1);
  };
  VX_Dns vx;
  EXPECT_STREQ(vx.DNS_Resolve("www.example.org"), "198.51.100.7");
  // Taken after the www chain, so only the queries the loop causes are counted.
  const int before = server.Count();
  EXPECT_STREQ(vx.DNS_Resolve("loop1.example.org"), "");
  EXPECT_EQ(server.Count() - before, 2);  // the rest of the loop came from the cache
}

// The server delays every reply by 400 ms: the patient object's own 10 s wait outlasts that, while
// the hurried one, running at the same time with the resolver's 100 ms, gives up; the resolver's
// timeout is unchanged afterwards.
TEST_F(VxDns, OwnWaitLeavesTheResolversAlone) {
  zone["slow.example.org 1"] = [](Wire& w) {
    w.A(60, {192, 0, 2, 9});
    Answers(w, 1);
  };
  // Slot assignment copies the entry, so slow2 answers like slow.
  zone["slow2.example.org 1"] = zone["slow.example.org 1"];
  delay_ms = 400;
  dns->SetTimeOut(100);
  VX_Dns patient;
  patient.SetTimeOut(10000);
  std::string other;
  std::thread meanwhile([&other] {
    VX_Dns hurried;  // takes the resolver's wait
    other = hurried.DNS_Resolve("slow2.example.org");
  });
  EXPECT_STREQ(patient.DNS_Resolve("slow.example.org"), "192.0.2.9");
  meanwhile.join();
  EXPECT_EQ(other, "");
  EXPECT_EQ(dns->GetTimeOut(), 100);
}

TEST_F(VxDns, WithoutResolverEverythingIsEmpty) {
  // Clears the resolver that SetUp installed, for this test only.
  SetVX_Dns(nullptr);
  VX_Dns vx;
  EXPECT_STREQ(vx.DNS_Resolve("host.example.org"), "");
  EXPECT_STREQ(vx.DNS_Reverse("127.0.0.1"), "");
  EXPECT_STREQ(vx.DNS_TXT("example.org"), "");
  vx.AddNameServerDNS("10.0.0.1");
  // None of the calls above reached the server.
  EXPECT_EQ(server.Count(), 0);
}

TEST_F(VxDns, AddedServerServesTheWholeDaemon) {
  VX_Dns vx;
  vx.AddNameServerDNS(nullptr);
  vx.AddNameServerDNS("10.9.9.9");
  EXPECT_EQ(dns->GetServerCount(), 2);
  String second;
  EXPECT_STREQ(dns->GetNameSeverDNS(second, 1), "10.9.9.9");
}

}  // namespace
