// CBrevantCore::SaveAll: the engines' stores in the order the save policy
// runs them, and when workers hold a save back.
#include "base/listenbrevant.h"
#include "core/brevantcore.h"
#include "core/lauchantispam.h"
#include "engines/community.h"
#include "engines/dns.h"
#include "engines/dnsbl.h"
#include "engines/spf.h"
#include "engines/statistics_brevant.h"

// In the order each kind of save runs them: a hygiene save goes DNS cache,
// DNSBL cache, greylist, embargo, white list, Bayes, SPF cache, statistics;
// a full save DNS cache, DNSBL cache, greylist, embargo, white list, SPF
// cache, statistics, quarantines, community servers. Each engine joins at its
// place when it is built.
void CBrevantCore::RegisterStores() {
  using Kind = CStoreSavePolicy::Kind;
  if (m_vx_dns != nullptr) {
    m_save_policy.AddStore(Kind::Hygiene, m_vx_dns->GetCache(), CDns::kCacheFile);
    m_save_policy.AddStore(Kind::Full, m_vx_dns->GetCache(), CDns::kCacheFile);
  }
  if (m_vx_dnsbl != nullptr) {
    m_save_policy.AddStore(Kind::Hygiene, m_vx_dnsbl->GetCache(), CDnsBL::kCacheFile);
    m_save_policy.AddStore(Kind::Full, m_vx_dnsbl->GetCache(), CDnsBL::kCacheFile);
  }
  if (m_spf != nullptr) {
    m_save_policy.AddStore(Kind::Hygiene, m_spf, CSPF::kCacheFile);
    m_save_policy.AddStore(Kind::Full, m_spf, CSPF::kCacheFile);
  }
  if (m_stats != nullptr) {
    m_save_policy.AddStep(Kind::Hygiene, [stats = m_stats] { stats->SaveAll(); });
    m_save_policy.AddStep(Kind::Full, [stats = m_stats] { stats->SaveAll(); });
  }
  if (m_community != nullptr) {
    m_save_policy.AddStep(Kind::Full, [community = m_community] { community->RefreshServerFromCommunity(0); });
  }
  if (m_vx_listen != nullptr) {
    // Read under the queue lock, which the accept thread holds to give ids.
    m_save_policy.SetConnectionIdSource([listener = m_vx_listen] {
      listener->Lock();
      const int id = static_cast<int>(listener->GetIDConnection());
      listener->UnLock();
      return id;
    });
  }
}

bool CBrevantCore::WorkersBusy(bool pool_mode) {
  if (!pool_mode) return m_threads.size() > 0;
  for (CLauchAntispam* worker : m_threads) {
    if (worker != nullptr && (worker->IsLavorando() || !worker->IsPause())) return true;
  }
  return false;
}

void CBrevantCore::SaveAll(bool force) {
  const bool pool_mode = m_pconfig != nullptr && m_pconfig->Get()->vx_enable_coche;
  m_save_policy.SaveAll(force, WorkersBusy(pool_mode), m_log);
}
