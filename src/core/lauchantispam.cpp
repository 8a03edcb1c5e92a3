#include "core/lauchantispam.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "core/config.h"
#include "core/session_events.h"
#include "engines/dns/dns.h"
#include "engines/dns/dns_message.h"
#include "script/script_watchdog.h"

CLauchAntispam::CLauchAntispam() : m_script_events(MakeScriptEvents(this)) {
  SetFunction(LauchAntispamThreadProc, this);
  m_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  Client.function = ConnSmtp::kCommandPhase;
}

CLauchAntispam::~CLauchAntispam() {
  if (m_watchdog != nullptr) m_watchdog->Unwatch(&m_script_stop);
  // The thread uses the members below: it must end first.
  Stop();
  DeleteScripts();
  delete Friend.con;
  if (m_wake_fd >= 0) close(m_wake_fd);
}

bool CLauchAntispam::Start() {
  {
    std::lock_guard<std::mutex> parked(m_parked_mutex);
    m_stopping = false;
  }
  m_script_stop.Rearm();
  if (m_wake_fd >= 0) {
    uint64_t stale = 0;
    while (read(m_wake_fd, &stale, sizeof stale) > 0) {
    }
  }
  return WatchComm();
}

bool CLauchAntispam::Stop() {
  if (!IsStart()) return false;
  RequestStop();
  // The pump's wake stays readable until the thread ends, so it is given
  // only when the run flag is cleared right after it.
  if (m_wake_fd >= 0) {
    const uint64_t one = 1;
    (void)!write(m_wake_fd, &one, sizeof one);
  }
  return StopComm(-1);
}

void CLauchAntispam::RequestStop() {
  if (!IsStart()) return;
  // Set under the parked wait's own lock, so the wait cannot miss it.
  {
    std::lock_guard<std::mutex> parked(m_parked_mutex);
    m_stopping = true;
  }
  m_parked_wake.notify_all();
  // A script that never returns would hold the thread for good.
  m_script_stop.Stop();
}

bool CLauchAntispam::Add(CListenBrevant::conn* record) {
  if (record == nullptr || IsLavorando() || !IsPause()) return false;
  // Stop cannot clear the run flag between the reset and the hand-over.
  auto lock = ScopedLock();
  // A stopped worker has no thread left to serve the connection.
  if (!IhaveToRun()) return false;
  // The session state was cleared when the last session ended; the scripts
  // are made ready on the worker's own thread.
  m_id_conn = static_cast<int>(record->id);
  Client.con = record->sc;
  {
    std::lock_guard<std::mutex> parked(m_parked_mutex);
    if (m_stopping) {
      Client.con = nullptr;
      m_id_conn = 0;
      return false;
    }
    m_sto_lavorando.store(true);
  }
  m_parked_wake.notify_all();
  return true;
}

void CLauchAntispam::WatchedBy(CScriptWatchdog* watchdog) {
  if (m_watchdog != nullptr) m_watchdog->Unwatch(&m_script_stop);
  m_watchdog = watchdog;
  if (m_watchdog != nullptr) m_watchdog->Watch(&m_script_stop);
}

void* CLauchAntispam::LauchAntispamThreadProc(void* worker) {
  if (worker != nullptr) static_cast<CLauchAntispam*>(worker)->Run();
  return nullptr;
}

void CLauchAntispam::IntiFriend() {
  if (Friend.con == nullptr) Friend.con = new CSocketComm();
  Friend.con->CloseComm();
  Friend.con->SetLibero(true);
}

