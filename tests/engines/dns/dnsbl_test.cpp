// The blocklist client against a real name server (dnsmasq) serving listed
// names as host records, and against a scripted one that forges, repeats,
// delays and withholds replies.
#include "engines/dns/dnsbl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/utility.h"
#include "engines/dns/dns.h"
#include "tests/base/scratch_dir.h"
#include "tests/engines/dns/dnsmasq_server.h"
#include "tests/engines/dns/fake_dns_server.h"
#include "tests/engines/udp_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Null string data becomes an empty std::string, so results with no text can be compared with ""
// without reading a null pointer.
std::string Str(const String& s) { return s.GetData() ? std::string(s.GetData()) : std::string(); }

// Splits on whitespace into a set, so the tests compare which zones are named regardless of the
// order in which the replies arrived. A zone named twice collapses into one entry.
std::set<std::string> Words(const String& s) {
  std::istringstream in(Str(s));
  std::set<std::string> words;
  for (std::string w; in >> w;) words.insert(w);
  return words;
}

// Whole milliseconds on the steady clock since start, truncated toward zero.
int ElapsedMs(Clock::time_point start) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The decoded value of one cache record: a 4-byte hit count, then a 4-byte float weight, then the
// zone text. present stays false when no usable record exists.
struct CachedAnswer {
  bool present = false;
  int32_t hits = 0;
  float weight = 0;
  std::string text;
};

// Reads the record for ip inside a cache transaction and splits its value in the layout of
// CachedAnswer, in host byte order. A record that is missing, marked deleted or shorter than the
// 8-byte header counts as absent. For example, len_value 17 gives 9 bytes of text, such as
// "a.example".
CachedAnswer Cached(CDnsBL& bl, const char* ip) {
  CachedAnswer answer;
  CDB_RAM* cache = bl.GetCache();
  cache->BiginTranstion();
  const int index = cache->Find(ip, 0);
  const CDB_RAM::RECORD* record = index < 0 ? nullptr : cache->GetByIndexPtr(index);
  if (record != nullptr && !record->isdelete && record->len_value >= 8) {
    answer.present = true;
    std::memcpy(&answer.hits, record->value, 4);
    std::memcpy(&answer.weight, record->value + 4, 4);
    answer.text.assign(record->value + 8, static_cast<size_t>(record->len_value - 8));
  }
  cache->EndTransation();
  return answer;
}

// Before each test, points the application path at a fresh scratch directory and creates its db
// folder with mode 0700.
class ScratchApp : public ::testing::Test {
protected:
  void SetUp() override {
    SetAppPath(dir.Root().c_str());
    mkdir(dir.Path("db").c_str(), 0700);
  }
  ScratchDir dir;
};

// ---------------------------------------------------------------- dnsmasq

constexpr const char* kRealAddress = "127.0.0.55";

// One dnsmasq serves every test of the suite; each test gets its own client.
class BlocklistRealServer : public ScratchApp {
protected:
  static void SetUpTestSuite() {
    std::vector<std::string> records;
    for (const char* zone : {"a.example", "b.example", "c.example", "d.example", "e.example", "redirect.example"}) {
      records.push_back(std::string("--local=/") + zone + "/");
      if (std::string(zone) != "redirect.example")
        records.push_back(std::string("--host-record=1.2.0.192.") + zone + ",127.0.0.2");
    }
    records.push_back("--host-record=2.0.0.127.a.example,127.0.0.2");  // RFC 5782 test point
    records.push_back("--host-record=1.2.0.192.redirect.example,192.0.2.99");
    // The server object exists even without dnsmasq, so SetUp can ask Running() and skip. It is
    // started only when the program is executable.
    s_server = new DnsmasqServer(kRealAddress, records);
    if (DnsmasqServer::Available()) s_server->Start();
  }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }

  void SetUp() override {
    ScratchApp::SetUp();
    if (!s_server->Running()) GTEST_SKIP() << "dnsmasq is not available";
    CDns probe;
    // The probe name lies in the --local zone a.example, so an NXDOMAIN reply already counts as
    // ready. AwaitReady may restart dnsmasq on another port, so Port() is read only after it.
    ASSERT_TRUE(s_server->AwaitReady(probe, "ready.a.example"));
    bl = std::make_unique<CDnsBL>();
    bl->AddNameServerDNS(kRealAddress);
    bl->SetServerPort(s_server->Port());
    bl->SetTimeOutBL(5000);  // generous: every reply comes well before
  }

  static DnsmasqServer* s_server;
  std::unique_ptr<CDnsBL> bl;
};

