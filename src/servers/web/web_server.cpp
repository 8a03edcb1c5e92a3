/*
 * Runs the web server from the main thread. It owns the listener, a pool of worker threads, a
 * smaller pool of send threads, and the session store that pages reach through a global pointer.
 * ReloadConfig reads the WEBGUI settings and writes defaults back for invalid counts; it rebuilds
 * the listener or the pools only when their settings change. Run is called repeatedly: it hands
 * accepted connections to workers and senders round robin, sweeps sessions once a minute, and
 * gathers the workers' logs into m_log at most every 200 ticks.
 */
#include "servers/web/web_server.h"

#include <ctime>

#include "base/utility.h"
#include "core/brevantcore.h"
#include "core/config.h"
#include "engines/clients/brevant_client.h"
#include "engines/dns/vx_dns.h"

namespace {

constexpr const char* kLogFile = "serverweb";
constexpr const char* kLogFunction = "CServerWEB::CServerWEB";
constexpr int kDefaultMaxConn = 20;
constexpr int kDefaultBufferOut = 1024;
constexpr int kDefaultWorkers = 5;
constexpr long kSessionUpkeepSeconds = 60;
constexpr long kMergeLogMs = 200;
constexpr int kStartCountWrap = 1000000;
const CListenBrevant::Settings kListenSettings{"[WEBGUI]", "listen", "port"};

}  // namespace

CServerWEB::CServerWEB(CConfig* pconfig, CBrevantCore* pcore, std::function<long()> now)
    : m_now(now ? std::move(now) : [] { return static_cast<long>(std::time(nullptr)); }),
      m_pconfig(pconfig),
      m_core(pcore),
      m_site(pconfig),
      m_sessions([this] { return Now(); }),
      m_session_last_time(m_now() + kSessionUpkeepSeconds),
      m_t1(GetMyTickCount()),
      m_old_t1(m_t1) {
  // m_time_merge_log is declared before m_t1, so it cannot be initialized from m_t1 in the list
  // above and is set here; the first merge therefore waits 200 ticks.
  m_time_merge_log = m_t1 + kMergeLogMs;
  m_clist.m_421_response = kBusyReply;
  // Registers this store for GetWebSessions; the destructor clears the pointer before emptying the
  // store.
  SetWebSessions(&m_sessions);
  // The first reload always starts the listener, since it is not running yet. It also starts the
  // pools, since m_lauch is empty while the worker count is at least 1.
  ReloadConfig();
  if (m_core != nullptr) SetVX_Dns(m_core->m_vx_dns);
}

CServerWEB::~CServerWEB() {
  // Teardown order: the threads stop, StopPools frees them, and then the global session pointer is
  // cleared before the store is emptied.
  Stop();
  StopPools();
  SetWebSessions(nullptr);
  m_sessions.Clear();
}

void CServerWEB::Log(const char* line) { m_log.LogS(1, line, kLogFile, kLogFunction, "WEB", 0); }

