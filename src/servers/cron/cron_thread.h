#pragma once

#include <atomic>
#include <vector>

#include "base/logsimple.h"
#include "base/mythread.h"
#include "base/str.h"

class CBrevantCore;
class CCronThread;
class Interpreter;

// One cron script run: the interpreter and the job thread that runs it.
class VX_CRON_INSTANCE {
public:
  VX_CRON_INSTANCE() = default;
  virtual ~VX_CRON_INSTANCE();
  VX_CRON_INSTANCE(const VX_CRON_INSTANCE&) = delete;
  VX_CRON_INSTANCE& operator=(const VX_CRON_INSTANCE&) = delete;

  // Releases any interpreter held, then creates a fresh one.
  void InitScript();
  // Releases the interpreter.
  void DeleteScript();

  CCronThread* m_proxy = nullptr;   // not owned
  Interpreter* m_script = nullptr;  // owned
  // What the script sees as "$_this".
  VX_CRON_INSTANCE* m_self = this;
};

// The thread of one due job. It loads the job's cron script and runs its
// "main"; the script's pause hook (CronSleep) keeps it from taking a
// processor whole and ends it when the thread is asked to stop.
class CCronThread : public CMyThread {
public:
  // The folder of the cron scripts under the application directory.
  static constexpr const char* kScriptFolder = "/scripts/cron/";
  // Nested RunScript calls one job may have in progress.
  static constexpr int kMaxNesting = 16;

  CCronThread(CBrevantCore* core, const char* script_name);
  ~CCronThread();
  CCronThread(const CCronThread&) = delete;
  CCronThread& operator=(const CCronThread&) = delete;

  // Starts the thread, marked busy; false when it could not start.
  bool Start();

  // Host set-up of one interpreter of this thread: a fresh interpreter in
  // instance with the cron script class and the pause hook, then, for a
  // non-empty name, the script of the cron folder loaded and its top-level
  // code run. Failures stay in the interpreter's log and error text.
  void InitScript(VX_CRON_INSTANCE* instance, const char* script_name);

  // The job: loads the script, runs its "main" and moves any messages into
  // m_log; then clears the busy flag. On the job thread.
  void Run();
  static void* CronThreadProc(void* param);

  // The pause hook's work: one 1 ms pause per 1001 calls, and a stop request
  // passed to every interpreter of the thread once the thread must stop.
  void Sleep();

  void SetLavorando(bool busy) { m_sto_lavorando.store(busy, std::memory_order_release); }
  bool IsLavorando() const { return m_sto_lavorando.load(std::memory_order_acquire); }

  // Asks the thread to stop without waiting for it.
  void RequestStop() { StopComm(0); }

  // The interpreters running on this thread, innermost last (job thread
  // only). The guard keeps one listed for its scope.
  class Running {
  public:
    Running(CCronThread* thread, Interpreter* script);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

  private:
    CCronThread* m_thread;
  };
  // Nested runs in progress on the thread (job thread only).
  int Depth() const { return static_cast<int>(m_running.size()); }

  CLogSimple m_log;
  CBrevantCore* m_core;
  VX_CRON_INSTANCE* m_instance;

private:
  String m_script_name;
  std::atomic<bool> m_sto_lavorando{false};
  int m_sleep = 0;
  std::vector<Interpreter*> m_running;
};

// The hook installed in every interpreter of a job thread; param is the
// thread.
void CronSleep(void* param);