// Out-of-class definition of the suite's static server pointer.
DnsmasqServer* BlocklistRealServer::s_server = nullptr;

TEST_F(BlocklistRealServer, TwoListingZonesSumTheirWeightsAndTheAnswerIsCached) {
  bl->AddNameServerDNSBL("a.example|2");
  bl->AddNameServerDNSBL("b.example|3.5");
  CDnsBL::DnsBL_Result result;
  ASSERT_EQ(bl->QueryDnsBL("192.0.2.1", &result), 1);
  EXPECT_EQ(result.score, 2);
  EXPECT_FLOAT_EQ(result.total_score, 5.5f);
  EXPECT_EQ(Words(result.txt), (std::set<std::string>{"a.example", "b.example"}));
  // Words ignores spacing, so the exact length checks for a single separating blank: 9 + 1 + 9 =
  // 19 characters.
  EXPECT_EQ(Str(result.txt).size(), std::strlen("a.example b.example"));  // one blank between, none around

  const CachedAnswer cached = Cached(*bl, "192.0.2.1");
  ASSERT_TRUE(cached.present);
  EXPECT_EQ(cached.hits, 2);
  EXPECT_FLOAT_EQ(cached.weight, 5.5f);
  EXPECT_EQ(cached.text, Str(result.txt));
}

TEST_F(BlocklistRealServer, WhatCountsAsAListing) {
  struct Case {
    const char* ip;
    std::vector<const char*> zones;
    int hits;
  } cases[] = {
      {"127.0.0.2", {"a.example|1"}, 1},                  // RFC 5782: always listed
      {"127.0.0.1", {"a.example|1"}, 0},                  // RFC 5782: never listed
      {"192.0.2.1", {"redirect.example|1"}, 0},           // an answer outside 127/8
      {"192.0.2.77", {"a.example|1", "b.example|1"}, 0},  // NXDOMAIN in both
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    // The zones and the cache are cleared so each case asks the server afresh with only its own
    // zones.
    bl->ResetServerDNSBL();
    bl->GetCache()->Reset();
    for (const char* zone : c.zones) bl->AddNameServerDNSBL(zone);
    CDnsBL::DnsBL_Result result;
    ASSERT_EQ(bl->QueryDnsBL(c.ip, &result), 1);
    EXPECT_EQ(result.score, c.hits);
    const CachedAnswer cached = Cached(*bl, c.ip);
    ASSERT_TRUE(cached.present);  // negative answers are cached too
    EXPECT_EQ(cached.hits, c.hits);
    if (c.hits == 0) {
      EXPECT_EQ(Str(result.txt), "");
      EXPECT_EQ(result.total_score, 0.0f);
      EXPECT_EQ(cached.text, "");
    }
  }
}

TEST_F(BlocklistRealServer, CollectionStopsAtTheHitLimit) {
  for (const char* zone : {"a.example|1", "b.example|1", "c.example|1", "d.example|1", "e.example|1"})
    bl->AddNameServerDNSBL(zone);
  bl->SetMaxHitsBL(3);
  CDnsBL::DnsBL_Result result;
  ASSERT_EQ(bl->QueryDnsBL("192.0.2.1", &result), 1);
  EXPECT_EQ(result.score, 3);
  EXPECT_EQ(Words(result.txt).size(), 3u);
  EXPECT_FLOAT_EQ(result.total_score, 3.0f);
}

// ------------------------------------------------------- scripted server

// A listing reply (127.0.0.2) to q, with the id and question name given.
Wire::Bytes Listing(uint16_t id, const std::string& name) {
  // One question of type A, class IN, and one answer whose owner is a pointer to the question
  // name, with TTL 60 and address 127.0.0.2.
  return Wire::ReplyTo(id, name, 1, 1).A(60, {127, 0, 0, 2}).bytes;
}

class BlocklistScripted : public ScratchApp {
protected:
  void SetUp() override {
    ScratchApp::SetUp();
    // Port 0 lets the fake server take a free port; the client is then pointed at whatever Port()
    // reports.
    server = std::make_unique<FakeDnsServer>("127.0.0.1", 0);
    bl = std::make_unique<CDnsBL>();
    bl->AddNameServerDNS("127.0.0.1");
    bl->SetServerPort(server->Port());
    bl->SetTimeOutBL(5000);
  }
  // Every zone lists every address.
  void ListEverything() {
    // Each query gets one listing reply echoing its id and question name.
    server->Respond([](const SeenQuery& q) { return std::vector<FakeDnsServer::Datagram>{{Listing(q.id, q.name)}}; });
  }
  void TearDown() override {
    // The client is released before the server it sends to.
    bl.reset();
    server.reset();
  }

