// IP range sets: which entries are kept, which addresses they hold, and
// reverse-DNS patterns checked against a real name server (dnsmasq), with
// the reverse name confirmed by its forward look-up.
#include "engines/stores/ipnet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/utility.h"
#include "engines/dns/dns.h"
#include "tests/base/scratch_dir.h"
#include "tests/engines/dns/dnsmasq_suite.h"

namespace {

struct Membership {
  const char* ip;
  int expected;
};

void ExpectMembers(CIPNET& set, const std::vector<Membership>& table) {
  for (const Membership& m : table) EXPECT_EQ(set.IsValidIPintheRange(m.ip), m.expected) << m.ip;
}

TEST(IpRanges, EntriesKeptOrDropped) {
  const struct {
    const char* entry;
    int ranges;
    int patterns;
  } cases[] = {
      {"127.0.0.1|127.0.0.1", 1, 0},
      {"192.168.0.0|192.168.255.255|office", 1, 0},
      {"10.0.0.0|10.255.255.255", 1, 0},
      {"10.0.0.0|10.0.0.0", 0, 0},        // a single address ending in 0
      {"10.0.0.255|10.0.0.255", 0, 0},    // or in 255
      {"0.0.0.0|255.255.255.255", 0, 0},  // everything
      {"0.0.0.0|0.0.0.0", 0, 0},
      {"255.1.1.1|0.2.2.2", 0, 0},
      {"10.0.0.9|10.0.0.1", 0, 0},      // upper bound below the lower one
      {"10.5.0.0|10.4.255.255", 0, 0},  // a box that can hold nothing
      {"10.0.0.0|10.0.0.300", 0, 0},    // no such octet
      {"", 0, 0},
      {"|", 0, 0},
      {"garbage", 0, 0},
      {"mail.example.org|anything", 0, 1},
      {"MAIL.Example.ORG", 0, 1},
      {"a.b-c.io|", 0, 1},
      {"-bad.example.org|x", 0, 0},
      {"bad-.example.org|x", 0, 0},
      {"example.o|x", 0, 0},   // last label too short
      {"example.o2|x", 0, 0},  // last label not letters
      {"mail..example.org|x", 0, 0},
  };
  for (const auto& c : cases) {
    CIPNET set(nullptr);
    set.AddRange(c.entry);
    EXPECT_EQ(set.GetRangeCount(), c.ranges) << c.entry;
    EXPECT_EQ(set.GetPatternCount(), c.patterns) << c.entry;
    // Every entry the set drops has a reason, and only those.
    EXPECT_EQ(CIPNET::EntryFault(c.entry).empty(), c.ranges + c.patterns > 0) << c.entry;
  }
  CIPNET set(nullptr);
  set.AddRange(nullptr);
  set.AddRange(nullptr, nullptr);
  EXPECT_EQ(set.GetRangeCount() + set.GetPatternCount(), 0);
}

// The reason given for a dropped entry names what is wrong with it; forms
// the set does not read (CIDR, dash ranges, one address alone) are named as
// such, with the form it does read.
TEST(IpRanges, DroppedEntriesSayWhy) {
  const std::string form = "; the form is from|to, an address twice for one address";
  const struct {
    const char* entry;
    std::string fault;
  } cases[] = {
      {"127.2.0.0/16", "a CIDR range (\"/\") is not read" + form},
      {"13.0.0.0/33", "a CIDR range (\"/\") is not read" + form},
      {"127.3.0.1-127.3.0.9", "a dash range is not read" + form},
      {"10.1.2.3", "no \"|\" and upper bound" + form},
      {"192.168.1.200|192.168.2.10",
       "octet 4 of \"from\" (200) is above that of \"to\" (10): each octet is a range of its own"},
      {"10.0.0.1|", "octet 1 of \"from\" (10) is above that of \"to\" (0): each octet is a range of its own"},
      {"10.0.0.0|10.0.0.300", "octet 4 of \"to\" (300) is above 255"},
      {"bad-.example.org|x", "\"from\" is neither a dotted address nor a host name"},
      {"garbage", "\"from\" is neither a dotted address nor a host name"},
      {"10.0.0.0/8-x", "\"from\" is neither a dotted address nor a host name"},
      {"10.0.0.255|10.0.0.255", "a single address whose last octet is 0 or 255"},
      {"0.0.0.0|255.255.255.255", "the first octet of both bounds is 0 or 255"},
      // Accepted today, and so still without a word.
      {"10.0.0.0/8|10.255.255.255", ""},
      {"127.0.0.1|127.0.0.1|me", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CIPNET::EntryFault(c.entry), c.fault) << c.entry;
}

TEST(IpRanges, MembershipIsABoxPerOctet) {
  CIPNET set(nullptr);
  set.AddRange("127.0.0.1|127.0.0.1");
  set.AddRange("192.168.0.0|192.168.255.255|office");
  set.AddRange("172.16.1.10|172.16.3.20");
  set.AddRange("10.1.0.0|10.1.0.0");  // refused: nothing below holds 10.1.0.0 through it
  set.AddRange("10.0.0.0|10.2.0.0");
  ExpectMembers(set, {
                         {"127.0.0.1", 1},
                         {"127.0.0.2", 0},
                         {"192.168.7.1", 1},
                         {"192.168.255.255", 1},
                         {"192.169.0.1", 0},
                         {"172.16.2.15", 1},
                         {"172.16.2.5", 0},   // octet 4 below 10
                         {"172.16.1.30", 0},  // octet 4 above 20
                         {"10.1", 1},         // parsed as 10.1.0.0
                         {"10.1.0.1", 0},
                         {"10.3", 0},
                         {"", 0},
                         {"not an address", 0},
                     });
  EXPECT_EQ(set.IsValidIPintheRange(nullptr), 0);
  set.DeleteRange();
  EXPECT_EQ(set.IsValidIPintheRange("127.0.0.1"), 0);
}

TEST(IpRanges, ParsesOctetsLeftToRight) {
  const struct {
    const char* text;
    uint32_t b1, b2, b3, b4;
  } cases[] = {
      {"1.2.3.4", 1, 2, 3, 4}, {"10.1", 10, 1, 0, 0}, {"1..3.4", 1, 0, 0, 0},      {"1.2.3.4.5", 1, 2, 3, 4},
      {"a.2.3.4", 0, 2, 3, 4}, {"", 0, 0, 0, 0},      {"300.2.3.4", 300, 2, 3, 4},
  };
  for (const auto& c : cases) {
    CIPNET::NETIP ip;
    ip.b1 = 99;
    CIPNET::PopolateFromString(&ip, c.text);
    EXPECT_EQ(ip.b1, c.b1) << c.text;
    EXPECT_EQ(ip.b2, c.b2) << c.text;
    EXPECT_EQ(ip.b3, c.b3) << c.text;
    EXPECT_EQ(ip.b4, c.b4) << c.text;
  }
}

TEST(IpRanges, ReloadNeverShowsAHalfFilledSet) {
  CIPNET set(nullptr);
  Vector<String> entries;
  for (int i = 1; i <= 200; ++i)
    entries.append(String(("10.0." + std::to_string(i) + ".1|10.0." + std::to_string(i) + ".9").c_str()));
  entries.append(String("127.0.0.1|127.0.0.1"));
  entries.append(String("mail.example.org"));
  entries.append(String("bad"));
  set.ReplaceRanges(entries);
  EXPECT_EQ(set.GetRangeCount(), 201);
  EXPECT_EQ(set.GetPatternCount(), 1);

  std::atomic<bool> running{true};
  std::atomic<int> refused{0};
  std::thread tester([&] {
    while (running) refused += set.IsValidIPintheRange("127.0.0.1") == 0 ? 1 : 0;
  });
  for (int i = 0; i < 200; ++i) set.ReplaceRanges(entries);
  running = false;
  tester.join();
  EXPECT_EQ(refused, 0);
}

// Reverse names served by dnsmasq; each address tells one case.
constexpr const char* kAddress = "127.0.0.57";

class IpPatterns : public DnsmasqSuite {
protected:
  IpPatterns() : DnsmasqSuite(2000) {}

  static void SetUpTestSuite() {
    StartServer(kAddress, {
                              "--local=/example.test/",
                              "--local=/attacker.test/",
                              "--local=/2.0.192.in-addr.arpa/",
                              // Confirmed: the name resolves back to the address.
                              "--host-record=mail.example.test,192.0.2.10",
                              "--host-record=smtp.MAIL.example.test,192.0.2.11",
                              // Confirmed, but only like the pattern with its dots read as any
                              // character, or containing it elsewhere than at the end.
                              "--host-record=mailxexamplextest.test,192.0.2.12",
                              "--host-record=mail.example.test.attacker.test,192.0.2.13",
                              "--host-record=xmail.example.test,192.0.2.16",
                              // Unconfirmed: the reverse name claims the pattern, the name
                              // resolves elsewhere.
                              "--ptr-record=14.2.0.192.in-addr.arpa,relay.mail.example.test",
                              "--host-record=relay.mail.example.test,192.0.2.99",
                              // Unconfirmed: the name does not resolve at all.
                              "--ptr-record=15.2.0.192.in-addr.arpa,ghost.mail.example.test",
                          });
  }
};

TEST_F(IpPatterns, ConfirmedNamesEndingInThePattern) {
  CIPNET set(dns.get());
  set.AddRange("mail.example.test|anything");
  set.AddRange("192.0.2.200|192.0.2.250");
  ExpectMembers(set, {
                         {"192.0.2.10", 1},   // the name itself
                         {"192.0.2.11", 1},   // a name below it, in other letter case
                         {"192.0.2.12", 0},   // dots are dots
                         {"192.0.2.13", 0},   // the pattern inside the name is not enough
                         {"192.0.2.16", 0},   // whole labels only
                         {"192.0.2.14", 0},   // the name resolves to another address
                         {"192.0.2.15", 0},   // the name does not resolve
                         {"192.0.2.17", 0},   // no reverse name
                         {"192.0.2.210", 1},  // the ranges still count
                         {"10.1", 0},         // not an address to look up
                     });
}

TEST_F(IpPatterns, PatternsNeedAResolverAndRangesNeedNone) {
  CIPNET without(nullptr);
  without.AddRange("mail.example.test");
  without.AddRange("192.0.2.11|192.0.2.11");
  EXPECT_EQ(without.IsValidIPintheRange("192.0.2.10"), 0);
  EXPECT_EQ(without.IsValidIPintheRange("192.0.2.11"), 1);

  // A set of ranges only never asks the name server.
  CIPNET ranges(dns.get());
  ranges.AddRange("192.0.2.1|192.0.2.9");
  s_server->Stop();
  EXPECT_EQ(ranges.IsValidIPintheRange("192.0.2.5"), 1);
  EXPECT_EQ(ranges.IsValidIPintheRange("192.0.2.10"), 0);

  // With the server gone a pattern test fails quietly and the ranges answer.
  dns->SetTimeOut(50);
  ranges.AddRange("example.test");
  EXPECT_EQ(ranges.IsValidIPintheRange("192.0.2.12"), 0);
  EXPECT_EQ(ranges.IsValidIPintheRange("192.0.2.5"), 1);
}

}  // namespace
