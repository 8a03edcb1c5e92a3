// The web server: its listener, the pool of workers and send threads, the
// WEBGUI settings and the pages' session store. Driven from the main thread
// (constructor, ReloadConfig, Run, Stop, destructor).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "base/listenbrevant.h"
#include "base/logsimple.h"
#include "base/sender.h"
#include "base/str.h"
#include "servers/web/web_sessions.h"
#include "servers/web/web_site.h"
#include "servers/web/web_worker.h"

class CConfig;
class CBrevantCore;

class CServerWEB : public CWebWorkerHost {
public:
  // Its length counts: 41 characters, no status line, no line end.
  static constexpr const char* kBusyReply = "500 HTTP Web Error 500 - Server Too Busy ";

  // `now` gives seconds since the epoch (the wall clock by default); the
  // workers' timing rules and the sessions use it.
  CServerWEB(CConfig* pconfig, CBrevantCore* pcore, std::function<long()> now = nullptr);
  ~CServerWEB() override;

  void ReloadConfig();
  void Run();
  void Stop();

  int GetKeepAlive() const override { return m_time_keep_alive.load(); }
  int GetMaxSelSocket() const override { return m_max_select_socket.load(); }
  int GetMinSelSocket() const override { return m_min_select_socket.load(); }
  long Now() const override { return m_now(); }
  const CWebSite& Site() const override { return m_site; }

  CWebSessions& Sessions() { return m_sessions; }
  int WorkerCount() const { return static_cast<int>(m_lauch.size()); }
  int SenderCount() const { return static_cast<int>(m_sender.size()); }
  CLauchWEB& Worker(int index) { return *m_lauch[static_cast<size_t>(index)]; }
  CSender& Sender(int index) { return *m_sender[static_cast<size_t>(index)]; }
  int StartCount() const { return m_start_count; }
  int MaxConn() const { return m_max_conn; }

  CLogSimple m_log;

private:
  void Log(const char* line);
  void ApplyListener();
  void ApplyPools(int num_server);
  void ApplySenderSettings(int buffer_out, int max_select, int min_select, bool force);
  void StopPools();
  void HandOver();
  void MergeWorkerLogs();

  std::function<long()> m_now;
  CConfig* m_pconfig;
  CBrevantCore* m_core;
  CWebSite m_site;
  CWebSessions m_sessions;
  long m_time_merge_log;
  long m_session_last_time;
  std::atomic<int> m_time_keep_alive{-1};
  std::atomic<int> m_max_select_socket{600};
  std::atomic<int> m_min_select_socket{150};
  String m_HomeDir;
  CListenBrevant m_clist;
  String m_listen_ip;
  String m_listen_port;
  int m_max_conn = -1;
  int m_max_buffer_out = -1;
  std::vector<std::unique_ptr<CLauchWEB>> m_lauch;
  std::vector<std::unique_ptr<CSender>> m_sender;
  int m_start_count = 0;
  long m_t1;
  long m_old_t1;
};
