// The blocklist client next to the resolver against the same real name
// server (dnsmasq): a cold lookup of four zones (one parallel burst) and one
// plain resolver query; a cached lookup among 100,000 addresses; and a
// community round trip against a local server.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/utility.h"
#include "engines/dns/community.h"
#include "engines/dns/dns.h"
#include "engines/dns/dnsbl.h"
#include "tests/engines/dns/dnsmasq_server.h"
#include "tests/engines/dns/fake_dns_server.h"

namespace {

// This many addresses are preloaded into the blocklist cache.
constexpr int kCached = 100000;
// The dnsmasq server listens on this loopback address, and the blocklist client sends its queries
// here.
constexpr const char* kAddress = "127.0.0.57";
// Every zone is served locally and queried on each cold lookup.
constexpr const char* kZones[] = {"z1.example", "z2.example", "z3.example", "z4.example"};

// For example, i = 70000 gives 10.1.17.112.
std::string Address(int i) {
  return "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
}

struct Setup {
  Setup() {
    char pattern[] = "/tmp/brevant-dnsbl-bench-XXXXXX";
    folder = mkdtemp(pattern);
    std::filesystem::create_directory(folder + "/db");
    SetAppPath(folder.c_str());
    // With --local, dnsmasq answers these domains from its own data only and never forwards them.
    std::vector<std::string> records = {"--local=/example.net/"};
    for (const char* zone : kZones) records.push_back(std::string("--local=/") + zone + "/");
    server = std::make_unique<DnsmasqServer>(kAddress, records);
    dns = std::make_unique<CDns>();
    dns->SetTimeOut(2000);
    // Without dnsmasq, ready stays false and the two live benchmarks skip themselves.
    if (DnsmasqServer::Available()) {
      server->Start();
      ready = server->AwaitReady(*dns, "ready.example.net");
    }
    bl = std::make_unique<CDnsBL>();
    bl->AddNameServerDNS(kAddress);
    bl->SetServerPort(server->Port());
    bl->SetTimeOutBL(2000);
    for (const char* zone : kZones) bl->AddNameServerDNSBL((std::string(zone) + "|1").c_str());
    // Cached answers: address 10.x.y.z for every i, listed by z1 every third.
    for (int i = 0; i < kCached; ++i) {
      const bool listed = i % 3 == 0;
      const int32_t hits = listed ? 1 : 0;
      const float weight = listed ? 1 : 0;
      // The value holds 4 bytes of hit count, then a 4-byte float weight, then the zone name when
      // the address is listed. For example, i = 3 gives 18 bytes: 1, 1.0 and "z1.example".
      std::string value(8, '\0');
      std::memcpy(&value[0], &hits, 4);
      std::memcpy(&value[4], &weight, 4);
      if (listed) value += kZones[0];
      // Cache keys are the address prefixed with "c". BM_CachedLookup queries the same text.
      bl->GetCache()->Insert(("c" + Address(i)).c_str(), value.data(), static_cast<int>(value.size()), 1);
    }
  }
  ~Setup() {
    // The clients are destroyed before the server they talk to.
    bl.reset();
    dns.reset();
    server.reset();
    std::filesystem::remove_all(folder);
  }

  std::string folder;
  std::unique_ptr<DnsmasqServer> server;
  std::unique_ptr<CDns> dns;
  std::unique_ptr<CDnsBL> bl;
  bool ready = false;
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

void BM_ColdLookupFourZones(benchmark::State& state) {
  Setup& s = Shared();
  if (!s.ready) state.SkipWithError("dnsmasq is not available");
  // Fresh addresses on every call keep each lookup cold.
  static int next = 0;
  for (auto _ : state) {
    CDnsBL::DnsBL_Result result;
    const std::string ip = Address(next++);
    benchmark::DoNotOptimize(s.bl->QueryDnsBL(ip.c_str(), &result));
  }
}
BENCHMARK(BM_ColdLookupFourZones)->UseRealTime();

void BM_PlainResolverQuery(benchmark::State& state) {
  Setup& s = Shared();
  if (!s.ready) state.SkipWithError("dnsmasq is not available");
  CDnsRES_RECORD rec(512);
  static int next = 0;
  for (auto _ : state) {
    const std::string name = "miss" + std::to_string(next++) + ".example.net";
    benchmark::DoNotOptimize(s.dns->QueryDns(name.c_str(), &rec, DNS_A));
  }
}
BENCHMARK(BM_PlainResolverQuery)->UseRealTime();

void BM_CachedLookup(benchmark::State& state) {
  Setup& s = Shared();
  int i = 0;
  for (auto _ : state) {
    CDnsBL::DnsBL_Result result;
    // Stride 7919 over 100,000 addresses visits each preloaded key.
    const std::string ip = "c" + Address((i++ * 7919) % kCached);
    benchmark::DoNotOptimize(s.bl->QueryDnsBL(ip.c_str(), &result));
  }
  state.SetLabel(std::to_string(kCached) + " cached addresses");
}
BENCHMARK(BM_CachedLookup);

void BM_CommunityRoundTrip(benchmark::State& state) {
  Shared();
  FakeDnsServer server("127.0.0.1", 0);
  server.Respond([](const SeenQuery&) {
    // Every query gets the same eight-byte datagram.
    return std::vector<FakeDnsServer::Datagram>{{Wire::Bytes{'S', 'O', 'F', 'T', 'F', 'A', 'I', 'L'}}};
  });
  CCommunityBrevant community;
  community.SetCentralServer("127.0.0.1");
  community.SetPort(server.Port());
  community.SetTimeOut(2000);
  // This is a fixed 32-character key text used only for this benchmark.
  community.SetSegretKey("0123456789abcdef0123456789abcdef");
  for (auto _ : state) benchmark::DoNotOptimize(community.CommunityQuery("192.0.2.7", "", "a@example.org", 0));
}
BENCHMARK(BM_CommunityRoundTrip)->UseRealTime();

}  // namespace
