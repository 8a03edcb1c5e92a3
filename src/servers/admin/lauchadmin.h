#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/listenbrevant.h"
#include "base/logsimple.h"
#include "base/mythread.h"
#include "base/str.h"
#include "engines/clients/admin_request.h"

class CBrevantCore;
class CConfig;
class CCron;
class CDns;
class CServerAdmin;
class AdminFramer;
class VX_ADMIN_INSTANCE;

// One administration worker: serves one connection at a time on its own
// thread. Each request whose key checks out runs the command script named
// by its command number ("/scripts/admin/<cmd>.vx"), compiled afresh, by
// calling its "Main" with the request and a response object.
class CLauchAdmin : public CMyThread {
public:
  // Seconds since the epoch; the idle time-out is measured with it.
  using Clock = long (*)();

  // The folder of the command scripts under the application directory.
  static constexpr const char* kScriptFolder = "/scripts/admin/";
  // A connection without a whole request for this long is closed.
  static constexpr long kIdleSeconds = 3600;
  // Nested scripts (RunScript, plug-in scripts) one command may have in
  // progress: a script that runs itself ends before the stack does.
  static constexpr int kMaxNesting = 16;

  // Keeps the instance of a nested script reachable by Stop for the guard's
  // scope (worker thread). Not entered, and nothing kept, when the nesting
  // is already kMaxNesting deep or the worker is stopping. Declared after
  // the instance, so the instance outlives its listing.
  class NestedRun {
  public:
    NestedRun(CLauchAdmin* worker, VX_ADMIN_INSTANCE* instance);
    ~NestedRun();
    NestedRun(const NestedRun&) = delete;
    NestedRun& operator=(const NestedRun&) = delete;
    bool Entered() const { return m_entered; }

  private:
    CLauchAdmin* m_worker;
    bool m_entered = false;
  };

  CLauchAdmin();
  ~CLauchAdmin();

  bool Start() { return WatchComm(); }
  // Cooperative stop: the running script is asked to stop, the connection
  // is shut so a receive returns, and the thread is waited for up to waitms
  // (-1 no limit). True when no thread runs any more; otherwise the object
  // must stay until a later Stop reports the end.
  bool Stop(int waitms);
  // Hands a connection over; false when busy or stopping.
  bool Add(CListenBrevant::conn* conn);
  void Run();
  static void* LauchAdminThreadProc(void* worker);
  // Ends the current connection (worker thread).
  void Done();
  // Forgets the connection's state and deletes the instance's interpreter.
  void Resetvar();
  // A fresh interpreter in instance with this host's classes, loaded with
  // the command script script_name (a file name in kScriptFolder) when one
  // is given.
  void InitScript(VX_ADMIN_INSTANCE* instance, const char* script_name);
  void SetLavorando(bool busy) { m_sto_lavorando.store(busy, std::memory_order_release); }
  bool IsLavorando() const { return m_sto_lavorando.load(std::memory_order_acquire); }
  // The connection ends once the running command's script has returned.
  void CloseAfterCommand() { m_close_after_command = true; }
  // The peer's PTR name, looked up on first use per connection.
  const char* ReverseDns();

  CLogSimple m_log;
  CBrevantCore* m_core = nullptr;        // not owned
  CServerAdmin* m_core_admin = nullptr;  // not owned
  CCron* m_cron = nullptr;               // not owned
  CConfig* m_pconfig = nullptr;          // not owned
  CDns* m_resolver = nullptr;            // not owned: the core's resolver
  Clock m_clock;
  VX_ADMIN_INSTANCE* m_instance;  // owned
  CSocketComm* m_con = nullptr;   // a slot of the listener's pool
  String m_reverse_dns;
  String m_ip;
  long m_timelast = 0;

private:
  // Serves the connection handed over until it ends.
  void Serve();
  // Handles what the framer holds: each header's key is checked as soon
  // as it is there, each whole message is run. False when the connection
  // has ended.
  bool TakeMessages(AdminFramer& framer, String& key, CServerBrevantRequest& request, CServerBrevantRespose& response);
  bool Admitted(CServerBrevantRequest::Outcome outcome, CServerBrevantRequest& request);
  // One received message, checked against key; false when the connection
  // has ended.
  bool HandleMessage(std::string_view message, const String& key, CServerBrevantRequest& request,
                     CServerBrevantRespose& response);
  // Runs the command script; false when the connection has ended.
  bool RunCommand(int cmd, const String& key, CServerBrevantRequest& request, CServerBrevantRespose& response);
  // Moves the interpreter's error items into the worker's log; true when
  // there were any.
  bool TakeScriptErrors();
  void LogLine(int level, const char* message);

  std::atomic<bool> m_sto_lavorando{false};
  std::atomic<bool> m_stopping{false};
  // Held by the worker while it replaces or deletes an interpreter, lists
  // a nested script or drops the connection, and by Stop on the main
  // thread while it reaches them.
  std::mutex m_reach;
  bool m_close_after_command = false;
  bool m_reverse_done = false;
  // The instances of the nested scripts in progress, innermost last.
  std::vector<VX_ADMIN_INSTANCE*> m_nested;
};
