/*
 * Builds and owns the daemon's engines and stores, the listener and the pool of script workers.
 * The constructor builds the engines in a fixed order, registers the stores, loads the
 * configuration, and routes MySQL library reports into the log and into notices given once per
 * script load. Stop first closes new intake, then stops the workers, then drains queued
 * connections with the 421 reply. The destructor stops the workers again and deletes the engines,
 * deleting the resolver after those built on it. StartLancher fills the pool to m_max_conn with
 * caching workers, each building its scripts while the watchdog forwards stop requests.
 */
#include "core/brevantcore.h"

#include <cstdarg>
#include <new>

#include "base/listenbrevant.h"
#include "base/utility.h"
#include "bindings/persistent.h"
#include "core/antispam_instance.h"
#include "core/countconn.h"
#include "core/ipsession.h"
#include "core/lauchantispam.h"
#include "core/smtpbilancimento.h"
#include "engines/clients/mysql_conn.h"
#include "engines/dns/community.h"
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

// The source tag that LogDebug passes to m_log with every line.
constexpr const char kFile[] = "brevantcore";

}  // namespace

CBrevantCore::CBrevantCore(CConfig* config) : m_pconfig(config) {
  BuildEngines();
  RegisterStores();
  ReloadConfig();
  // Scripts load the client library for each connection they make: the log
  // says every failure, the operator hears it once per load of the scripts.
  SetMysqlLibraryReport([this](const char* line) {
    LogDebug(1, line, "SYS");
    m_script_notices.Notice(m_script_generation.load(), "mysql library", line);
  });
}

CBrevantCore::~CBrevantCore() {
  // Cleared first, because the callback captures this and must not run while the object is being
  // torn down.
  SetMysqlLibraryReport(nullptr);
  // The workers stop before the engines they may use are deleted.
  StopLancher();
  if (m_vx_listen != nullptr) m_vx_listen->Stop();
  delete m_vx_listen;
  delete m_vx_server_smtp;
  delete m_vx_bayes;
  delete m_vx_dnsbl;
  delete m_ip_imbargo;
  delete m_ip_relay;
  delete m_white_ip;
  delete m_white_ip_grey;
  delete m_session;
  delete m_stats;
  delete m_helo_forget;
  delete m_community;
  delete m_spf;
  delete m_local_domain;
  delete m_spam_trap;
  delete m_alwl;
  delete m_greylist;
  delete m_rules;
  delete m_phishing;
  // The range sets and SPF were built on the resolver.
  delete m_vx_dns;
  delete m_kernel_objects;
}

// Every line carries the CBrevantCore class tag together with the given type and connection id.
void CBrevantCore::LogDebug(int level, const char* message, const char* type, int id_conn) {
  m_log.LogS(level, message, kFile, "CBrevantCore", type, id_conn);
}

void CBrevantCore::LogDebugFormat(int level, const char* format, ...) {
  String line;
  va_list args;
  va_start(args, format);
  line.vprintf(format, args);
  va_end(args);
  LogDebug(level, line.GetData());
}

// Logs at level 3 on success and at level 1 on failure. It returns `built`, so each step can end
// BuildEngines with `if (!Announce(...)) return false`.
bool CBrevantCore::Announce(const char* name, bool built) {
  String line;
  if (built) {
    line.Format("Start %s", name);
    LogDebug(3, line.GetData(), "SYS");
  } else {
    line.Format("Error no allocate memory for %s", name);
    LogDebug(1, line.GetData(), "SYS");
  }
  return built;
}

// Engines are built in a fixed order; one that cannot be allocated ends the
// construction.
bool CBrevantCore::BuildEngines() {
  m_vx_dns = new (std::nothrow) CDns;
  if (!Announce("DNS server", m_vx_dns != nullptr)) return false;
  m_vx_dnsbl = new (std::nothrow) CDnsBL;
  if (!Announce("DNSBL server", m_vx_dnsbl != nullptr)) return false;
  m_vx_bayes = new (std::nothrow) CBayes;
  // SuperLoad runs only on a real allocation; the null case is left to Announce.
  if (m_vx_bayes != nullptr) m_vx_bayes->SuperLoad();
  if (!Announce("BAYES ENGINE", m_vx_bayes != nullptr)) return false;
  m_vx_server_smtp = new (std::nothrow) CSmtpBilancimento;
  if (!Announce("SMTP FIREWALL ENGINE", m_vx_server_smtp != nullptr)) return false;

  m_vx_listen = new (std::nothrow) CListenBrevant;
  // The listener's connection numbering continues from the count kept on disk.
  if (m_vx_listen != nullptr) m_vx_listen->SetIDConnection(GetAntispamIdConnFromDisk());
  if (!Announce("BREVANT PROXY ENGINE", m_vx_listen != nullptr)) return false;

  m_ip_imbargo = new (std::nothrow) CIP_Imbargo;
  if (!Announce("IP INFERNO", m_ip_imbargo != nullptr)) return false;
  // The three address sets share m_vx_dns, which is deleted only after them.
  m_ip_relay = new (std::nothrow) CIPNET(m_vx_dns);
  m_white_ip = new (std::nothrow) CIPNET(m_vx_dns);
  m_white_ip_grey = new (std::nothrow) CIPNET(m_vx_dns);
  if (!Announce("NETIP ENGINE", m_ip_relay != nullptr && m_white_ip != nullptr && m_white_ip_grey != nullptr))
    return false;

  m_session = new (std::nothrow) CIP_Session;
  m_stats = new (std::nothrow) CStatitiche_Brevant;
  m_helo_forget = new (std::nothrow) CHeloForget;
  if (!Announce("IP FORGED", m_session != nullptr && m_stats != nullptr && m_helo_forget != nullptr)) return false;
  // Reached only when m_stats is non-null, because Announce returned false otherwise.
  m_stats->SetPathDB(GetAppPath());

  m_community = new (std::nothrow) CCommunityBrevant;
  if (!Announce("VELKO COMMUNITY", m_community != nullptr)) return false;
  m_community->SetResolver(m_vx_dns);
  m_spf = new (std::nothrow) CSPF(m_vx_dns);
  if (!Announce("SPF ENGINE", m_spf != nullptr)) return false;
  m_local_domain = new (std::nothrow) CLocalDomain;
  if (m_local_domain != nullptr) m_local_domain->SuperLoad();
  if (!Announce("LOCAL DOMAIN ENGINE", m_local_domain != nullptr)) return false;

  m_spam_trap = new (std::nothrow) CSpam_trap;
  m_alwl = new (std::nothrow) CAutoLightWhiteList;
  m_greylist = new (std::nothrow) CGreyList;
  m_rules = new (std::nothrow) CRules;
  // These four fail without an Announce line, so no log line names which one was missing.
  if (m_spam_trap == nullptr || m_alwl == nullptr || m_greylist == nullptr || m_rules == nullptr) return false;
  // A new installation has no rules file yet: the store then starts empty.
  if (m_rules->Open("db/rules.db")) m_rules->Load();
  m_phishing = new (std::nothrow) Cphishing;
  if (m_phishing == nullptr) return false;
  m_phishing->SetPath(GetAppPath());
  m_phishing->ReloadDefaultDb();

  // Records one restart in the day's statistics, stamped with the current time.
  m_stats->m_day.AddItem(CStatitiche_Brevant::kRestartCounter, 1, 0, static_cast<float>(GetTimeNow()), STAT_SET);
  m_kernel_objects = new (std::nothrow) VX_Brevant_kernel;
  return m_kernel_objects != nullptr;
}

