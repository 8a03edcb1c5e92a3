// The resolver against scripted name servers on loopback addresses: answers,
// forged and stray datagrams, silent and slow servers, ranking, the cache.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/utility.h"
#include "engines/dns/dns.h"
#include "tests/base/scratch_dir.h"
#include "tests/engines/dns/fake_dns_server.h"
#include "tests/engines/free_udp_port.h"

namespace {

using Datagram = FakeDnsServer::Datagram;

std::string Str(const String& s) { return s.GetData() ? std::string(s.GetData()) : std::string(); }

// A responder answering every A question with one address.
FakeDnsServer::Responder AnswerA(std::initializer_list<int> quad, int delay_ms = 0) {
  // Every question is answered with the asked id, name and type, plus one A record with a TTL of
  // 60. delay_ms holds the datagram back.
  const std::vector<int> octets(quad);
  return [octets, delay_ms](const SeenQuery& q) {
    Wire w = Wire::ReplyTo(q.id, q.name, q.type, 1);
    w.A(60, {octets[0], octets[1], octets[2], octets[3]});
    return std::vector<Datagram>{{w.bytes, FakeDnsServer::kServer, delay_ms}};
  };
}

class Resolver : public ::testing::Test {
protected:
  void SetUp() override {
    // Each test gets its own app path and db directory. A CDns made by Start later finds files
    // written by an earlier one there.
    SetAppPath(dir.Root().c_str());
    mkdir(dir.Path("db").c_str(), 0700);
    Start();
  }

  void Start() {
    // Start is called again after dns.reset() to stand for a restart against the same fake server.
    dns = std::make_unique<CDns>();
    dns->SetServerPort(server.Port());
    // The default wait for each attempt.
    dns->SetTimeOut(5000);  // generous: a loaded machine must not turn answers into silence
  }

  // Another server on the same port at another loopback address.
  std::unique_ptr<FakeDnsServer> Another(const char* address) {
    return std::make_unique<FakeDnsServer>(address, server.Port());
  }

  // Asks and returns the answers' values ("" entries for none); result in *ok.
  std::vector<std::string> Ask(const char* name, int type, int* ok = nullptr, int timeout_ms = -2) {
    CDnsRES_RECORD rec(512);
    // -2 selects the QueryDns overload without a wait argument, so every other value, including -1
    // and -5, reaches the per-query form.
    const int r = timeout_ms == -2 ? dns->QueryDns(name, &rec, type) : dns->QueryDns(name, &rec, type, timeout_ms);
    if (ok != nullptr) *ok = r;
    std::vector<std::string> values;
    if (r == 1)
      for (int i = 0; i < rec.ListDnsRR.GetSize(); ++i) values.push_back(Str(rec.ListDnsRR.GetAt(i).RData));
    return values;
  }

  // Cache keys are the caller's text, a space, and the type number, for example "mail.example.org
  // 1".
  bool Cached(const char* key) { return dns->GetCache()->Find(key, 0) >= 0; }

