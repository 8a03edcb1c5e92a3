#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/listenbrevant.h"
#include "base/logsimple.h"
#include "servers/admin/lauchadmin.h"

class CBrevantCore;
class CConfig;
class CCron;
class CDns;
class CIPNET;

// The remote administration server: listens on the READMIN port, admits
// each connection by its peer address and hands it to a worker
// (CLauchAdmin). Everything here runs on the main thread.
class CServerAdmin {
public:
  // Connection slots when the setting is below 1.
  static constexpr int kDefaultMaxListen = 20;
  // How long a stop waits for each worker before leaving it to a later
  // housekeeping.
  static constexpr int kWorkerStopWaitMs = 2000;

  // resolver answers the allow list's name patterns and the workers'
  // reverse lookups; the core's resolver when null.
  CServerAdmin(CConfig* pconfig, CBrevantCore* pcore, CCron* pcron, CDns* resolver = nullptr);
  ~CServerAdmin();
  CServerAdmin(const CServerAdmin&) = delete;
  CServerAdmin& operator=(const CServerAdmin&) = delete;

  // One step of the main loop: hands queued connections over and, every
  // 200 ms, merges the workers' logs and drops the idle ones.
  void Run();
  void ReloadConfig();
  // Stops the accept thread, every worker, then the listener.
  void Stop();
  // 1 when the peer may use the server; otherwise 0, and the connection is
  // closed and its slot freed. Memory look-ups only (it runs on the main
  // thread): a peer that only a name pattern of the allow list can admit
  // gets 1, and its worker asks AdmittedByName.
  int AccessFromIp(CSocketComm* pconn);
  // The rest of the access check, on the worker: true when ip is admitted
  // (always when AccessFromIp alone decided), the outcome logged into log.
  bool AdmittedByName(const String& ip, CLogSimple& log);
  // 1 when ip lies in the allow list of READMIN ip_allow, else 0 (any
  // thread).
  int IsAllowIp(const char* ip);

  // The clock the workers measure the idle time-out with (tests).
  void SetClock(CLauchAdmin::Clock clock) { m_clock = clock; }
  int GetListenPort() const { return m_listen_port; }
  int GetWorkerCount() const { return static_cast<int>(m_threads.size()); }
  // Accepted connections waiting for the next Run.
  int GetQueuedCount();
  // Workers stopped whose thread has not ended yet.
  int GetStoppingCount() const { return static_cast<int>(m_stopping.size()); }

  CLogSimple m_log;

private:
  void StartListener();
  std::string ListenPortText(int port) const;
  void Restart(int max_conn, int port);
  void StopWorkers();
  CLauchAdmin* NewWorker();
  void Housekeeping();
  // Workers whose thread did not end in time, deleted once it has.
  void ReapStopping(int waitms);
  void LogLine(int level, const char* message, const char* type);
  // True when only the reverse-name patterns can admit ip.
  bool NameDecidesAccess(const String& ip);

  CConfig* m_pconfig;
  CBrevantCore* m_pcore;
  CCron* m_pcron;
  CDns* m_resolver;
  std::unique_ptr<CIPNET> m_ip_allow;
  long m_time_merge_log = 200;
  int m_max_conn = 0;
  int m_listen_port = 0;
  std::string m_listen_port_text;  // as the file held it at the listener's start
  std::unique_ptr<CListenBrevant> m_clist;
  std::vector<std::unique_ptr<CLauchAdmin>> m_threads;  // in order of creation
  std::vector<std::unique_ptr<CLauchAdmin>> m_stopping;
  long m_t1 = 0;
  long m_old_t1 = 0;
  CLauchAdmin::Clock m_clock;
};