  std::unique_ptr<FakeDnsServer> server;
  std::unique_ptr<CDnsBL> bl;
};

TEST_F(BlocklistScripted, OnlyValidRepliesCountAndOnlyOnce) {
  constexpr int kTotalWait = 600;
  server->Respond([](const SeenQuery& q) {
    using D = FakeDnsServer::Datagram;
    std::vector<D> out;
    if (q.name.find("real.example") != std::string::npos) {
      out.push_back({Listing(q.id ^ 0x5A5A, q.name)});                       // wrong id
      out.push_back({Listing(q.id, q.name), FakeDnsServer::kOtherPort});     // wrong source port
      out.push_back({Listing(q.id, q.name), FakeDnsServer::kOtherAddress});  // wrong source address
      out.push_back({Listing(q.id, "1.2.0.192.silent.example")});            // wrong question
      out.push_back({Listing(q.id, q.name)});                                // the answer
      out.push_back({Listing(q.id, q.name)});                                // its duplicate
    } else if (q.name.find("late.example") != std::string::npos) {
      out.push_back({Listing(q.id, q.name), FakeDnsServer::kServer, kTotalWait + 900});
    }
    return out;  // silent.example: nothing
  });
  bl->AddNameServerDNSBL("real.example|1");
  bl->AddNameServerDNSBL("silent.example|4");
  bl->AddNameServerDNSBL("late.example|8");
  bl->SetTimeOutBL(kTotalWait);
  // The per-read timeout is far above the total wait, so an elapsed time near 600 ms shows the
  // total wait cuts the read short.
  bl->SetTimeOutSingol(5000);  // the total wait still bounds every read

  CDnsBL::DnsBL_Result result;
  const auto start = Clock::now();
  ASSERT_EQ(bl->QueryDnsBL("192.0.2.1", &result), 1);
  const int elapsed = ElapsedMs(start);
  EXPECT_EQ(result.score, 1);
  EXPECT_FLOAT_EQ(result.total_score, 1.0f);
  EXPECT_EQ(Str(result.txt), "real.example");
  // The look-up waits out the deadline for the silent and late zones; 5 ms of slack below, 400 ms
  // above.
  EXPECT_GE(elapsed, kTotalWait - 5);
  EXPECT_LT(elapsed, kTotalWait + 400);

  // Each zone had a query of its own id.
  ASSERT_TRUE(server->Received(3));
  std::set<uint16_t> ids;
  for (const SeenQuery& q : server->Seen()) ids.insert(q.id);
  EXPECT_EQ(ids.size(), 3u);
  // A collection cut by the deadline is cached.
  EXPECT_EQ(Cached(*bl, "192.0.2.1").hits, 1);
}

// A silent server and a total wait of 0: the wait runs about 250 ms, and the getter reports 250
// afterwards.
TEST_F(BlocklistScripted, AZeroTotalWaitMeansTwoHundredFiftyMilliseconds) {
  server->Respond([](const SeenQuery&) { return std::vector<FakeDnsServer::Datagram>{}; });
  bl->AddNameServerDNSBL("silent.example|1");
  bl->SetTimeOutBL(0);
  CDnsBL::DnsBL_Result result;
  const auto start = Clock::now();
  ASSERT_EQ(bl->QueryDnsBL("192.0.2.1", &result), 1);
  const int elapsed = ElapsedMs(start);
  EXPECT_GE(elapsed, 245);
  EXPECT_LT(elapsed, 250 + 400);
  EXPECT_EQ(result.score, 0);
  EXPECT_EQ(bl->GetTimeOutBL(), 250);
}

// Nothing listens on the server's port: the refusal ends the look-up at once
// with no hit, and that answer is not cached (the server may be back for the
// next look-up). Any count of zones: a refusal may meet a send or a read.
TEST_F(BlocklistScripted, ARefusingServerEndsTheLookUpAtOnce) {
  // Every round adds one zone, from 1 to 4, and uses a new address, so no round reads an earlier
  // round's cache entry.
  bl->ResetServerDNS();
  bl->AddNameServerDNS("127.0.0.2");  // nothing listens there
  bl->SetTimeOutBL(2100);
  for (int zones = 1; zones <= 4; ++zones) {
    SCOPED_TRACE(std::to_string(zones) + " zones");
    bl->AddNameServerDNSBL(("z" + std::to_string(zones) + ".example|1").c_str());
    const std::string ip = "192.0.2." + std::to_string(zones);
    CDnsBL::DnsBL_Result result;
    const auto start = Clock::now();
    EXPECT_EQ(bl->QueryDnsBL(ip.c_str(), &result), 1);
    // 50 ms is far below the 2100 ms total wait, so the refusal must end the wait rather than the
    // deadline.
    EXPECT_LT(ElapsedMs(start), 50);
    EXPECT_EQ(result.score, 0);
    EXPECT_EQ(Str(result.txt), "");
    EXPECT_FALSE(Cached(*bl, ip.c_str()).present);
  }
}

