// The community client against scripted UDP servers on loopback addresses:
// the request bytes, the reply words, retries on silence, the server list
// and forged replies.
#include "engines/dns/community.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/checksum_md5.h"
#include "base/vx_array.h"
#include "tests/engines/dns/fake_dns_server.h"
#include "tests/engines/dns/zone_resolver.h"

namespace {

using Clock = std::chrono::steady_clock;
using Datagrams = std::vector<FakeDnsServer::Datagram>;

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
constexpr const char* kCentral = "127.0.0.60";

std::string Str(const String& s) { return s.GetData() ? std::string(s.GetData()) : std::string(); }
std::string Text(const Wire::Bytes& b) { return std::string(b.begin(), b.end()); }
Wire::Bytes Bytes(const std::string& s) { return Wire::Bytes(s.begin(), s.end()); }
std::string Padded(std::string s) {
  s.resize(256, ' ');
  return s;
}
int ElapsedMs(Clock::time_point start) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Answers every request with the datagrams reply() gives.
void Answer(FakeDnsServer& server, std::function<Datagrams(const std::string&)> reply) {
  server.Respond([reply](const SeenQuery& q) { return reply(Text(q.raw)); });
}
Datagrams Say(const std::string& text) { return Datagrams{{Bytes(text)}}; }

class Community : public ::testing::Test {
protected:
  void SetUp() override {
    central = std::make_unique<FakeDnsServer>(kCentral, 0);
    client.SetCentralServer(kCentral);
    client.SetPort(central->Port());
    client.SetTimeOut(2000);  // generous: a loaded machine must not turn replies into silence
    client.SetSegretKey(kKey);
  }

  std::unique_ptr<FakeDnsServer> central;
  CCommunityBrevant client;
};

TEST_F(Community, QueryRequestBytes) {
  Answer(*central, [](const std::string&) { return Say("NEUTRALE"); });
  client.SetSegretKey("0123456789ABCDEF0123456789ABCDEF");  // stored lower-cased
  EXPECT_EQ(Str(client.GetSegretKey()), kKey);
  struct Case {
    const char* reverse;
    const char* hashed;
  } cases[] = {
      {"mx1.mail.example.org", "mail.example.orgbob@example.com"},
      {"MX1.Mail.Example.ORG", "mail.example.orgbob@example.com"},
      {"", "192.0.2.7bob@example.com"},
      {nullptr, "192.0.2.7bob@example.com"},
      {"localhost", "192.0.2.7bob@example.com"},
  };
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hashed);
    EXPECT_EQ(client.CommunityQuery("192.0.2.7", c.reverse, "Bob@Example.COM", 0), 0.0f);
    ASSERT_TRUE(central->Received(++sent));
    const std::string request = Text(central->Seen().back().raw);
    EXPECT_EQ(request, Padded(std::string(kKey) + "004" + MD5(c.hashed)));
  }
}

