// CBrevantCore::Run: the queued connections handed to workers after the
// built-in refusals, and the housekeeping pass every 200 ms.
#include <cstring>
#include <initializer_list>

#include "base/listenbrevant.h"
#include "base/utility.h"
#include "core/brevantcore.h"
#include "core/builtin_refusal.h"
#include "core/ipsession.h"
#include "core/lauchantispam.h"
#include "core/replytemplate.h"
#include "engines/dns/dns.h"
#include "engines/dns/dnsbl.h"
#include "engines/scoring/bayes.h"
#include "engines/scoring/phishing.h"
#include "engines/scoring/rules.h"
#include "engines/spf/spf.h"
#include "engines/stats/statistics_brevant.h"
#include "engines/stores/autolightwhitelist.h"
#include "engines/stores/greylist.h"
#include "engines/stores/helo_forget.h"
#include "engines/stores/ip_imbargo.h"
#include "engines/stores/ipnet.h"
#include "engines/stores/localdomain.h"
#include "engines/stores/spam_trap.h"

namespace {

constexpr int64_t kHousekeepingPeriodMs = 200;
constexpr int kRefusalSendWaitMs = 50;

}  // namespace

void CBrevantCore::Run() {
  if (m_pconfig == nullptr) return;
  const CConfigSnapshot values = m_pconfig->Get();
  DrainQueue(*values);
  if (HousekeepingDue()) Housekeeping(*values);
}

void CBrevantCore::Count(const char* name, int family, float value, int operation) {
  if (m_stats != nullptr) m_stats->m_day.AddItem(name, family, 0, value, operation);
}

void CBrevantCore::DrainQueue(const CConfigValues& values) {
  if (m_vx_listen == nullptr) return;
  m_vx_listen->Lock();
  if (m_vx_listen->m_conn.GetSize() > 0) {
    m_log.Merge(&m_vx_listen->m_log, 0);
    while (m_vx_listen->m_conn.GetSize() > 0) {
      CListenBrevant::conn record = m_vx_listen->m_conn.GetAt(0);
      if (!HandleRecord(values, record)) break;
      m_vx_listen->m_conn.RemoveAt(0, 1);
    }
  }
  // Also when nothing was queued: a busy reply queues no connection.
  m_log.Merge(&m_vx_listen->m_log, 0);
  m_vx_listen->UnLock();
}

bool CBrevantCore::HandleRecord(const CConfigValues& values, CListenBrevant::conn& record) {
  // The listener never queues a record without a socket; such a record could
  // only make a worker serve nothing.
  if (record.sc == nullptr) return true;
  if (values.vx_enable && Refused(values, record)) return true;
  return Dispatch(values, record);
}

// The built-in refusals that need no network wait, in order; the relay
// ranges skip the later ones. The blocklist, and the tests that depend on a
// reverse-name pattern of the relay ranges, wait for a name server: the
// session's worker runs them (CLauchAntispam::RefusedAtSessionStart).
bool CBrevantCore::Refused(const CConfigValues& values, const CListenBrevant::conn& record) {
  const int id = static_cast<int>(record.id);
  unsigned long ip_number = record.sc->GetIP();
  if (ip_number == 0) {
    LogDebug(1, "-COMPILED- ERROR SOCKET IP is ZERO", "SYS", id);
    Refuse(record, nullptr);
    return true;
  }
  String ip;
  CSocketComm::GetIPFromLong(ip, &ip_number);
  // The embargo holds for relay addresses too.
  if (m_ip_imbargo != nullptr && m_ip_imbargo->IsIpImbargo(ip.GetData())) {
    String line;
    line.Format("-COMPILED- Drop connection IP Inferno: %s", ip.GetData());
    LogDebug(1, line.GetData(), "FIREWALL", id);
    String reply;
    Refuse(record, FillReplyTemplate(reply, values.rfc_554.GetData(), " Embargo \r\n"));
    line.Format("f3fw_iphell_[%s]", ip.GetData());
    Count(line.GetData(), 3);
    return true;
  }
  if (m_ip_relay != nullptr && m_ip_relay->IsInAddressRanges(ip.GetData())) return false;
  // With name patterns the address may still be a relay one: the worker
  // applies the limit once it knows.
  if (SessionLimitLeftToWorker() || !SessionLimitReached(m_session, values, ip.GetData())) return false;
  const CBuiltinRefusal refusal = SessionLimitRefusal(values, ip.GetData());
  LogDebug(1, refusal.log_line.GetData(), refusal.log_type, id);
  for (const CBuiltinRefusal::Counter& counter : refusal.counters) Count(counter.name.GetData(), counter.family);
  Refuse(record, refusal.reply.GetData());
  return true;
}