TEST_F(BlocklistScripted, ARefusingServerGivesWayToTheNextAtOnce) {
  ListEverything();
  bl->ResetServerDNS();
  bl->AddNameServerDNS("127.0.0.2");  // nothing listens there
  bl->AddNameServerDNS("127.0.0.1");
  bl->AddNameServerDNSBL("a.example|2");
  bl->AddNameServerDNSBL("b.example|3");
  // Each round uses a new address, so both rounds reach the servers instead of the cache.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string ip = "192.0.2." + std::to_string(round + 1);
    CDnsBL::DnsBL_Result result;
    const auto start = Clock::now();
    ASSERT_EQ(bl->QueryDnsBL(ip.c_str(), &result), 1);
    EXPECT_LT(ElapsedMs(start), 1000);
    EXPECT_EQ(result.score, 2);
    EXPECT_FLOAT_EQ(result.total_score, 5.0f);
    EXPECT_EQ(Words(result.txt), (std::set<std::string>{"a.example", "b.example"}));
    EXPECT_EQ(Cached(*bl, ip.c_str()).hits, 2);  // the working server's answer is whole
  }
  // 2 zones × 2 rounds; the working server saw each zone once per round.
  EXPECT_EQ(server->Count(), 4);
}

// The first look-up caches 2 hits with the text "a.example b.example". Later look-ups show which
// parts of that record are reused.
TEST_F(BlocklistScripted, CachedAnswersTakeTodaysWeightsAndForgetRemovedZones) {
  ListEverything();
  bl->AddNameServerDNSBL("a.example|2");
  bl->AddNameServerDNSBL("b.example|3.5");
  CDnsBL::DnsBL_Result first;
  ASSERT_EQ(bl->QueryDnsBL("192.0.2.1", &first), 1);
  ASSERT_EQ(first.score, 2);
  ASSERT_TRUE(server->Received(2));

  bl->ResetServerDNSBL();
  bl->AddNameServerDNSBL("a.example|2");
  bl->AddNameServerDNSBL("b.example|1");
  CDnsBL::DnsBL_Result reweighed;
  ASSERT_EQ(bl->QueryDnsBL("192.0.2.1", &reweighed), 1);
  // Served from the cache, yet the total is recomputed from the weights now configured: 2 + 1 = 3.
  EXPECT_FLOAT_EQ(reweighed.total_score, 3.0f);
  EXPECT_EQ(reweighed.score, 2);
  EXPECT_EQ(server->Count(), 2);  // from the cache

  bl->ResetServerDNSBL();
  bl->AddNameServerDNSBL("a.example|2");
  CDnsBL::DnsBL_Result asked_again;
  ASSERT_EQ(bl->QueryDnsBL("192.0.2.1", &asked_again), 1);
  // The cached text names b.example, which is no longer configured, so the record is dropped and
  // a.example is asked again; that makes the third query.
  EXPECT_TRUE(server->Received(3));
  EXPECT_EQ(asked_again.score, 1);
  EXPECT_EQ(Str(asked_again.txt), "a.example");
  EXPECT_FLOAT_EQ(asked_again.total_score, 2.0f);
}

TEST_F(BlocklistScripted, NegativeAnswersAreServedFromTheCache) {
  server->Respond([](const SeenQuery& q) {
    // rcode 3 with no answers; the second round must come from the cached negative answer, leaving
    // one query in all.
    return std::vector<FakeDnsServer::Datagram>{{Wire::ReplyTo(q.id, q.name, 1, 0, 3).bytes}};  // NXDOMAIN
  });
  bl->AddNameServerDNSBL("a.example|2");
  for (int round = 0; round < 2; ++round) {
    CDnsBL::DnsBL_Result result;
    ASSERT_EQ(bl->QueryDnsBL("192.0.2.1", &result), 1);
    EXPECT_EQ(result.score, 0);
    EXPECT_EQ(Str(result.txt), "");
    EXPECT_EQ(result.total_score, 0.0f);
  }
  EXPECT_EQ(server->Count(), 1);
}