void CServerWEB::ReloadConfig() {
  if (m_pconfig == nullptr) return;
  CConfigSnapshot values = m_pconfig->Get();
  // A count below 1 is written back as 20 and the snapshot is re-read, so the rest of the method
  // sees the stored value. The buffer and worker counts below are repaired the same way.
  if (values->web_maxconn < 1) {
    m_pconfig->Update([](CConfigValues& changed) { changed.web_maxconn = kDefaultMaxConn; });
    values = m_pconfig->Get();
  }
  // A new address that cannot be used keeps the running listener; one that
  // is not listening (its port was taken) is tried again.
  if ((values->web_listenip != m_listen_ip || values->web_listentport != m_listen_port ||
       values->web_maxconn != m_max_conn || !m_clist.IsStart()) &&
      m_clist.PrepareMove(values->web_listenip.GetData(), values->web_listentport.GetData(), kListenSettings)) {
    // PrepareMove succeeded, so the running listener is stopped and logged before ApplyListener
    // binds the new address.
    if (m_clist.IsStart()) {
      String ip, port;
      m_clist.ListeningOn(ip, port);
      m_clist.Stop();
      String line;
      line.Format("Stop WEB Server ip %s port %s max_listen:%d", ip.GetData(), port.GetData(), m_max_conn);
      Log(line.GetData());
    }
    m_listen_ip = values->web_listenip;
    m_listen_port = values->web_listentport;
    m_max_conn = values->web_maxconn;
    ApplyListener();
  }
  if (values->web_buffer_out < 1) {
    m_pconfig->Update([](CConfigValues& changed) { changed.web_buffer_out = kDefaultBufferOut; });
    values = m_pconfig->Get();
  }
  if (values->web_time_keep_alive != m_time_keep_alive.load()) {
    m_time_keep_alive = values->web_time_keep_alive;
    String line;
    line.Format("Set Web Server Keep Alive Time: %d", values->web_time_keep_alive);
    Log(line.GetData());
  }
  if (values->web_path != m_HomeDir) {
    m_HomeDir = values->web_path;
    m_site.SetRoot(m_HomeDir.GetData());
  }
  if (values->web_num_server < 1) {
    m_pconfig->Update([](CConfigValues& changed) { changed.web_num_server = kDefaultWorkers; });
    values = m_pconfig->Get();
  }
  // Pools are rebuilt only when the worker count changes: 5 to 5 leaves the running threads alone,
  // while 5 to 6 replaces all of them.
  const bool rebuilt = values->web_num_server != static_cast<int>(m_lauch.size());
  if (rebuilt) ApplyPools(values->web_num_server);
  if (values->web_buffer_out != m_max_buffer_out) {
    m_max_buffer_out = values->web_buffer_out;
    String line;
    line.Format("Set Web Server Buffer Out: %d", m_max_buffer_out);
    Log(line.GetData());
  }
  // This runs on every reload, so the buffer size reaches each sender every time. When the pools
  // were rebuilt, the select timeouts are forced onto the new senders as well.
  ApplySenderSettings(m_max_buffer_out, values->web_max_select_socket_server, values->web_min_select_socket_child,
                      rebuilt);
  String key(values->ReAdmin_key);
  SetFromWebServerkeyPort(&key, values->ReAdmin_port);
}

// A listener that cannot bind is reported and not started; the next reload
// tries again.
void CServerWEB::ApplyListener() {
  String line;
  if (!m_clist.InitListen(m_listen_ip.GetData(), m_listen_port.GetData(), static_cast<unsigned int>(m_max_conn))) {
    line.Format("FAILED WEB Server ip %s port %s max_listen:%d", m_listen_ip.GetData(), m_listen_port.GetData(),
                m_max_conn);
    Log(line.GetData());
    return;
  }
  // A move that could not bind went back to the old address: the next
  // reload tries the new one again.
  m_listen_ip = m_clist.m_ip_listenTCP;
  m_listen_port = m_clist.m_port_listenTCP;
  // If WatchComm fails, the listener address is kept but no start line is logged.
  if (!m_clist.WatchComm()) return;
  String ip, port;
  m_clist.ListeningOn(ip, port);
  line.Format("Start WEB Server ip %s port %s max_listen:%d", ip.GetData(), port.GetData(), m_max_conn);
  Log(line.GetData());
}

// Old workers stop (their pages interrupted) and end their connections
// before their senders go; the round robin starts again.
void CServerWEB::StopPools() {
  // All workers are told to stop before any is closed. Each then closes its connections and hands
  // over its log. Senders go last, since HandOver gave every connection a sender pointer.
  for (auto& worker : m_lauch) worker->Stop();
  for (auto& worker : m_lauch) {
    worker->CloseAll();
    m_log.Merge(&worker->m_log, 0);
  }
  m_lauch.clear();
  for (auto& sender : m_sender) sender->Stop();
  m_sender.clear();
}

