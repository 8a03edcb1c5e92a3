// The local-domain lookups at the sizes a large gateway has: recipient tests
// over 10,000 domains, white/black list tests against 1,000 and 10,000
// pattern keys (none matching) from 1 and 8 threads, and deleting a domain
// next to a plain save of the list it has to rewrite.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/utility.h"
#include "engines/stores/localdomain.h"

namespace {

constexpr int kDomains = 10000;

std::string DomainName(int i) { return "domain" + std::to_string(i) + ".example"; }

// A list in a folder of its own, filled once per process.
struct DomainList {
  DomainList(const char* template_text, int domains) {
    char pattern[] = "/tmp/brevant-domain-bench-XXXXXX";
    folder = mkdtemp(pattern);
    std::filesystem::create_directory(folder + "/db");
    std::ofstream(folder + "/db/local_domain_add_config.vxtemplate") << template_text;
    SetAppPath(folder.c_str());
    list = std::make_unique<CLocalDomain>();
    list->SuperLoad();
    for (int i = 0; i < domains; ++i) list->InsertDomain(DomainName(i).c_str());
    list->SuperSave();
  }
  ~DomainList() {
    list.reset();
    std::filesystem::remove_all(folder);
  }
  std::string folder;
  std::unique_ptr<CLocalDomain> list;
};

DomainList& TenThousand() {
  static DomainList domains("[ADD_VARIABLES]\nproprieta=1\n", kDomains);
  return domains;
}

// One local domain whose "wbip" table holds count keys.
DomainList* Filled(int count) {
  auto* made = new DomainList("[ADD_VARIABLES]\nproprieta=1\n[ADD_DBRAM]\nwbip=[domain].wbip\n", 1);
  CDB_RAM* wbip = made->list->GetDomain(DomainName(0).c_str())->GetDBRAM("wbip");
  for (int i = 0; i < count; ++i)
    wbip->VXInsert(("user" + std::to_string(i) + "@sender" + std::to_string(i) + ".test").c_str(), "1", 0);
  return made;
}

DomainList& WithListKeys(int count) {
  static std::unique_ptr<DomainList> small(Filled(1000));
  static std::unique_ptr<DomainList> large(Filled(10000));
  return count <= 1000 ? *small : *large;
}

void BM_IsLocalDomainByRCPTO(benchmark::State& state) {
  CLocalDomain& list = *TenThousand().list;
  int i = 0;
  for (auto _ : state) {
    const std::string address = "user@" + DomainName(i++ % (2 * kDomains));  // half are not local
    benchmark::DoNotOptimize(list.IsLocalDomainByRCPTO(address.c_str()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsLocalDomainByRCPTO)->Threads(1)->Threads(8)->UseRealTime();

void BM_IsWhiteBlackList(benchmark::State& state) {
  CLocalDomain& list = *WithListKeys(static_cast<int>(state.range(0))).list;
  const std::string to = "u@" + DomainName(0);
  for (auto _ : state) benchmark::DoNotOptimize(list.IsWhiteBlackList(to.c_str(), "nobody@nowhere.invalid"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsWhiteBlackList)->Arg(1000)->Arg(10000)->Threads(1)->Threads(8)->UseRealTime();

void BM_DeleteDomain(benchmark::State& state) {
  CLocalDomain& list = *TenThousand().list;
  int i = 0;
  for (auto _ : state) {
    const std::string name = DomainName(i++ % kDomains);
    benchmark::DoNotOptimize(list.DeleteDomain(name.c_str()));
    state.PauseTiming();
    list.InsertDomain(name.c_str());  // back for the next round, saved by the next delete
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DeleteDomain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveDomainList(benchmark::State& state) {
  CLocalDomain& list = *TenThousand().list;
  for (auto _ : state) benchmark::DoNotOptimize(list.SuperSave());
}
BENCHMARK(BM_SaveDomainList)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