bool CBrevantCore::SessionLimitLeftToWorker() const {
  return m_ip_relay != nullptr && m_ip_relay->GetPatternCount() > 0;
}

// The reply (if any) gets one short send attempt; the socket closes anyway
// and goes back to the listener's pool.
void CBrevantCore::Refuse(const CListenBrevant::conn& record, const char* reply) {
  if (reply != nullptr) record.sc->Send(reply, static_cast<int>(std::strlen(reply)), kRefusalSendWaitMs);
  record.sc->CloseComm();
  record.sc->SetLibero(true);
  Count("f1tot_conn", 1);
}

// A parked worker takes the connection, in list order; a new worker is
// started only when none is free (in pool mode it stays in the pool's list).
bool CBrevantCore::Dispatch(const CConfigValues& values, CListenBrevant::conn& record) {
  bool taken = false;
  for (int i = 0; i < m_threads.size() && !taken; ++i) taken = m_threads[i] != nullptr && m_threads[i]->Add(&record);
  if (!taken) {
    CLauchAntispam* worker = NewWorker(values.vx_enable_coche);
    if (worker == nullptr || !worker->Add(&record)) {
      delete worker;
      LogDebug(1, "ERROR non allocate memory for CThreadAntispam class", "SYS");
      return false;
    }
    m_threads.append(worker);
  }
  Count("f1tot_conn", 1);
  return true;
}

bool CBrevantCore::HousekeepingDue() {
  m_old_t1 = m_t1;
  m_t1 = GetMyTickCount();
  if (m_t1 < m_old_t1) {
    m_time_merge_log = GetMyTickCount();
    m_t1 = GetMyTickCount();
  }
  if (m_time_merge_log >= m_t1) return false;
  m_time_merge_log = m_t1 + kHousekeepingPeriodMs;
  return true;
}

void CBrevantCore::Housekeeping(const CConfigValues& values) {
  if (m_vx_dns != nullptr) m_log.Merge(m_vx_dns->GetLog(), 0);
  if (m_vx_dnsbl != nullptr) m_log.Merge(m_vx_dnsbl->GetLog(), 0);
  if (m_helo_forget != nullptr) m_log.Merge(m_helo_forget->GetLog(), 0);
  if (m_vx_bayes != nullptr) m_log.Merge(m_vx_bayes->GetLog(), 0);
  if (m_phishing != nullptr) m_log.Merge(m_phishing->GetLog(), 0);
  // Notes of the stores (damaged files met by a load, refused saves).
  for (CDB_RAM* store :
       std::initializer_list<CDB_RAM*>{m_ip_imbargo, m_local_domain, m_spam_trap, m_alwl, m_rules, m_greylist, m_spf}) {
    if (store != nullptr) m_log.Merge(store->GetLog(), 0);
  }
  if (m_stats != nullptr) m_log.Merge(m_stats->m_day.GetLog(), 0);
  for (int i = 0; i < m_threads.size(); ++i) {
    if (m_threads[i] != nullptr && m_threads[i]->IsLavorando())
      Count("f1max_conn_contemp", 1, static_cast<float>(i), STAT_MAX);
  }
  // Both modes keep up to a pool's worth of parked workers for the next
  // connections; those beyond it (made under load) and those of the other
  // mode go once parked, so no session is cut.
  int kept = 0;
  for (int i = 0; i < m_threads.size(); ++i) {
    CLauchAntispam* worker = m_threads[i];
    if (worker == nullptr) continue;
    m_log.Merge(&worker->m_log, 0);
    const bool parked = !worker->IsLavorando() && worker->IsPause();
    if (parked && (worker->CachesScripts() != values.vx_enable_coche || ++kept > m_max_conn)) {
      DeleteWorker(worker);
      m_threads.remove(i);
      --i;
    }
  }
  if (!values.vx_enable_coche && m_threads.size() == 0) m_threads.FreeMemory();
  SaveAll(false);
}
