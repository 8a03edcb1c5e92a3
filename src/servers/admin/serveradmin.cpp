#include "servers/admin/serveradmin.h"

#include <string>

#include "base/textnum.h"
#include "base/utility.h"
#include "core/brevantcore.h"
#include "core/config.h"
#include "engines/clients/admin_protocol.h"
#include "engines/clients/brevant_client.h"
#include "engines/dns/vx_dns.h"
#include "engines/stores/ipnet.h"

namespace {

constexpr const char kSource[] = "serveradmin";
constexpr const char kAdmittedLine[] = "O.K Allow for Remote Admin IP: %s";
constexpr const char kRefusedLine[] = "Disallow Remote Admin Access  IP: %s";
constexpr long kHousekeepingPeriodMs = 200;
constexpr const char kAnyAddress[] = "0.0.0.0";
const CListenBrevant::Settings kListenSettings{"[READMIN]", nullptr, "port"};

}  // namespace

CServerAdmin::CServerAdmin(CConfig* pconfig, CBrevantCore* pcore, CCron* pcron, CDns* resolver)
    : m_pconfig(pconfig),
      m_pcore(pcore),
      m_pcron(pcron),
      m_resolver(resolver != nullptr ? resolver
                 : pcore != nullptr  ? pcore->m_vx_dns
                                     : nullptr),
      m_clock(GetTimeNow) {
  int max_listen = m_pconfig->Get()->ReAdmin_max_listen;
  if (max_listen < 1) {
    max_listen = kDefaultMaxListen;
    m_pconfig->Update([](CConfigValues& values) { values.ReAdmin_max_listen = kDefaultMaxListen; });
  }
  m_max_conn = max_listen;
  m_listen_port = m_pconfig->Get()->ReAdmin_port;
  m_clist = std::make_unique<CListenBrevant>();
  // ReloadConfig below starts the listener; a start here as well would tell
  // the operator twice of a port that cannot be used.
  m_ip_allow = std::make_unique<CIPNET>(m_resolver);
  ReloadConfig();
  SetVX_Dns(m_resolver);
}

CServerAdmin::~CServerAdmin() {
  Stop();
  ReapStopping(-1);
}

void CServerAdmin::LogLine(int level, const char* message, const char* type) {
  m_log.LogS(level, message, kSource, "", type, 0);
}

// The accept thread starts whatever READMIN enable says: the local peer is
// always admitted. A port that cannot be taken is an error, not a start.
void CServerAdmin::StartListener() {
  m_clist->Lock();
  m_clist->m_421_response = std::string(kAdminBusyReply).c_str();
  m_clist->UnLock();
  String line;
  const std::string port = ListenPortText(m_listen_port);
  m_listen_port_text = port;
  if (!m_clist->InitListen(kAnyAddress, port.c_str(), static_cast<unsigned int>(m_max_conn))) {
    line.Format("ERROR Start Server for RemoteAdmin port %d max_listen:%d", m_listen_port, m_max_conn);
    LogLine(1, line.GetData(), "RAD");
    return;
  }
  // A move that could not bind went back to the old port: the next reload
  // tries the new one again.
  m_listen_port_text = m_clist->m_port_listenTCP.GetData();
  m_listen_port = TextToInt(m_listen_port_text.c_str());
  if (!m_clist->WatchComm()) return;
  line.Format("Start Server for RemoteAdmin port %d max_listen:%d", m_listen_port, m_max_conn);
  LogLine(4, line.GetData(), "DEBUG");
}

// The port as the file holds it, so that the listener judges (and names)
// what was typed, not its number ("abc" reads as 0, "33x" as 33); the
// number when the entry is missing or no longer what the number was read from.
std::string CServerAdmin::ListenPortText(int port) const {
  String entry;
  m_pconfig->GetString(entry, "READMIN", "port", "");
  if (!entry.IsEmpty() && TextToInt(entry.GetData()) == port) return entry.GetData();
  return std::to_string(port);
}

void CServerAdmin::Restart(int max_conn, int port) {
  Stop();
  m_max_conn = max_conn;
  m_listen_port = port;
  StartListener();
}

void CServerAdmin::ReloadConfig() {
  const CConfigSnapshot values = m_pconfig->Get();
  String line;
  for (int i = 0; i < values->ReAdmin_ip_allow.size(); ++i) {
    line.Format("Allow IP for RemoteAdmin: %s", values->ReAdmin_ip_allow[i].GetData());
    LogLine(4, line.GetData(), "DEBUG");
  }
  m_ip_allow->ReplaceRanges(values->ReAdmin_ip_allow);
  LogLine(3, "Reload Config ServerAdmin", "RAD");
  int max_listen = values->ReAdmin_max_listen;
  if (max_listen < 1) {
    max_listen = kDefaultMaxListen;
    m_pconfig->Update([](CConfigValues& changed) { changed.ReAdmin_max_listen = kDefaultMaxListen; });
  }
  // A listener that could not start (port in use) is tried again; a new
  // port that cannot be used keeps the running one (and the clients are
  // told the port it stays on). The text is compared, not its number: "33x"
  // reads as 33 but names no port.
  const std::string port_text = ListenPortText(values->ReAdmin_port);
  if ((max_listen != m_max_conn || port_text != m_listen_port_text || !m_clist->IsStart()) &&
      m_clist->PrepareMove(kAnyAddress, port_text.c_str(), kListenSettings))
    Restart(max_listen, values->ReAdmin_port);
  String key(values->ReAdmin_key.GetData() != nullptr ? values->ReAdmin_key.GetData() : "");
  SetFromWebServerkeyPort(&key, m_listen_port);
}

