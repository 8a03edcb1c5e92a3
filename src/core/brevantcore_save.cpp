// CBrevantCore::SaveAll: the engines' stores in the order the save policy
// runs them, and when workers hold a save back.
#include "base/listenbrevant.h"
#include "core/brevantcore.h"
#include "core/lauchantispam.h"
#include "engines/dns.h"

void CBrevantCore::RegisterStores() {
  using Kind = CStoreSavePolicy::Kind;
  if (m_vx_dns != nullptr) {
    m_save_policy.AddStore(Kind::Hygiene, m_vx_dns->GetCache(), CDns::kCacheFile);
    m_save_policy.AddStore(Kind::Full, m_vx_dns->GetCache(), CDns::kCacheFile);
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
