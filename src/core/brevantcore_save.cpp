// CBrevantCore::SaveAll: the engines' stores in the order the save policy
// runs them, and when workers hold a save back.
#include "base/listenbrevant.h"
#include "core/brevantcore.h"
#include "core/lauchantispam.h"
#include "engines/dns/community.h"
#include "engines/dns/dns.h"
#include "engines/dns/dnsbl.h"
#include "engines/scoring/bayes.h"
#include "engines/spf/spf.h"
#include "engines/stats/statistics_brevant.h"
#include "engines/stores/autolightwhitelist.h"
#include "engines/stores/greylist.h"
#include "engines/stores/ip_imbargo.h"

// The stores in the order each kind of save runs them. The spam traps, the
// local domains, the rules and the phishing database are saved by the
// scripts that edit them, not here.
void CBrevantCore::RegisterStores() {
  using Kind = CStoreSavePolicy::Kind;
  const auto add_store = [this](Kind kind, CDB_RAM* store, const char* name) {
    if (store != nullptr) m_save_policy.AddStore(kind, store, name);
  };
  CDB_RAM* dns_cache = m_vx_dns != nullptr ? m_vx_dns->GetCache() : nullptr;
  CDB_RAM* dnsbl_cache = m_vx_dnsbl != nullptr ? m_vx_dnsbl->GetCache() : nullptr;

  // Hygiene: expired records purged, a store written only when some went.
  add_store(Kind::Hygiene, dns_cache, CDns::kCacheFile);
  add_store(Kind::Hygiene, dnsbl_cache, CDnsBL::kCacheFile);
  add_store(Kind::Hygiene, m_greylist, "db/greylists.db");
  if (m_ip_imbargo != nullptr) {
    m_save_policy.AddStep(Kind::Hygiene, "db/ip_imbargo.db",
                          [embargo = m_ip_imbargo] { return embargo->SuperSanitary(); });
  }
  add_store(Kind::Hygiene, m_alwl, "db/AL_whitelist.db");
  if (m_vx_bayes != nullptr) m_save_policy.AddStep(Kind::Hygiene, [bayes = m_vx_bayes] { bayes->SanitizeAll(); });
  add_store(Kind::Hygiene, m_spf, CSPF::kCacheFile);
  if (m_stats != nullptr) {
    m_save_policy.AddStep(Kind::Hygiene, "statistics", [stats = m_stats] { return stats->SaveAll(); });
  }

  // Full: every store written whole.
  add_store(Kind::Full, dns_cache, CDns::kCacheFile);
  add_store(Kind::Full, dnsbl_cache, CDnsBL::kCacheFile);
  add_store(Kind::Full, m_greylist, "db/greylists.db");
  add_store(Kind::Full, m_ip_imbargo, "db/ip_imbargo.db");
  add_store(Kind::Full, m_alwl, "db/AL_whitelist.db");
  add_store(Kind::Full, m_spf, CSPF::kCacheFile);
  if (m_stats != nullptr) {
    m_save_policy.AddStep(Kind::Full, "statistics", [stats = m_stats] { return stats->SaveAll(); });
  }
  if (m_vx_bayes != nullptr) {
    add_store(Kind::Full, &m_vx_bayes->m_quarantena_ham, "quarantine ham");
    add_store(Kind::Full, &m_vx_bayes->m_quarantena_learn, "quarantine learn");
    add_store(Kind::Full, &m_vx_bayes->m_quarantena_neutral, "quarantine neutral");
    add_store(Kind::Full, &m_vx_bayes->m_quarantena_spam, "quarantine spam");
  }
  if (m_community != nullptr) {
    m_save_policy.AddStep(Kind::Full, [community = m_community] { community->RequestServerRefresh(); });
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

bool CBrevantCore::WorkersBusy() {
  // A parked worker (per-connection or pooled) holds no store; a session is
  // handed to one only on this thread, so none starts during the save.
  for (CLauchAntispam* worker : m_threads) {
    if (worker != nullptr && (worker->IsLavorando() || !worker->IsPause())) return true;
  }
  return false;
}

bool CBrevantCore::SaveAll(bool force) {
  const CStoreSavePolicy::Outcome outcome = m_save_policy.SaveAll(force, WorkersBusy(), m_log);
  const bool ran = outcome == CStoreSavePolicy::Outcome::Hygiene || outcome == CStoreSavePolicy::Outcome::Full;
  bool saved = !ran || m_save_policy.GetUnsaved().IsEmpty();
  // The Bayes word store is not part of the policy, but the shutdown save
  // keeps what was learnt since it was last written.
  if (force && m_vx_bayes != nullptr && !m_vx_bayes->SaveWordsIfChanged()) saved = false;
  return saved;
}
