// The resolver against a real name server (dnsmasq) started on a loopback
// address of its own, with its records given on the command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/utility.h"
#include "engines/dns/dns.h"
#include "tests/base/scratch_dir.h"
#include "tests/engines/dns/dnsmasq_suite.h"
#include "tests/engines/free_udp_port.h"

namespace {

// The address that DnsmasqSuite's server is started on for this suite.
constexpr const char* kAddress = "127.0.0.53";
// No server is started at this address, so queries sent there get no answer.
constexpr const char* kSilentAddress = "127.0.0.54";

std::string Str(const String& s) { return s.GetData() ? std::string(s.GetData()) : std::string(); }

class RealServer : public DnsmasqSuite {
protected:
  static void SetUpTestSuite() {
    // The --local domains are answered only from these records. The TXT for example.test has two
    // strings; the long one is a single 192-byte string.
    StartServer(kAddress, {
                              "--local=/example.test/",
                              "--local=/2.0.192.in-addr.arpa/",
                              "--host-record=mail.example.test,192.0.2.10",
                              "--host-record=mx2.example.test,192.0.2.20",
                              "--mx-host=example.test,mail.example.test,10",
                              "--mx-host=example.test,mx2.example.test,20",
                              "--txt-record=example.test,v=spf1 ip4:192.0.2.0/24 -all,second",
                              "--txt-record=long.example.test," + std::string(192, 's'),
                              "--cname=www.example.test,mail.example.test",
                          });
  }

  // Values are collected only when QueryDns returns 1. The raw result goes to *ok when it is
  // wanted.
  std::vector<std::string> Ask(const char* name, int type, int* ok = nullptr) {
    CDnsRES_RECORD rec(512);
    const int r = dns->QueryDns(name, &rec, type);
    if (ok != nullptr) *ok = r;
    std::vector<std::string> values;
    for (int i = 0; r == 1 && i < rec.ListDnsRR.GetSize(); ++i) values.push_back(Str(rec.ListDnsRR.GetAt(i).RData));
    return values;
  }
};

using Values = std::vector<std::string>;

TEST_F(RealServer, RecordsOfEachType) {
  const struct {
    const char* name;
    int type;
    Values values;
  } cases[] = {
      {"mail.example.test", DNS_A, {"192.0.2.10"}},
      {"MAIL.Example.Test", DNS_A, {"192.0.2.10"}},
      {"example.test", DNS_MX, {"mail.example.test", "mx2.example.test"}},
      {"192.0.2.10", DNS_PTR, {"mail.example.test"}},
      {"example.test", DNS_TXT, {"v=spf1 ip4:192.0.2.0/24 -all.second"}},
      {"long.example.test", DNS_TXT, {std::string(192, 's')}},
      {"www.example.test", DNS_A, {"mail.example.test", "192.0.2.10"}},
      {"nothing.example.test", DNS_A, {}},
  };
  for (const auto& c : cases) {
    int ok = -1;
    Values got = Ask(c.name, c.type, &ok);
    // Sorting puts "mail..." before "mx2...", matching the listed order.
    if (c.type == DNS_MX) std::sort(got.begin(), got.end());  // the server picks the order
    EXPECT_EQ(got, c.values) << c.name << " " << c.type;
    EXPECT_EQ(ok, 1) << c.name;
  }
}

TEST_F(RealServer, MxPreferencesAndTxtStrings) {
  CDnsRES_RECORD mx(512);
  ASSERT_EQ(dns->QueryDns("example.test", &mx, DNS_MX), 1);
  ASSERT_EQ(mx.ListDnsRR.GetSize(), 2);
  for (int i = 0; i < 2; ++i) {
    const auto& rr = mx.ListDnsRR.GetAt(i);
    // Each exchange carries its configured preference: 10 for mail and 20 for mx2.
    EXPECT_EQ(rr.Mxpref, Str(rr.RData) == "mail.example.test" ? 10 : 20) << Str(rr.RData);
  }
  CDnsRES_RECORD txt(512);
  ASSERT_EQ(dns->QueryDns("example.test", &txt, DNS_TXT), 1);
  ASSERT_EQ(txt.ListDnsRR.GetSize(), 1);
  const auto& strings = txt.ListDnsRR.GetAt(0).Strings;
  ASSERT_EQ(strings.size(), 2);
  EXPECT_EQ(Str(strings[0]), "v=spf1 ip4:192.0.2.0/24 -all");
  EXPECT_EQ(Str(strings[1]), "second");
}

TEST_F(RealServer, SilentFirstServerThenAnswersAndTheCacheOutlivesTheServer) {
  // Replaces the suite's server list. The silent address is asked first, so the real server only
  // answers after the wait on it.
  dns->ResetServerDNS();
  dns->AddNameServerDNS(kSilentAddress);
  dns->AddNameServerDNS(kAddress);
  dns->SetTimeOut(1000);  // the wait on the silent one, and the time the real one has to answer
  EXPECT_EQ(Ask("mail.example.test", DNS_A), Values{"192.0.2.10"});
  EXPECT_EQ(Ask("example.test", DNS_MX).size(), 2u);
  EXPECT_EQ(Ask("nothing.example.test", DNS_A), Values{});
  String top;
  // After the silent server's failure, the one that answered ranks first.
  EXPECT_STREQ(dns->GetTopServerDNS(top), kAddress);
  // With the server stopped, the next answers can only come from the cache.
  s_server->Stop();
  int ok = -1;
  EXPECT_EQ(Ask("mail.example.test", DNS_A, &ok), Values{"192.0.2.10"});
  EXPECT_EQ(Ask("nothing.example.test", DNS_A, &ok), Values{});
  EXPECT_EQ(ok, 1);  // the negative answer came from the cache too
  Ask("never.example.test", DNS_A, &ok);
  // A name never asked before has nothing cached and no live server, so the query fails.
  EXPECT_EQ(ok, 0);
}

}  // namespace
