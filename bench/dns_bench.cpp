// The resolver's hot paths: a cache hit among 100,000 cached questions, the
// parse of a full 512-byte reply, and a miss answered by a name server on
// the loopback address.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/utility.h"
#include "engines/dns/dns.h"
#include "engines/dns/vx_dns.h"
#include "tests/engines/dns/fake_dns_server.h"

namespace {

// This is the number of questions preloaded into the resolver's cache.
constexpr int kCached = 100000;

// Every cached question: half names, half reverse look-ups of addresses
// (their keys all begin with a digit).
std::string CachedName(int i) {
  // Even i gives a name such as host0.example.org.
  if (i % 2 == 0) return "host" + std::to_string(i) + ".example.org";
  // Odd i gives an address. For example, i = 301 gives 10.0.1.45. i / 65536 is at most 1 here.
  return "10." + std::to_string(i / 65536) + "." + std::to_string((i / 256) % 256) + "." + std::to_string(i % 256);
}

// Names are asked as DNS_A and addresses as DNS_PTR, which matches CachedName's split.
int CachedType(int i) { return i % 2 == 0 ? DNS_A : DNS_PTR; }

Wire::Bytes ReplyFor(uint16_t id, const std::string& name, int type) {
  Wire w = Wire::ReplyTo(id, name, static_cast<uint16_t>(type), 1);
  if (type == DNS_PTR) return w.NameAnswer(DNS_PTR, "mail.example.org").bytes;
  return w.A(300, {192, 0, 2, 1}).bytes;
}

struct Setup {
  Setup() {
    char pattern[] = "/tmp/brevant-dns-bench-XXXXXX";
    folder = mkdtemp(pattern);
    std::filesystem::create_directory(folder + "/db");
    SetAppPath(folder.c_str());
    dns = std::make_unique<CDns>();
    server.Respond(
        [](const SeenQuery& q) { return std::vector<FakeDnsServer::Datagram>{{ReplyFor(q.id, q.name, q.type)}}; });
    dns->SetServerPort(server.Port());
    dns->SetTimeOut(2000);
    dns->AddNameServerDNS("127.0.0.1");
    for (int i = 0; i < kCached; ++i) {
      const std::string name = CachedName(i);
      const Wire::Bytes reply = ReplyFor(static_cast<uint16_t>(i + 1), name, CachedType(i));
      // The cache key is the name, a space and the type number, so QueryDns finds the preloaded
      // reply.
      const std::string key = name + " " + std::to_string(CachedType(i));
      dns->GetCache()->Insert(key.c_str(), reply.data(), static_cast<int>(reply.size()), 1);
    }
    // Registering dns here lets VX_Dns in BM_ScriptResolveFromCache use the same filled cache.
    SetVX_Dns(dns.get());
  }
  ~Setup() {
    // The registration is cleared before the resolver it points to is destroyed.
    SetVX_Dns(nullptr);
    dns.reset();
    std::filesystem::remove_all(folder);
  }

  std::string folder;
  FakeDnsServer server{"127.0.0.1", 0};
  std::unique_ptr<CDns> dns;
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

void BM_CacheHit(benchmark::State& state) {
  Setup& s = Shared();
  CDnsRES_RECORD rec(512);
  int i = 0;
  for (auto _ : state) {
    // Stride 7919 modulo 100,000 shares no factor with the size, so it cycles through every cached
    // question.
    const int n = (i++ * 7919) % kCached;
    benchmark::DoNotOptimize(s.dns->QueryDns(CachedName(n).c_str(), &rec, CachedType(n)));
  }
  state.SetLabel(std::to_string(kCached) + " cached questions");
}
BENCHMARK(BM_CacheHit);

void BM_ScriptResolveFromCache(benchmark::State& state) {
  Shared();
  VX_Dns vx;
  int i = 0;
  for (auto _ : state) {
    // Only even indices are picked, which means names and never addresses, spread over the 50,000
    // names.
    const int n = ((i++ * 7919) % (kCached / 2)) * 2;
    benchmark::DoNotOptimize(vx.DNS_Resolve(CachedName(n).c_str()));
  }
}
BENCHMARK(BM_ScriptResolveFromCache);

void BM_ParseFull512ByteReply(benchmark::State& state) {
  Wire w = Wire::ReplyTo(7, "example.org", DNS_TXT, 3);
  for (int i = 0; i < 3; ++i)
    w.Txt({"v=spf1 include:_spf" + std::to_string(i) + ".example.org " + std::string(114, 'x')});
  // The three answers are padded with zeros to exactly 512 bytes.
  w.bytes.resize(512, 0);
  CDnsRES_RECORD rec(512);
  rec.SetReply(w.bytes.data(), static_cast<int>(w.bytes.size()));
  // The parse is checked once before timing. It must return 1 with three records.
  if (rec.Elaborates() != 1 || rec.ListDnsRR.GetSize() != 3) state.SkipWithError("reply does not parse");
  for (auto _ : state) benchmark::DoNotOptimize(rec.Elaborates());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 512);
}
BENCHMARK(BM_ParseFull512ByteReply);

void BM_MissAnsweredByLocalServer(benchmark::State& state) {
  Setup& s = Shared();
  CDnsRES_RECORD rec(512);
  // The static counter keeps names unique across repeated runs, so every query misses the cache.
  static int next = 0;
  for (auto _ : state) {
    const std::string name = "miss" + std::to_string(next++) + ".example.net";
    benchmark::DoNotOptimize(s.dns->QueryDns(name.c_str(), &rec, DNS_A));
  }
}
BENCHMARK(BM_MissAnsweredByLocalServer)->UseRealTime();

}  // namespace