TEST_F(Community, ReplyWordsAndTheirDisplayNames) {
  client.SetScoreSoftFail(2.5f);
  struct Case {
    std::string reply;
    float score;
  } cases[] = {
      {Padded("SOFTFAIL"), 2.5f},
      {"FAILFAIL", 5.0f},
      {"  HARDFAIL  ", 10.0f},
      {"NEUTRALE", 0},
      {"softfail", 0},
      {"FAIL", 0},
      {std::string("HARDFAIL\0junk", 13), 10.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Answer(*central, [&c](const std::string&) { return Say(c.reply); });
    EXPECT_EQ(client.CommunityQuery("192.0.2.7", "", "a@example.org", 0), c.score);
  }
  EXPECT_STREQ(client.GetResFromScore(2.5f), "SOFTFAIL");
  EXPECT_STREQ(client.GetResFromScore(5.0f), "FAIL");  // "FAILFAIL" only on the wire
  EXPECT_STREQ(client.GetResFromScore(10.0f), "HARDFAIL");
  EXPECT_STREQ(client.GetResFromScore(0.0f), "NEUTRAL");
  EXPECT_STREQ(client.GetResFromScore(7.0f), "NEUTRAL");
}

TEST_F(Community, KeyTestsAndAShortKeySendsNothing) {
  Answer(*central, [](const std::string& request) { return Say(request.substr(32, 3) == "005" ? "OK" : "NEUTRALE"); });
  EXPECT_TRUE(client.CommunityTest(0, nullptr));
  ASSERT_TRUE(central->Received(1));
  EXPECT_EQ(Text(central->Seen().back().raw), Padded(std::string(kKey) + "005"));
  EXPECT_FALSE(client.CommunityTest(0, "0123456789abcdef0123456789abcde"));  // 31 characters
  EXPECT_TRUE(client.CommunityTest(0, "FEDCBA9876543210FEDCBA9876543210"));  // sent as given
  ASSERT_TRUE(central->Received(2));
  EXPECT_EQ(Text(central->Seen().back().raw), Padded("FEDCBA9876543210FEDCBA9876543210005"));

  client.SetSegretKey("0123456789abcdef0123456789abcde");
  EXPECT_FALSE(client.IsvalidKey());
  EXPECT_EQ(client.CommunityQuery("192.0.2.7", "", "a@example.org", 0), 0.0f);
  client.CommunityAnnunce("192.0.2.7", "", "a@example.org", 0);
  EXPECT_FALSE(client.CommunityTest(0, nullptr));
  EXPECT_EQ(client.RefreshServerFromCommunity(0), 0);

  // The next request sent is the first one since the key became short.
  client.SetSegretKey(kKey);
  client.CommunityAnnunce("192.0.2.7", "", "a@example.org", 0);
  ASSERT_TRUE(central->Received(3));
  EXPECT_EQ(Text(central->Seen().back().raw).substr(32, 3), "003");
  EXPECT_EQ(central->Count(), 3);
}

TEST_F(Community, LocalNetworkAddressesAreNotReported) {
  struct Case {
    const char* ip;
    bool lan;
  } cases[] = {
      {"10.1.2.3", true},
      {"172.16.0.1", true},
      {"172.31.200.5", true},
      {"192.168.1.1", true},
      {"127.0.0.1", true},
      {"172.32.0.1", false},
      {"127.1.0.1", false},
      {"169.254.1.1", false},
      {"192.0.2.7", false},
      {"10.1.2", false},
      {"", false},
      {"99999999999999999999.0.0.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CCommunityBrevant::IsLanIp(c.ip), c.lan) << c.ip;
  EXPECT_FALSE(CCommunityBrevant::IsLanIp(nullptr));

  Answer(*central, [](const std::string&) { return Say("ACK"); });
  client.CommunityAnnunce("10.1.2.3", "", "a@example.org", 0);
  client.CommunityAnnunce("172.32.0.1", "", "a@example.org", 0);
  client.CommunityAnnunce("192.168.1.1", "", "a@example.org", 0);
  client.CommunityAnnunce("127.1.0.1", "", "a@example.org", 0);
  ASSERT_TRUE(central->Received(2));
  EXPECT_EQ(central->Count(), 2);
}

TEST_F(Community, SilenceMeansFourAttemptsThenZero) {
  constexpr int kTimeout = 100;
  client.SetTimeOut(kTimeout);
  const auto start = Clock::now();
  EXPECT_EQ(client.CommunityQuery("192.0.2.7", "", "a@example.org", 0), 0.0f);
  const int elapsed = ElapsedMs(start);
  EXPECT_GE(elapsed, 4 * kTimeout);
  EXPECT_LT(elapsed, 4 * (kTimeout + CCommunityBrevant::kReplyGraceMs) + 600);
  ASSERT_TRUE(central->Received(4));
  EXPECT_EQ(central->Count(), 4);
  EXPECT_EQ(client.RefreshServerFromCommunity(0), 0);  // one attempt only
  ASSERT_TRUE(central->Received(5));
  EXPECT_EQ(client.GetServerCount(), 0);
}

TEST_F(Community, ServerListFromTheCentralServer) {
  std::vector<std::unique_ptr<FakeDnsServer>> peers;
  for (const char* address : {"127.0.0.61", "127.0.0.62", "127.0.0.63"}) {
    peers.push_back(std::make_unique<FakeDnsServer>(address, central->Port()));
    Answer(*peers.back(), [](const std::string&) { return Say("HARDFAIL"); });
  }
  Answer(*central, [](const std::string&) { return Say(Padded("127.0.0.61 127.0.0.62 127.0.0.63")); });
  ASSERT_EQ(client.RefreshServerFromCommunity(0), 1);
  ASSERT_TRUE(central->Received(1));
  EXPECT_EQ(Text(central->Seen().back().raw), Padded(std::string(kKey) + "006"));
  VX_Array shown;
  client.PopolateForRADMIN(&shown);
  EXPECT_EQ(shown.GetRecordCount(), 3);
  EXPECT_STREQ(shown.GetS("127.0.0.62"), "127.0.0.62");

  // Queries now go to the listed servers only.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(client.CommunityQuery("192.0.2.7", "", "a@example.org", 0), 10.0f);
  int asked = 0;
  for (auto& peer : peers) asked += peer->Count();
  EXPECT_EQ(asked, 12);
  EXPECT_EQ(central->Count(), 1);

  // Entries that are neither dotted addresses nor host names are dropped; a
  // list without any keeps the old one.
  Answer(*central, [](const std::string&) { return Say("127.0.0.61 bad_name! MX.Example.ORG"); });
  ASSERT_EQ(client.RefreshServerFromCommunity(0), 1);
  client.PopolateForRADMIN(&shown);
  EXPECT_EQ(shown.GetRecordCount(), 2);
  EXPECT_STREQ(shown.GetS("mx.example.org"), "mx.example.org");
  Answer(*central, [](const std::string&) { return Say("$$$ ;;; ../.."); });
  EXPECT_EQ(client.RefreshServerFromCommunity(0), 0);
  EXPECT_EQ(client.GetServerCount(), 2);
}

// A list reply longer than a datagram's 256 bytes: a name the cut ends is
// another name, never listed, and is dropped; a name that ends at the cut is
// whole. The head holds 23 names in 247 bytes, "192.0.2.6" then fills the
// datagram to 256.
TEST_F(Community, ServerListCutAtTheDatagramSize) {
  std::string head;
  std::vector<std::string> listed;
  for (int n : {1, 2, 3, 4, 5, 9, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66}) {
    listed.push_back("192.0.2." + std::to_string(n));
    head += listed.back() + " ";
  }
  ASSERT_EQ(head.size(), 247u);
  std::string names;  // 1,000 in all with the head's
  for (int i = 24; i < 1000; ++i) names += " 203.0.113." + std::to_string(i % 250 + 1);
  std::vector<std::string> with_cut_name = listed;
  with_cut_name.push_back("192.0.2.6");
  const struct {
    const char* what;
    std::string reply;
    std::vector<std::string> servers;
  } cases[] = {
      {"fits in 256 bytes", head + "192.0.2.6", with_cut_name},
      {"a name ends at the cut", head + "192.0.2.6" + names, with_cut_name},
      {"the cut ends a name", head + "192.0.2.67" + names, listed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy: the server's thread may still hold the answer when the cases go.
    Answer(*central, [reply = c.reply](const std::string&) { return Say(reply); });
    ASSERT_EQ(client.RefreshServerFromCommunity(0), 1);
    VX_Array shown;
    client.PopolateForRADMIN(&shown);
    std::vector<std::string> servers;
    for (int i = 0; i < shown.GetRecordCount(); ++i) servers.push_back(shown.GetKeyByIndex(i));
    std::vector<std::string> expected = c.servers;
    std::sort(expected.begin(), expected.end());  // the array keeps its keys in order
    EXPECT_EQ(servers, expected);
  }
}

// A server that refuses the port (nothing listens there) gives no reply:
// the operation asks the next server at once. The listed server resolves to
// an address where nothing listens and, while it is looked up, the list
// turns to a good server, so the next attempt is known to go there.
TEST(CommunityRetries, ARefusedServerIsFollowedByTheNext) {
  constexpr int kTimeout = 2000;
  ZoneResolver resolver;
  FakeDnsServer good("127.0.0.65", 0);
  Answer(good, [](const std::string& request) { return Say(request.substr(32, 3) == "005" ? "OK" : "HARDFAIL"); });
  CCommunityBrevant client;
  client.SetSegretKey(kKey);
  client.SetPort(good.Port());
  client.SetTimeOut(kTimeout);
  client.SetResolver(resolver.dns.get());
  const struct {
    const char* command;
    std::function<bool()> answered;
  } cases[] = {
      {"004", [&] { return client.CommunityQuery("192.0.2.7", "", "a@example.org", 0) == 10.0f; }},
      {"005", [&] { return client.CommunityTest(0, nullptr); }},
      {"003",
       [&] {
         client.CommunityAnnunce("192.0.2.7", "", "a@example.org", 0);
         return true;  // any reply acknowledges: the good server's count tells
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // A name of its own each time: the resolver remembers answers.
    const std::string dead = std::string("dead") + c.command + ".test";
    resolver.zone[dead + " 1"] = [&client](Wire& w) {
      client.ResetAllCommunityServer();
      client.AddCommunityServer("127.0.0.65");
      w.A(60, {127, 0, 0, 64});
      ZoneResolver::Answers(w, 1);
    };
    client.ResetAllCommunityServer();
    client.AddCommunityServer(dead.c_str());
    const int asked = good.Count();
    const auto start = Clock::now();
    EXPECT_TRUE(c.answered());
    EXPECT_LT(ElapsedMs(start), kTimeout) << "the refusal ends its attempt at once";
    const std::vector<SeenQuery> seen = good.Seen();
    EXPECT_EQ(static_cast<int>(seen.size()), asked + 1) << "the good server was not asked";
    if (static_cast<int>(seen.size()) > asked) {
      EXPECT_EQ(Text(seen.back().raw).substr(32, 3), c.command);
    }
  }
}

TEST_F(Community, ForgedRepliesAreIgnored) {
  client.SetTimeOut(150);
  // A list from another address never replaces the list.
  Answer(*central, [](const std::string&) { return Datagrams{{Bytes("127.0.0.99"), FakeDnsServer::kOtherAddress}}; });
  EXPECT_EQ(client.RefreshServerFromCommunity(0), 0);
  EXPECT_EQ(client.GetServerCount(), 0);
  // A word from another port does not count; the real one does.
  Answer(*central, [](const std::string&) {
    return Datagrams{{Bytes("HARDFAIL"), FakeDnsServer::kOtherPort}, {Bytes("NEUTRALE")}};
  });
  client.SetTimeOut(2000);
  EXPECT_EQ(client.CommunityQuery("192.0.2.7", "", "a@example.org", 0), 0.0f);
}

TEST(CommunityResolver, AServerNamedByHostNameIsResolvedThroughTheResolver) {
  ZoneResolver resolver;
  resolver.zone["central.test 1"] = [](Wire& w) { w.A(60, {127, 0, 0, 60}), ZoneResolver::Answers(w, 1); };
  FakeDnsServer central(kCentral, 0);
  Answer(central, [](const std::string&) { return Say("SOFTFAIL"); });
  CCommunityBrevant client;
  client.SetSegretKey(kKey);
  client.SetPort(central.Port());
  client.SetTimeOut(2000);
  client.SetCentralServer("central.test");
  EXPECT_EQ(client.CommunityQuery("192.0.2.7", "", "a@example.org", 0), 0.0f);  // no resolver: nobody asked
  EXPECT_EQ(central.Count(), 0);
  client.SetResolver(resolver.dns.get());
  EXPECT_EQ(client.CommunityQuery("192.0.2.7", "", "a@example.org", 0), 2.5f);
}

TEST(CommunityBlocks, BufferingAndShiftingBlocks) {
  String data("abc");
  CCommunityBrevant::Buffering(data);
  EXPECT_EQ(data.GetLength(), 256);
  String longer(std::string(300, 'x').c_str());
  CCommunityBrevant::Buffering(longer);
  EXPECT_EQ(longer.GetLength(), 300);

  String two((Padded(" FIRST ") + "SECOND").c_str());
  String res;
  EXPECT_STREQ(CCommunityBrevant::DepurateShiftBlock(two, res), "FIRST");
  EXPECT_EQ(Str(two), "SECOND");
  EXPECT_STREQ(CCommunityBrevant::DepurateShiftBlock(two, res), "SECOND");
  EXPECT_EQ(Str(two), "");
}

}  // namespace
