#pragma once

#include <ctime>
#include <mutex>
#include <vector>

#include "base/criticalsession.h"
#include "base/logsimple.h"
#include "base/str.h"
#include "base/vector.h"
#include "core/service.h"
#include "servers/cron/cron_clock.h"
#include "servers/cron/cron_job.h"

class CBrevantCore;
class CConfig;
class CCronThread;
class VX_Array;

// The scheduler: runs the cron scripts of its crontab at their times, each
// due job on a thread of its own. The supervisor turns Run on the main
// thread; administration scripts add, remove, list and save jobs from their
// own threads.
//
// Its lock (the CCriticalSession base) guards the job list; nobody waits for
// a job thread while holding it.
class CCron : public CBrevantService, public CCriticalSession {
public:
  // The crontab under the application directory.
  static constexpr const char* kCronTab = "/scripts/cron/brevant.crontab";
  // No evaluation during this many seconds after start, and one a minute.
  static constexpr int kEvaluationGapSeconds = 30;
  // Evaluations happen only from this local second of a minute on.
  static constexpr int kFirstEvaluationSecond = 35;
  // Period of the housekeeping that collects finished job threads, in ms.
  static constexpr int kHousekeepingMs = 200;

  // Reads the crontab and publishes the administration key and port of the
  // configuration to the script-side client. clock null: the system clock.
  CCron(CConfig* pconfig, CBrevantCore* pcore, const CCronClock* clock = nullptr);
  ~CCron() override;
  CCron(const CCron&) = delete;
  CCron& operator=(const CCron&) = delete;

  // The main-loop step: starts the due jobs, collects finished threads.
  void Run() override;
  void ReloadConfig() override {}
  // Stops every job thread and waits for them; the jobs stay.
  void Stop() override;
  CLogSimple* GetLog() override { return &m_log; }

  // 1 when the job was appended. Refused (0): a null or blank job line, a
  // CR, LF or "=" in the job line or the signature, a job line already
  // listed or a non-empty signature already listed. Both are kept trimmed
  // as the crontab reader would give them back. The crontab is not written.
  int AddJob(const char* job, const char* signature);
  // Deletes the job of that signature (when one is given) and the job of
  // that line; 1 when any went. A running job is asked to stop; its thread
  // is collected once it has ended.
  int DeleteJob(const char* job, const char* signature);
  // Fills array (emptied first) with job line -> signature: of every job
  // for a null or empty search, else of those whose signature (where 1) or
  // job line (where 0) equals it.
  void ViewJob(VX_Array* array, const char* search, int where);
  // Rewrites the crontab by the save rule; false when it was not saved (the
  // old file stays).
  bool Save();
  void RefreshTime();

  // The number of jobs, and of job threads not yet collected (those of
  // deleted jobs included).
  int JobCount();
  int ThreadCount();

  CLogSimple m_log;

private:
  // Both with the lock held.
  int FindJob(const char* text, int where);
  void DeleteSjob(int index);

  void Evaluate();
  void Housekeeping();
  // Stops, joins and deletes threads taken out of the list (lock not held).
  void Reap(std::vector<CCronThread*>& threads);
  void ReadCronTab();

  const CCronClock* m_clock;
  time_t m_time_to_start;
  int64_t m_time_log;
  struct tm m_stm {};
  CBrevantCore* m_pcore;
  CConfig* m_pconfig;
  Vector<CCronJob*> m_jobs;
  // Threads of deleted jobs, kept until they have ended.
  std::vector<CCronThread*> m_retired;
  int64_t m_old_t1 = 0;
  int64_t m_t1;
  // One save at a time, so an older list never replaces a newer one.
  std::mutex m_save;
};

// The builder the program plugs into CDaemonParts::scheduler.
std::unique_ptr<CBrevantService> BuildCron(CConfig& config, const CServiceSet& built);