void CLauchAntispam::Run() {
  while (IhaveToRun()) {
    {
      // Parked until Add hands over a session or Stop is called.
      std::unique_lock<std::mutex> parked(m_parked_mutex);
      m_pause.store(true);
      m_parked_wake.wait(parked, [this] { return m_sto_lavorando.load() || m_stopping; });
      if (m_stopping && !m_sto_lavorando.load()) return;
    }
    m_pause.store(false);
    PrepareScripts();
    m_event_ran_too_long = false;

    if (RefusedAtSessionStart()) {
      Done();
      continue;
    }
    // Without its scripts the session cannot go on: the client hears the
    // busy reply rather than a bare close.
    if (!Events().HasScripts()) {
      Log(1, "NO SCRIPT SETTING IN CONFIG", "CLauchAntispam::Run", "SCRIPT");
      EndWithBusyReply();
      Done();
      continue;
    }
    if (!Events().CheckScripts(m_log, m_id_conn)) {
      EndWithBusyReply();
      Done();
      continue;
    }

    const unsigned long address = Client.con ? Client.con->GetIP() : 0;
    if (address == 0) {
      Log(1, "ERROR SOCKET IP is ZERO", "CLauchAntispam::Run", "SYS");
      Done();
      continue;
    }
    GetClientIP();
    SendWithoutDelay(Client.con->GetSocket());
    if (CDns* dns = Engines().dns) {
      CDnsRES_RECORD answer(CDnsRES_RECORD::kMinSize);
      if (dns->QueryDns(m_ip, &answer, DNS_PTR) == 1 && answer.ListDnsRR.GetSize() > 0)
        m_reverse_dns = answer.ListDnsRR.GetAt(0).RData;
    }

    const int refused = Fire("OnStartClientConnection", m_id_conn);
    if (EndedByInterruption()) continue;
    if (refused != 0) {
      Events().MergeLastScriptLog(m_log);
      Done();
      continue;
    }

    // The start events are where the scripts connect the MTA or answer the
    // client; after them a session with neither would wait for nothing.
    if (Friend.con == nullptr && ClientHeardNothing()) EndUnconnectedSession();

    m_last_time = time(nullptr);
    CConfigSnapshot config = Settings();
    m_select_ms = config && config->as_socket_select_time > 0 ? config->as_socket_select_time : 300;
    m_chunk = config && config->as_buffer_socket_size > 0 ? config->as_buffer_socket_size : 1024;

    while (m_sto_lavorando.load()) {
      if (!PumpPass()) break;
    }
    if (!IhaveToRun()) return;
  }
}

void CLauchAntispam::Done() {
  Events().MergeScriptErrors(m_log);
  if (Client.con != nullptr) {
    Client.con->CloseComm();
    Client.con->SetLibero(true);
  }
  if (Friend.con != nullptr) {
    Friend.con->CloseComm();
    Friend.con->SetLibero(true);
  }
  RemoveRegisteredSessions();
  const int id_conn = m_id_conn;
  Resetvar();
  m_id_conn = id_conn;
  Log(4, "Rest Variables", "CLauchAntispam::Done", "SYS");
  Events().SessionEnded();
  Log(4, "Exit Child Thread", "CLauchAntispam::Done", "SYS");
  m_id_conn = 0;
  m_sto_lavorando.store(false);
}

void CLauchAntispam::Resetvar() {
  m_id_conn = 0;
  m_maxerror = 0;
  m_fine_msg = 0;
  m_property = 0;
  m_doingrespose = false;
  m_relay = false;
  m_done = false;
  m_closeconn_script = false;
  m_last_time = 0;
  m_max_len = kAnalysedBytes;
  for (String* text :
       {&m_reverse_dns, &m_ip, &m_server_replace, &m_server_destinazione, &m_InjectionExtension, &m_DropExtension,
        &m_DoingBuff, &m_DoingLine, &m_helo, &m_h_from, &Client.in, &Client.out, &Client.datastore, &Friend.in,
        &Friend.out, &Friend.datastore, &m_client_sending, &m_reply_pending})
    text->FreeExtra();
  m_thismail.Clear();
  Client.con = nullptr;
  Client.function = ConnSmtp::kCommandPhase;
  delete Friend.con;
  Friend.con = nullptr;
  Friend.function = ConnSmtp::kMtaSide;
  m_data_end.Reset();
  m_client_message.Abandon();
  m_mta_takes_data = false;
  m_discarding = false;
  m_drop_answered = false;
  m_auth_answer_next = false;
  m_client_answered = false;
}