void CServerWEB::ApplyPools(int num_server) {
  StopPools();
  String line;
  line.Format("Start Server Child: %d", num_server);
  Log(line.GetData());
  for (int i = 0; i < num_server; ++i) {
    m_lauch.push_back(std::make_unique<CLauchWEB>(*this));
    m_lauch.back()->Start();
  }
  m_start_count = 0;
  // One sender per two workers, with at least one: 5 workers get 2 senders, and 1 worker gets 1.
  const int senders = std::max(num_server / 2, 1);
  for (int i = 0; i < senders; ++i) {
    m_sender.push_back(std::make_unique<CSender>());
    m_sender.back()->WatchComm();
  }
  Log("Start Queue Server WEB");
}

// New senders take every setting at once; the others only a change.
void CServerWEB::ApplySenderSettings(int buffer_out, int max_select, int min_select, bool force) {
  if (m_sender.empty()) return;
  // Sender 0 stands for all senders, because the loop below gives every sender the same values.
  const bool select_changed =
      m_sender[0]->GetMaxSelSocket() != max_select || m_sender[0]->GetMinSelSocket() != min_select;
  if (select_changed) {
    String line;
    line.Format("Set Web Socket Select MAX-MIN timeOut: %d-%d", max_select, min_select);
    Log(line.GetData());
  }
  for (auto& sender : m_sender) {
    auto held = sender->ScopedLock();
    sender->SetBufferOut(buffer_out);
    if (select_changed || force) {
      sender->SetMaxSelSocket(max_select);
      sender->SetMinSelSocket(min_select);
    }
  }
  // Workers read these cached atomics through GetMaxSelSocket and GetMinSelSocket.
  m_max_select_socket = m_sender[0]->GetMaxSelSocket();
  m_min_select_socket = m_sender[0]->GetMinSelSocket();
}

void CServerWEB::HandOver() {
  // The listener's queue is drained under its lock. Each record is copied before RemoveAt drops
  // it.
  m_clist.Lock();
  if (m_clist.m_conn.GetSize() > 0) m_log.Merge(&m_clist.m_log, 0);
  while (m_clist.m_conn.GetSize() > 0) {
    CListenBrevant::conn record = m_clist.m_conn.GetAt(0);
    if (!m_lauch.empty()) {
      // One counter picks both the worker and the sender: with 5 workers and 2 senders, count 7
      // goes to worker 2 and sender 1. With no workers, a record is still removed and counted.
      const size_t worker = static_cast<size_t>(m_start_count) % m_lauch.size();
      const size_t sender = static_cast<size_t>(m_start_count) % m_sender.size();
      m_lauch[worker]->Add(m_sender[sender].get(), &record);
    }
    m_clist.m_conn.RemoveAt(0, 1);
    ++m_start_count;
  }
  m_log.Merge(&m_clist.m_log, 0);
  m_clist.UnLock();
}

void CServerWEB::Run() {
  HandOver();
  // Resetting the counter keeps it far from int overflow; it only moves where the round robin
  // resumes.
  if (m_start_count > kStartCountWrap) m_start_count = 0;
  const long now = Now();
  // Sessions are swept at most once per 60 seconds of Now().
  if (m_session_last_time < now) {
    m_sessions.SessionMaintenance();
    m_session_last_time = now + kSessionUpkeepSeconds;
  }
  if (!m_lauch.empty()) MergeWorkerLogs();
}

void CServerWEB::MergeWorkerLogs() {
  m_old_t1 = m_t1;
  m_t1 = GetMyTickCount();
  // A tick count lower than the previous one resets the deadline to the current tick. This call
  // then skips merging, and the next call merges.
  if (m_t1 < m_old_t1) m_time_merge_log = m_t1 = GetMyTickCount();
  if (m_time_merge_log >= m_t1) return;
  m_time_merge_log = m_t1 + kMergeLogMs;
  for (auto& worker : m_lauch) {
    // Each worker's log is merged under that worker's lock.
    auto held = worker->ScopedLock();
    m_log.Merge(&worker->m_log, 0);
  }
}

void CServerWEB::Stop() {
  // Pools and listener are stopped but not freed; a later ReloadConfig would try to start a
  // listener that is not running.
  for (auto& worker : m_lauch) worker->Stop();
  for (auto& sender : m_sender) sender->Stop();
  if (m_clist.IsStart()) m_clist.Stop();
}