void CBrevantCore::Stop() {
  // New connections stop first; the workers then end their sessions (a
  // working one answers its client with 421) before the pool they use is
  // closed under them.
  if (m_vx_listen != nullptr && m_vx_listen->IsStart()) m_vx_listen->StopComm(-1);
  StopLancher();
  if (m_vx_listen != nullptr) StopListener();
  LogDebug(3, "Stop SENDER server", "SYS");
  LogDebug(3, "Stop PROXY ENGINE", "SYS");
  LogDebug(3, "Stop BAYES ENGINE", "SYS");
  LogDebug(3, "Stop DNSBL server", "SYS");
  LogDebug(3, "Stop DNS server", "SYS");
}

void CBrevantCore::StopListener() {
  m_vx_listen->StopComm(-1);
  // The queue is emptied under the listener's lock: each entry is taken from the front, and any
  // entry with a socket is refused with the listener's 421 text.
  m_vx_listen->Lock();
  while (m_vx_listen->m_conn.GetSize() > 0) {
    const CListenBrevant::conn record = m_vx_listen->m_conn.GetAt(0);
    m_vx_listen->m_conn.RemoveAt(0, 1);
    if (record.sc != nullptr) Refuse(record, m_vx_listen->m_421_response.GetData());
  }
  m_vx_listen->UnLock();
  m_vx_listen->Stop();
}

void CBrevantCore::DeleteWorker(CLauchAntispam* worker) {
  if (worker == nullptr) return;
  worker->Stop();
  // A worker ends its session before its thread returns; a connection handed
  // over just as it stopped is closed here so its pool slot comes back.
  if (worker->Client.con != nullptr && !worker->IsStart()) {
    worker->Client.con->CloseComm();
    worker->Client.con->SetLibero(true);
    worker->Client.con = nullptr;
  }
  // The worker's log is merged into the core log before the worker is deleted.
  m_log.Merge(&worker->m_log, 0);
  delete worker;
}

void CBrevantCore::StopLancher() {
  // Every stop is requested before any worker is deleted, so the workers wind down together
  // instead of one after another.
  for (CLauchAntispam* worker : m_threads)
    if (worker != nullptr) worker->RequestStop();
  for (CLauchAntispam* worker : m_threads) DeleteWorker(worker);
  m_threads.clear();
  m_threads.FreeMemory();
}

void CBrevantCore::StartLancher() {
  // Without vx_enable_coche, no pool is built.
  if (m_pconfig == nullptr || !m_pconfig->Get()->vx_enable_coche) return;
  int pooled = 0;
  // Counts only existing caching workers: with m_max_conn 8 and 3 pooled, 5 more are started.
  for (CLauchAntispam* worker : m_threads) pooled += worker != nullptr && worker->CachesScripts() ? 1 : 0;
  for (; pooled < m_max_conn; ++pooled) {
    CLauchAntispam* worker = NewWorker(true);
    // The first worker that cannot be made ends the filling, and the pool stays short.
    if (worker == nullptr) return;
    // The scripts run on this thread, where a stop signal waits for the
    // loop: the watchdog carries it to them.
    m_script_watchdog.ForwardStopRequest(&worker->ScriptStop());
    worker->BuildScripts();
    // Forwarding is cleared once the build ends, so later stops do not reach this worker through
    // the watchdog.
    m_script_watchdog.ForwardStopRequest(nullptr);
    m_threads.append(worker);
  }
}

// `pooled` decides whether the worker keeps its scripts between sessions.
CLauchAntispam* CBrevantCore::NewWorker(bool pooled) {
  auto* worker = new (std::nothrow) CLauchAntispam;
  if (worker == nullptr) return nullptr;
  worker->SetCore(this);
  worker->SetCacheScript(pooled);
  worker->WatchedBy(&m_script_watchdog);
  // A worker whose thread does not start is deleted here, and null goes back to the caller.
  if (!worker->Start()) {
    delete worker;
    return nullptr;
  }
  return worker;
}