  ScratchDir dir;
  // Port 0 lets the server bind any free port. Port() reports it to each CDns.
  FakeDnsServer server{"127.0.0.1", 0};
  std::unique_ptr<CDns> dns;
};

using Values = std::vector<std::string>;

TEST_F(Resolver, AnswerIsParsedCachedAndThenServedFromTheCache) {
  server.Respond(AnswerA({192, 0, 2, 7}));
  dns->AddNameServerDNS("127.0.0.1");
  EXPECT_EQ(Ask("mail.example.org", DNS_A), Values{"192.0.2.7"});
  ASSERT_EQ(server.Count(), 1);
  EXPECT_EQ(server.Seen()[0].name, "mail.example.org");
  EXPECT_TRUE(Cached("mail.example.org 1"));
  EXPECT_EQ(Ask("mail.example.org", DNS_A), Values{"192.0.2.7"});
  // The second answer came from the cache: the server saw only one query.
  EXPECT_EQ(server.Count(), 1);
}

TEST_F(Resolver, ForgedAndStrayDatagramsAreIgnored) {
  server.Respond([](const SeenQuery& q) {
    auto forged = [&q](uint16_t id, const std::string& name, uint16_t type) {
      return Wire::ReplyTo(id, name, type, 1).A(60, {6, 6, 6, 6}).bytes;
    };
    const uint16_t other_id = static_cast<uint16_t>(q.id ^ 0x5A5A);
    // Forgeries are sent from another port and another address, and with another id, name, type,
    // one-label name, junk or no bytes. The genuine reply comes last, so the resolver must pass
    // over all of them to reach it.
    return std::vector<Datagram>{
        {forged(q.id, q.name, q.type), FakeDnsServer::kOtherPort},
        {forged(q.id, q.name, q.type), FakeDnsServer::kOtherAddress},
        {forged(other_id, q.name, q.type)},
        {forged(q.id, "evil.example.org", q.type)},
        {forged(q.id, q.name, DNS_MX)},
        // The asked name as one label: the same dotted text, another name.
        {Wire::Reply(q.id, 1, 1)
             .U8(static_cast<uint8_t>(q.name.size()))
             .Text(q.name)
             .U8(0)
             .U16(q.type)
             .U16(1)
             .A(60, {6, 6, 6, 6})
             .bytes},
        {Wire::Bytes{0xde, 0xad, 0xbe, 0xef}},
        {Wire::Bytes{}},
        {Wire::ReplyTo(q.id, q.name, q.type, 1).A(60, {192, 0, 2, 99}).bytes},
    };
  });
  dns->AddNameServerDNS("127.0.0.1");
  EXPECT_EQ(Ask("mail.example.org", DNS_A), Values{"192.0.2.99"});
  // Only the genuine reply was cached: the second look-up returns it without a new query.
  EXPECT_EQ(Ask("mail.example.org", DNS_A), Values{"192.0.2.99"});  // the cache holds the real one
  EXPECT_EQ(server.Count(), 1);
}

TEST_F(Resolver, NothingButForgeriesCountsAsSilence) {
  server.Respond([](const SeenQuery& q) {
    return std::vector<Datagram>{
        {Wire::ReplyTo(q.id, q.name, q.type, 1).A(60, {6, 6, 6, 6}).bytes, FakeDnsServer::kOtherPort},
        {Wire::ReplyTo(static_cast<uint16_t>(q.id + 1), q.name, q.type, 1).A(60, {6, 6, 6, 6}).bytes},
    };
  });
  dns->AddNameServerDNS("127.0.0.1");
  // Within 200 ms only forgeries arrive, so the attempt ends as silence with result 0 and nothing
  // cached.
  dns->SetTimeOut(200);
  int ok = -1;
  EXPECT_TRUE(Ask("mail.example.org", DNS_A, &ok).empty());
  EXPECT_EQ(ok, 0);
  EXPECT_FALSE(Cached("mail.example.org 1"));
}

TEST_F(Resolver, SlowServerAndThePerQueryWait) {
  // The server answers after 300 ms, longer than the resolver's 100 ms wait.
  server.Respond(AnswerA({192, 0, 2, 8}, 300));
  dns->AddNameServerDNS("127.0.0.1");
  dns->SetTimeOut(100);
  int ok = -1;
  Ask("slow.example.org", DNS_A, &ok);
  EXPECT_EQ(ok, 0);
  EXPECT_FALSE(Cached("slow.example.org 1"));
  // A per-query wait of 10000 ms covers the 300 ms delay. This query's own call succeeds where the
  // default failed.
  EXPECT_EQ(Ask("slow.example.org", DNS_A, &ok, 10000), Values{"192.0.2.8"});
  EXPECT_EQ(dns->GetTimeOut(), 100);  // the query's own wait left the resolver's alone
  // Below -1 a wait only polls, as every socket wait does; only -1 waits
  // without limit (a silent server would hold the caller for good).
  Ask("slower.example.org", DNS_A, &ok, -5);
  EXPECT_EQ(ok, 0);
  EXPECT_FALSE(Cached("slower.example.org 1"));
}

TEST_F(Resolver, SilentServersSinkBelowTheOneThatAnswers) {
  auto silent1 = Another("127.0.0.2");
  auto silent2 = Another("127.0.0.3");
  server.Respond(AnswerA({192, 0, 2, 1}));
  dns->SetTimeOut(1000);  // the wait on each silent one, and the time the real one has to answer
  dns->AddNameServerDNS("127.0.0.2");
  dns->AddNameServerDNS("127.0.0.3");
  dns->AddNameServerDNS("127.0.0.1");
  // The first query waits out both silent servers before the third one answers. The second goes to
  // the answering server first, so the silent ones each see just one query.
  EXPECT_EQ(Ask("one.example.org", DNS_A), Values{"192.0.2.1"});
  EXPECT_EQ(Ask("two.example.org", DNS_A), Values{"192.0.2.1"});
  EXPECT_TRUE(silent1->Received(1));
  EXPECT_TRUE(silent2->Received(1));
  EXPECT_EQ(silent1->Count(), 1);
  EXPECT_EQ(silent2->Count(), 1);
  EXPECT_EQ(server.Count(), 2);
}

TEST_F(Resolver, FasterServerIsAskedFirst) {
  auto slower = Another("127.0.0.2");
  slower->Respond(AnswerA({192, 0, 2, 2}, 300));
  server.Respond(AnswerA({192, 0, 2, 1}));
  dns->AddNameServerDNS("127.0.0.2");
  dns->AddNameServerDNS("127.0.0.1");
  // Unmeasured servers go first in the order given; then the faster one wins.
  EXPECT_EQ(Ask("a.example.org", DNS_A), Values{"192.0.2.2"});
  EXPECT_EQ(Ask("b.example.org", DNS_A), Values{"192.0.2.1"});
  EXPECT_EQ(Ask("c.example.org", DNS_A), Values{"192.0.2.1"});
  EXPECT_EQ(Ask("d.example.org", DNS_A), Values{"192.0.2.1"});
  EXPECT_EQ(slower->Count(), 1);
}

TEST_F(Resolver, FailedAndTruncatedRepliesAreNotCached) {
  // A truncated reply is asked again over TCP, which this server refuses:
  // the query has failed.
  const struct {
    int rcode;
    bool truncated;
    bool cached;
  } cases[] = {{0, false, true}, {3, false, true}, {2, false, false}, {5, false, false}, {0, true, false}};
  dns->AddNameServerDNS("127.0.0.1");
  int n = 0;
  for (const auto& c : cases) {
    server.Respond([c](const SeenQuery& q) {
      Wire w = Wire::ReplyTo(q.id, q.name, q.type, 0, c.rcode);
      // 0x02 in flags byte 2 is the truncation (TC) bit.
      if (c.truncated) w.bytes[2] |= 0x02;
      return std::vector<Datagram>{{w.bytes}};
    });
    const std::string name = "case" + std::to_string(n++) + ".example.org";
    const int before = server.Count();
    int ok = -1;
    EXPECT_TRUE(Ask(name.c_str(), DNS_A, &ok).empty());
    EXPECT_EQ(ok, c.truncated ? 0 : 1) << c.rcode;
    EXPECT_EQ(Cached((name + " 1").c_str()), c.cached) << c.rcode << " " << c.truncated;
    Ask(name.c_str(), DNS_A, &ok);
    EXPECT_EQ(ok, c.truncated ? 0 : 1);
    // A cached result is answered locally the second time, so one query. Otherwise the server is
    // asked again, so two.
    EXPECT_EQ(server.Count() - before, c.cached ? 1 : 2) << c.rcode << " " << c.truncated;
  }
}

// ------------------------------------------------------------------ TCP

// Three strings of 200 characters: the reply does not fit 512 bytes.
const std::vector<std::string> kLongTxt = {std::string(200, 'a'), std::string(200, 'b'), std::string(200, 'c')};

Wire LongTxtReply(const SeenQuery& q) {
  // Three 200-character strings make one TXT record too large for a 512-byte UDP reply.
  return Wire::ReplyTo(q.id, q.name, q.type, 1).Txt({kLongTxt[0], kLongTxt[1], kLongTxt[2]});
}

// Over UDP only the header and question, with TC set.
FakeDnsServer::Responder Truncated() {
  return [](const SeenQuery& q) {
    Wire w = Wire::ReplyTo(q.id, q.name, q.type, 0);
    w.bytes[2] |= 0x02;
    return std::vector<Datagram>{{w.bytes}};
  };
}

TEST_F(Resolver, TruncatedReplyIsAskedAgainOverTcpAndCachedWhole) {
  server.Respond(Truncated());
  server.ServeTcp(
      [](const SeenQuery& q) { return std::vector<Datagram>{{FakeDnsServer::Framed(LongTxtReply(q).bytes)}}; });
  dns->AddNameServerDNS("127.0.0.1");
  const std::string whole = kLongTxt[0] + "." + kLongTxt[1] + "." + kLongTxt[2];
  for (int round = 0; round < 2; ++round) {  // the second from the cache
    CDnsRES_RECORD rec(512);
    ASSERT_EQ(dns->QueryDns("long.example.org", &rec, DNS_TXT), 1) << round;
    ASSERT_EQ(rec.ListDnsRR.GetSize(), 1);
    EXPECT_EQ(Str(rec.ListDnsRR.GetAt(0).RData), whole);
    EXPECT_EQ(rec.ListDnsRR.GetAt(0).Strings.size(), 3);
  }
  // One UDP query and one TCP query in all: the second round is served whole from the cache.
  EXPECT_EQ(server.Count(), 1);
  EXPECT_EQ(server.TcpCount(), 1);
  EXPECT_TRUE(Cached("long.example.org 16"));
}

TEST_F(Resolver, NoWholeAnswerOverTcpIsAFailureNeverCached) {
  // Each case has 400 ms for the attempt, including its TCP exchange.
  dns->SetTimeOut(400);
  using Reply = std::function<Wire::Bytes(const SeenQuery&)>;
  const struct {
    const char* what;
    Reply reply;  // the bytes written on the connection; no TCP listener when null
  } cases[] = {
      {"refused", nullptr},
      {"silent", [](const SeenQuery&) { return Wire::Bytes(); }},
      {"closed early",
       [](const SeenQuery& q) {
         Wire::Bytes b = FakeDnsServer::Framed(LongTxtReply(q).bytes);
         b.resize(b.size() / 2);
         return b;
       }},
      {"length below a header", [](const SeenQuery&) { return Wire::Bytes{0, 4, 1, 2, 3, 4}; }},
      {"another id",
       [](const SeenQuery& q) {
         SeenQuery other = q;
         other.id = static_cast<uint16_t>(q.id ^ 0x5A5A);
         return FakeDnsServer::Framed(LongTxtReply(other).bytes);
       }},
      {"another question",
       [](const SeenQuery& q) {
         SeenQuery other = q;
         other.name = "evil.example.org";
         return FakeDnsServer::Framed(LongTxtReply(other).bytes);
       }},
      {"truncated again",
       [](const SeenQuery& q) {
         Wire w = LongTxtReply(q);
         w.bytes[2] |= 0x02;
         return FakeDnsServer::Framed(w.bytes);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh peer on its own port for each case. The resolver's servers and port are reset to
    // point at it.
    FakeDnsServer peer("127.0.0.1", 0);
    peer.Respond(Truncated());
    if (c.reply) {
      peer.ServeTcp([&c](const SeenQuery& q) {
        const Wire::Bytes bytes = c.reply(q);
        return bytes.empty() ? std::vector<Datagram>{} : std::vector<Datagram>{{bytes}};
      });
    }
    dns->ResetServerDNS();
    dns->SetServerPort(peer.Port());
    dns->AddNameServerDNS("127.0.0.1");
    const auto start = std::chrono::steady_clock::now();
    CDnsRES_RECORD rec(512);
    EXPECT_EQ(dns->QueryDns("long.example.org", &rec, DNS_TXT), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(rec.ListDnsRR.GetSize(), 0);
    EXPECT_FALSE(Cached("long.example.org 16"));
    // The TCP exchange lives within the attempt's wait (a silent peer holds
    // it to the end; margin for a loaded machine).
    EXPECT_LT(took, std::chrono::milliseconds(400 + 1500));
    // A connection is made in every case that has a listener, and none where there is not.
    EXPECT_EQ(peer.TcpCount(), c.reply ? 1 : 0);
  }
}

TEST_F(Resolver, AServerWithoutTcpGivesWayToTheNext) {
  auto without_tcp = Another("127.0.0.2");
  without_tcp->Respond(Truncated());
  server.Respond(Truncated());
  server.ServeTcp(
      [](const SeenQuery& q) { return std::vector<Datagram>{{FakeDnsServer::Framed(LongTxtReply(q).bytes)}}; });
  dns->AddNameServerDNS("127.0.0.2");
  dns->AddNameServerDNS("127.0.0.1");
  CDnsRES_RECORD rec(512);
  ASSERT_EQ(dns->QueryDns("long.example.org", &rec, DNS_TXT), 1);
  EXPECT_EQ(rec.ListDnsRR.GetSize(), 1);
  EXPECT_EQ(without_tcp->Count(), 1);
  EXPECT_EQ(server.TcpCount(), 1);
}

// ------------------------------------------------------------------ refusals

TEST_F(Resolver, AServerWithNothingListeningFailsAtOnce) {
  // Nothing listens on that port: the refusal ends each look-up long before
  // the wait.
  dns->SetServerPort(FreeUdpPort("127.0.0.1"));
  dns->SetTimeOut(5000);
  dns->AddNameServerDNS("127.0.0.1");
  // Each name is new, so none can be answered from the cache. Each must fail within 50 ms, well
  // inside the 5000 ms wait.
  for (int i = 0; i < 5; ++i) {
    const std::string name = "refused" + std::to_string(i) + ".example.org";
    const auto start = std::chrono::steady_clock::now();
    int ok = -1;
    Ask(name.c_str(), DNS_A, &ok);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50)) << i;
    EXPECT_EQ(ok, 0);
    EXPECT_FALSE(Cached((name + " 1").c_str()));
  }
}

TEST_F(Resolver, ARefusingServerGivesWayToTheNextAtOnce) {
  server.Respond(AnswerA({192, 0, 2, 1}));
  dns->SetTimeOut(5000);
  dns->AddNameServerDNS("127.0.0.2");  // nothing listens there
  dns->AddNameServerDNS("127.0.0.1");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask("one.example.org", DNS_A), Values{"192.0.2.1"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  String top;
  EXPECT_STREQ(dns->GetTopServerDNS(top), "127.0.0.1");
}

TEST_F(Resolver, MatchingReplyThatDoesNotParseIsNotCached) {
  server.Respond([](const SeenQuery& q) {
    // 52 answers exceed the parser's limit of 51. The reply matches the query but does not parse.
    Wire w = Wire::ReplyTo(q.id, q.name, q.type, 52);
    for (int i = 0; i < 52; ++i) w.A(60, {10, 0, 0, i});
    return std::vector<Datagram>{{w.bytes}};
  });
  dns->AddNameServerDNS("127.0.0.1");
  CDnsRES_RECORD rec(2048);
  EXPECT_EQ(dns->QueryDns("many.example.org", &rec, DNS_A), 0);
  // The caller's record keeps the 51 records read before the refusal.
  EXPECT_EQ(rec.ListDnsRR.GetSize(), 51);
  EXPECT_FALSE(Cached("many.example.org 1"));
}

TEST_F(Resolver, ReverseQueriesAskInAddrArpaAndKeepTheCallersKey) {
  server.Respond([](const SeenQuery& q) {
    return std::vector<Datagram>{
        {Wire::ReplyTo(q.id, q.name, q.type, 1).NameAnswer(DNS_PTR, "host.example.org").bytes}};
  });
  dns->AddNameServerDNS("127.0.0.1");
  EXPECT_EQ(Ask("192.0.2.1", DNS_PTR), Values{"host.example.org"});
  EXPECT_EQ(Ask("example", DNS_PTR), Values{"host.example.org"});
  const auto seen = server.Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].name, "1.2.0.192.in-addr.arpa");
  EXPECT_EQ(seen[0].type, DNS_PTR);
  EXPECT_EQ(seen[1].name, "example.in-addr.arpa");
  // The cache key keeps the address as the caller wrote it, not the reverse name.
  EXPECT_TRUE(Cached("192.0.2.1 12"));
}

TEST_F(Resolver, CacheKeysKeepTheCallersTextButTheQuestionIsTheSame) {
  server.Respond([](const SeenQuery& q) {
    return std::vector<Datagram>{{Wire::ReplyTo(q.id, q.name, q.type, 1).Mx(10, "mx.example.org").bytes}};
  });
  dns->AddNameServerDNS("127.0.0.1");
  EXPECT_EQ(Ask("example.org", DNS_MX), Values{"mx.example.org"});
  EXPECT_EQ(Ask("example.org.", DNS_MX), Values{"mx.example.org"});
  const auto seen = server.Seen();
  ASSERT_EQ(seen.size(), 2u);
  // The final dot does not change the question sent. The two texts still make two cache keys, each
  // asked once.
  EXPECT_EQ(seen[0].name, seen[1].name);
  EXPECT_TRUE(Cached("example.org 15"));
  EXPECT_TRUE(Cached("example.org. 15"));
}

TEST_F(Resolver, BadNamesAndMissingArgumentsSendNothing) {
  server.Respond(AnswerA({192, 0, 2, 1}));
  CDnsRES_RECORD rec(512);
  // With no server added, the query fails before anything is sent.
  EXPECT_EQ(dns->QueryDns("example.org", &rec, DNS_A), 0);  // no server yet
  dns->AddNameServerDNS("127.0.0.1");
  const std::string long_label = std::string(64, 'a') + ".org";
  // 250 characters with dots at positions 60, 120 and 180, plus ".org": 254 in all.
  const std::string long_name =
      std::string(250, 'a').replace(60, 1, ".").replace(120, 1, ".").replace(180, 1, ".") + ".org";
  for (const std::string& name :
       {std::string(""), std::string("a..b"), std::string(".org"), long_label, long_name, std::string(100000, 'x')}) {
    EXPECT_EQ(dns->QueryDns(name.c_str(), &rec, DNS_A), 0) << name.size();
  }
  EXPECT_EQ(dns->QueryDns(nullptr, &rec, DNS_A), 0);
  EXPECT_EQ(dns->QueryDns("example.org", nullptr, DNS_A), 0);
  // Names that are empty, malformed or too long, and null arguments, reach no server and add
  // nothing to the cache.
  EXPECT_EQ(server.Count(), 0);
  EXPECT_EQ(dns->GetCache()->GetRealRecordCount(), 0);
}

TEST_F(Resolver, CacheIsSavedAndLoadedAgain) {
  server.Respond(AnswerA({192, 0, 2, 5}));
  dns->AddNameServerDNS("127.0.0.1");
  EXPECT_EQ(Ask("kept.example.org", DNS_A), Values{"192.0.2.5"});
  // Destroying the resolver and starting a new one must still answer from the cache, so the server
  // sees only the first query.
  dns.reset();
  Start();
  dns->AddNameServerDNS("127.0.0.1");
  EXPECT_EQ(Ask("kept.example.org", DNS_A), Values{"192.0.2.5"});
  EXPECT_EQ(server.Count(), 1);
}

TEST_F(Resolver, ParallelQueriesGetTheirOwnAnswers) {
  server.Respond([](const SeenQuery& q) {
    // The address is taken from the first label, "h<number>".
    const int n = std::stoi(q.name.substr(1, q.name.find('.') - 1));
    // The address is 10.1 followed by the number split into high and low bytes. For example, h300
    // gives 10.1.1.44.
    return std::vector<Datagram>{{Wire::ReplyTo(q.id, q.name, q.type, 1).A(60, {10, 1, n / 256, n % 256}).bytes}};
  });
  dns->AddNameServerDNS("127.0.0.1");
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t, &wrong] {
      for (int i = 0; i < 20; ++i) {
        const int n = t * 20 + i;
        const std::string name = "h" + std::to_string(n) + ".example.org";
        const std::string expected = "10.1." + std::to_string(n / 256) + "." + std::to_string(n % 256);
        // Each thread counts answers that do not belong to its own names.
        if (Ask(name.c_str(), DNS_A) != Values{expected}) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << t;
}

// ------------------------------------------------------------------ servers

TEST(DnsNameServers, WhichTextsAreServers) {
  const struct {
    const char* text;
    bool accepted;
  } cases[] = {
      {"8.8.8.8", true},
      {"192.168.100.200", true},
      {"ns1.example.org", true},
      {"localhost", true},
      {"", false},
      {"8.8.8.8 ", false},
      {"8.8.8.256", false},
      {"-ns.example.org", false},
      {"ns..example.org", false},
      {"ns_1.example", false},
      {"ns.example.org.", true},
  };
  for (const auto& c : cases) {
    CDnsNameServer servers;
    servers.AddNameServerDNS(c.text);
    EXPECT_EQ(servers.GetServerCount(), c.accepted ? 1 : 0) << c.text;
  }
  CDnsNameServer servers;
  servers.AddNameServerDNS(nullptr);
  servers.AddNameServerDNS("1.1.1.1");
  servers.AddNameServerDNS("1.1.1.1");
  EXPECT_EQ(servers.GetServerCount(), 1);
}

TEST(DnsNameServers, Ranking) {
  CDnsNameServer servers;
  String out("unchanged");
  // With no servers, the loopback address is returned and the out String is left unchanged.
  EXPECT_STREQ(servers.GetTopServerDNS(out), "127.0.0.1");
  EXPECT_EQ(Str(out), "unchanged");
  servers.AddNameServerDNS("10.0.0.1");
  servers.AddNameServerDNS("10.0.0.2");
  servers.AddNameServerDNS("10.0.0.3");
  EXPECT_STREQ(servers.GetTopServerDNS(out), "10.0.0.1");  // ties go to the first added
  servers.RegistraTime("10.0.0.1", 50);
  EXPECT_STREQ(servers.GetTopServerDNS(out), "10.0.0.2");
  servers.RegistraTime("10.0.0.2", 20);
  servers.RegistraTime("10.0.0.3", 30);
  // Once all are measured, the lowest time, 20, wins.
  EXPECT_STREQ(servers.GetTopServerDNS(out), "10.0.0.2");
  servers.RegistraTime("10.0.0.9", 0);  // unknown: nothing changes
  EXPECT_STREQ(servers.GetTopServerDNS(out), "10.0.0.2");
  // kUnrankedTime puts every server out of the ranking, so GetTopServerDNS gives "" and leaves out
  // untouched.
  for (const char* s : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) servers.RegistraTime(s, CDnsNameServer::kUnrankedTime);
  out = "unchanged";
  EXPECT_STREQ(servers.GetTopServerDNS(out), "");
  EXPECT_EQ(Str(out), "unchanged");
  // Servers stay reachable by their index in order of addition. Indexes outside 0 to 2 give "".
  EXPECT_STREQ(servers.GetNameSeverDNS(out, 2), "10.0.0.3");
  EXPECT_STREQ(servers.GetNameSeverDNS(out, 3), "");
  EXPECT_STREQ(servers.GetNameSeverDNS(out, -1), "");
  servers.ResetServerDNS();
  EXPECT_EQ(servers.GetServerCount(), 0);
}

}  // namespace