int CServerAdmin::AccessFromIp(CSocketComm* pconn) {
  if (pconn == nullptr) return 0;
  const auto refuse = [&](const char* format, const String& ip) {
    String line;
    line.Format(format, ip.GetData());
    LogLine(1, line.GetData(), "RAD");
    pconn->CloseComm();
    pconn->SetLibero(true);
    return 0;
  };
  unsigned long address = pconn->GetIP();
  String ip;
  if (address == 0) return refuse("ERROR SOCKET IP is ZERO", ip);
  CSocketComm::GetIPFromLong(ip, &address);
  if (ip != "127.0.0.1" && !m_pconfig->Get()->ReAdmin_enable)
    return refuse("Remote Admin is disable : Disallow Access  IP: %s ", ip);
  // A name pattern waits for a name server: the worker decides.
  if (NameDecidesAccess(ip)) return 1;
  if (ip == "127.0.0.1" || m_ip_allow->IsInAddressRanges(ip.GetData()) == 1) {
    String line;
    line.Format(kAdmittedLine, ip.GetData());
    LogLine(1, line.GetData(), "RAD");
    return 1;
  }
  return refuse(kRefusedLine, ip);
}

bool CServerAdmin::NameDecidesAccess(const String& ip) {
  return ip != "127.0.0.1" && m_ip_allow->GetPatternCount() > 0 && m_ip_allow->IsInAddressRanges(ip.GetData()) == 0;
}

bool CServerAdmin::AdmittedByName(const String& ip, CLogSimple& log) {
  if (!NameDecidesAccess(ip)) return true;
  const bool admitted = m_ip_allow->IsValidIPintheRange(ip.GetData()) == 1;
  String line;
  line.Format(admitted ? kAdmittedLine : kRefusedLine, ip.GetData());
  log.LogS(1, line.GetData(), kSource, "", "RAD", 0);
  return admitted;
}

int CServerAdmin::IsAllowIp(const char* ip) { return ip != nullptr ? m_ip_allow->IsValidIPintheRange(ip) : 0; }

int CServerAdmin::GetQueuedCount() {
  m_clist->Lock();
  const int queued = m_clist->m_conn.GetSize();
  m_clist->UnLock();
  return queued;
}

CLauchAdmin* CServerAdmin::NewWorker() {
  auto worker = std::make_unique<CLauchAdmin>();
  worker->m_core_admin = this;
  worker->m_core = m_pcore;
  worker->m_cron = m_pcron;
  worker->m_pconfig = m_pconfig;
  worker->m_resolver = m_resolver;
  worker->m_clock = m_clock;
  if (!worker->Start()) return nullptr;
  m_threads.push_back(std::move(worker));
  return m_threads.back().get();
}

void CServerAdmin::Run() {
  m_clist->Lock();
  if (m_clist->m_conn.GetSize() > 0) {
    m_log.Merge(&m_clist->m_log, 0);
    while (m_clist->m_conn.GetSize() > 0) {
      CListenBrevant::conn record = m_clist->m_conn.GetAt(0);
      if (AccessFromIp(record.sc) == 0) {
        // Later connections wait for the next step.
        m_clist->m_conn.RemoveAt(0, 1);
        break;
      }
      bool taken = false;
      for (auto& worker : m_threads) {
        if (worker->Add(&record)) {
          taken = true;
          break;
        }
      }
      if (!taken) {
        CLauchAdmin* worker = NewWorker();
        if (worker == nullptr || !worker->Add(&record)) {
          // No thread to serve it: the slot goes back to the pool.
          record.sc->CloseComm();
          record.sc->SetLibero(true);
        }
      }
      m_clist->m_conn.RemoveAt(0, 1);
    }
  }
  m_log.Merge(&m_clist->m_log, 0);
  m_clist->UnLock();
  Housekeeping();
}

void CServerAdmin::Housekeeping() {
  m_old_t1 = m_t1;
  m_t1 = GetMyTickCount();
  if (m_t1 < m_old_t1) {
    m_time_merge_log = GetMyTickCount();
    m_t1 = m_time_merge_log;
  }
  if (m_time_merge_log >= m_t1) return;
  m_time_merge_log = m_t1 + kHousekeepingPeriodMs;
  for (auto it = m_threads.begin(); it != m_threads.end();) {
    CLauchAdmin* worker = it->get();
    m_log.Merge(&worker->m_log, 0);
    if (worker->IsLavorando()) {
      ++it;
      continue;
    }
    if (worker->Stop(kWorkerStopWaitMs))
      m_log.Merge(&worker->m_log, 0);
    else
      m_stopping.push_back(std::move(*it));
    it = m_threads.erase(it);
  }
  if (m_threads.empty()) m_threads.shrink_to_fit();
  ReapStopping(0);
}

void CServerAdmin::ReapStopping(int waitms) {
  for (auto it = m_stopping.begin(); it != m_stopping.end();) {
    CLauchAdmin* worker = it->get();
    if (!worker->Stop(waitms)) {
      m_log.Merge(&worker->m_log, 0);
      ++it;
      continue;
    }
    m_log.Merge(&worker->m_log, 0);
    it = m_stopping.erase(it);
  }
}

void CServerAdmin::StopWorkers() {
  for (auto& worker : m_threads) {
    if (!worker->Stop(kWorkerStopWaitMs)) {
      m_log.Merge(&worker->m_log, 0);
      m_stopping.push_back(std::move(worker));
      continue;
    }
    m_log.Merge(&worker->m_log, 0);
  }
  m_threads.clear();
}

void CServerAdmin::Stop() {
  // No new connection while the workers stop; the pool they use is closed
  // only after them.
  if (m_clist->IsStart()) m_clist->StopComm(-1);
  StopWorkers();
  m_clist->Stop();
  m_log.Merge(&m_clist->m_log, 0);
}
