// CBrevantCore::SaveAll: when the engines' stores are written, and how.
#include "base/utility.h"
#include "core/brevantcore.h"
#include "core/lauchantispam.h"
#include "engines/dns.h"

namespace {

constexpr int64_t kSavePeriodSeconds = 60;
// Past this many deferred attempts a save runs even while workers are busy.
constexpr int kMaxDeferredSaves = 999;
// Every tenth save writes every store whole; the others only purge.
constexpr int kSavesPerFullSave = 10;

}  // namespace

bool CBrevantCore::WorkersBusy(bool pool_mode) {
  if (!pool_mode) return m_threads.size() > 0;
  for (CLauchAntispam* worker : m_threads) {
    if (worker != nullptr && (worker->IsLavorando() || !worker->IsPause())) return true;
  }
  return false;
}

void CBrevantCore::SaveAll(bool force) {
  const int64_t now = GetTimeNow();
  if (!force && now <= m_timetosave) return;
  ++m_count_save_forze;
  const bool pool_mode = m_pconfig != nullptr && m_pconfig->Get()->vx_enable_coche;
  if (!force && m_count_save_forze <= kMaxDeferredSaves && WorkersBusy(pool_mode)) return;

  m_count_save_forze = 1;
  m_timetosave = now + kSavePeriodSeconds;
  ++m_count_savedb;
  LogDebug(3, "Start Automatic Save", "SYS");
  if (!force && m_count_savedb <= kSavesPerFullSave) {
    HygieneSave();
    LogDebug(3, "Hygiene DB O.K.", "SYS");
  } else {
    m_count_savedb = 1;
    FullSave();
    LogDebug(3, "Save DB O.K", "SYS");
  }
  LogDebug(3, "End Automatic Save", "SYS");
}

// Expired records purged; a store is written only when something went.
void CBrevantCore::HygieneSave() {
  if (m_vx_dns != nullptr) m_vx_dns->GetCache()->SanitaryAndSave();
}

void CBrevantCore::FullSave() {
  if (m_vx_dns != nullptr) m_vx_dns->GetCache()->Save();
}