TEST_F(BlocklistScripted, UnusableCacheRecordsAreAskedAgain) {
  ListEverything();
  bl->AddNameServerDNSBL("a.example|2");
  // Builds a value in the layout Cached reads: hit count, weight 1, then the text.
  auto record = [](int32_t hits, const std::string& text) {
    std::string value(8, '\0');
    float weight = 1;
    std::memcpy(&value[0], &hits, 4);
    std::memcpy(&value[4], &weight, 4);
    return value + text;
  };
  // Each value must be rejected. The third claims 2 hits while its text names one zone.
  const std::string cases[] = {
      std::string("\x01\x00\x00", 3),  // shorter than its header
      record(-1, ""),                  // negative hit count
      record(2, "a.example"),          // more hits than zones in its text
      record(1, "gone.example"),       // a zone no longer configured
  };
  int asked = 0;
  for (const std::string& value : cases) {
    bl->GetCache()->Reset();
    bl->GetCache()->Insert("192.0.2.1", value.data(), static_cast<int>(value.size()), 1);
    CDnsBL::DnsBL_Result result;
    ASSERT_EQ(bl->QueryDnsBL("192.0.2.1", &result), 1);
    // Each rejected record costs exactly one new query, so the count rises by one per case.
    EXPECT_TRUE(server->Received(++asked));
    EXPECT_EQ(result.score, 1);
    EXPECT_EQ(Str(result.txt), "a.example");
    EXPECT_FLOAT_EQ(result.total_score, 2.0f);
  }
}

TEST_F(BlocklistScripted, NothingToAskOrNobodyToAsk) {
  ListEverything();
  CDnsBL::DnsBL_Result result;
  const auto start = Clock::now();
  // With no zone the look-up succeeds with no hit, asks nothing and caches nothing.
  EXPECT_EQ(bl->QueryDnsBL("192.0.2.1", &result), 1);  // no zone: at once
  EXPECT_LT(ElapsedMs(start), 200);
  EXPECT_EQ(result.score, 0);
  EXPECT_FALSE(Cached(*bl, "192.0.2.1").present);
  EXPECT_EQ(server->Count(), 0);

  bl->AddNameServerDNSBL("a.example|1");
  // A zone but no name server: the call returns 0, with or without a result pointer.
  bl->ResetServerDNS();
  CDnsBL::DnsBL_Result none;
  EXPECT_EQ(bl->QueryDnsBL("192.0.2.1", &none), 0);
  EXPECT_EQ(bl->QueryDnsBL("192.0.2.1", nullptr), 0);
  EXPECT_EQ(server->Count(), 0);
}

// "zone|weight" entries: a missing weight gives 0, and empty or null entries are ignored. The
// duplicate a.example still counts toward the 3 zones.
TEST_F(BlocklistScripted, ZoneTextAndWeightsAsConfigured) {
  bl->AddNameServerDNSBL("a.example|2.5");
  bl->AddNameServerDNSBL("b.example");
  bl->AddNameServerDNSBL("a.example|9");
  bl->AddNameServerDNSBL("");
  bl->AddNameServerDNSBL(nullptr);
  EXPECT_EQ(bl->GetZoneCount(), 3);
  EXPECT_FLOAT_EQ(bl->GetScoreFromNSBL("a.example"), 2.5f);  // the first of duplicates
  EXPECT_FLOAT_EQ(bl->GetScoreFromNSBL("b.example"), 0.0f);
  // Zone names match case-sensitively here; an unknown zone reports -1.
  EXPECT_FLOAT_EQ(bl->GetScoreFromNSBL("A.EXAMPLE"), -1.0f);
  bl->ResetServerDNSBL();
  EXPECT_EQ(bl->GetZoneCount(), 0);
}

// 8 threads × 15 look-ups on distinct addresses race a reloader that swaps the zones about every
// millisecond. Each result must succeed and name exactly as many distinct zones as it has hits.
TEST_F(BlocklistScripted, LookupsFromManyThreadsWhileReloadsSwapTheZones) {
  ListEverything();
  bl->AddNameServerDNSBL("a.example|1");
  std::atomic<bool> run{true};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        const std::string ip = "192.0." + std::to_string(t) + "." + std::to_string(i);
        CDnsBL::DnsBL_Result result;
        if (bl->QueryDnsBL(ip.c_str(), &result) != 1) ++bad;
        if (result.score != static_cast<int>(Words(result.txt).size())) ++bad;
      }
    });
  }
  std::thread reloader([&] {
    while (run) {
      bl->ResetServerDNSBL();
      bl->AddNameServerDNSBL("a.example|1");
      bl->AddNameServerDNSBL("b.example|2");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (std::thread& t : threads) t.join();
  // The flag is cleared only after every lookup thread has joined, so the reloader keeps swapping
  // zones for the whole run.
  run = false;
  reloader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
