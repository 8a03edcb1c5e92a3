/*
 * Schedules cron scripts: the constructor loads the crontab, and Run, called repeatedly from the
 * main loop, checks the jobs once a minute and gives each due job a CCronThread of its own. A
 * housekeeping pass every 200 ms merges the thread logs and hands finished threads to Reap, which
 * stops, joins and deletes them outside the lock. Administration calls change the job list under
 * the CCriticalSession lock; a deleted job's running thread moves to m_retired until it ends. Save
 * writes a snapshot of the list, one save at a time.
 */
#include "servers/cron/cron.h"

#include <cstring>
#include <string>

#include "base/savefile.h"
#include "base/utility.h"
#include "base/vx_array.h"
#include "core/brevantcore.h"
#include "core/config.h"
#include "core/core_service.h"
#include "engines/clients/brevant_client.h"
#include "servers/cron/cron_tab.h"
#include "servers/cron/cron_thread.h"

// Member initialisers run in declaration order, and m_clock is declared first, so the start time
// and the tick values below can read it.
CCron::CCron(CConfig* pconfig, CBrevantCore* pcore, const CCronClock* clock)
    : m_clock(clock != nullptr ? clock : &CCronClock::System()),
      m_time_to_start(m_clock->Now() + kEvaluationGapSeconds),
      m_time_log(m_clock->Tick() + kHousekeepingMs),
      m_pcore(pcore),
      m_pconfig(pconfig),
      m_t1(m_clock->Tick()) {
  ReadCronTab();
  if (m_pconfig != nullptr) {
    CConfigSnapshot values = m_pconfig->Get();
    String key(values->ReAdmin_key);
    SetFromWebServerkeyPort(&key, values->ReAdmin_port);
  }
}

CCron::~CCron() {
  // Threads are joined before their jobs are deleted, because a job's m_cronth points at its
  // thread.
  Stop();
  for (int i = 0; i < m_jobs.size(); ++i) delete m_jobs[i];
}

void CCron::ReadCronTab() {
  String path;
  MakeAppPath(path, kCronTab);
  std::string text;
  if (!ReadWholeFile(path.GetData(), text)) return;
  for (const CCronTabEntry& entry : ParseCronTab(text.c_str())) {
    AddJob(entry.job.GetData(), entry.signature.IsEmpty() ? nullptr : entry.signature.GetData());
  }
}

void CCron::RefreshTime() { m_stm = m_clock->LocalNow(); }

void CCron::Run() {
  RefreshTime();
  const time_t now = m_clock->Now();
  // Example: started at 10:00:00, evaluation is allowed from 10:00:30, but the first one happens
  // at 10:00:35 and pushes the next to 10:01:05; it then happens at 10:01:35, so once a minute
  // from second 35 on.
  if (m_time_to_start < now && m_stm.tm_sec >= kFirstEvaluationSecond) {
    m_time_to_start = now + kEvaluationGapSeconds;
    Evaluate();
  }
  Housekeeping();
}

void CCron::Evaluate() {
  CSessionGuard guard(*this);
  for (int i = 0; i < m_jobs.size(); ++i) {
    CCronJob* job = m_jobs[i];
    // A job whose thread is still running is skipped, so a job never has two threads at once.
    if (job->m_cronth != nullptr || !job->CalcolateJob()) continue;
    // The script loads on its own thread: slow top-level code must not
    // hold the main loop.
    auto* thread = new CCronThread(m_pcore, job->GetScriptName());
    if (!thread->Start()) {
      m_log.LogS(1, "cron: cannot start the thread of a due job", "", "", "CRON", 0);
      delete thread;
      continue;
    }
    job->m_cronth = thread;
  }
}

void CCron::Housekeeping() {
  m_old_t1 = m_t1;
  m_t1 = m_clock->Tick();
  // If the tick has gone back, the deadline is reset and the pass is skipped; the next call does
  // the housekeeping.
  if (m_t1 < m_old_t1) {
    m_time_log = m_t1;
    return;
  }
  if (m_time_log >= m_t1) return;
  m_time_log = m_t1 + kHousekeepingMs;
  std::vector<CCronThread*> finished;
  {
    CSessionGuard guard(*this);
    for (int i = 0; i < m_jobs.size(); ++i) {
      CCronThread* thread = m_jobs[i]->m_cronth;
      if (thread == nullptr) continue;
      // Logs are merged on every pass, so output from long-running threads also reaches the
      // scheduler log.
      m_log.Merge(&thread->m_log, 0);
      if (thread->IsLavorando()) continue;
      finished.push_back(thread);
      // Clearing m_cronth under the lock lets the job be started again at its next due minute.
      m_jobs[i]->m_cronth = nullptr;
    }
    for (auto it = m_retired.begin(); it != m_retired.end();) {
      m_log.Merge(&(*it)->m_log, 0);
      if ((*it)->IsLavorando()) {
        ++it;
      } else {
        finished.push_back(*it);
        it = m_retired.erase(it);
      }
    }
  }
  // Reaped after the lock is released, since joining a thread while holding the lock would block
  // the administration calls.
  Reap(finished);
}

void CCron::Reap(std::vector<CCronThread*>& threads) {
  // Every thread is asked first, so they end side by side.
  for (CCronThread* thread : threads) thread->RequestStop();
  for (CCronThread* thread : threads) {
    thread->StopComm(-1);
    m_log.Merge(&thread->m_log, 0);
    delete thread;
  }
  threads.clear();
}

void CCron::Stop() {
  std::vector<CCronThread*> threads;
  {
    CSessionGuard guard(*this);
    for (int i = 0; i < m_jobs.size(); ++i) {
      if (m_jobs[i]->m_cronth == nullptr) continue;
      threads.push_back(m_jobs[i]->m_cronth);
      m_jobs[i]->m_cronth = nullptr;
    }
    threads.insert(threads.end(), m_retired.begin(), m_retired.end());
    m_retired.clear();
  }
  Reap(threads);
}

int CCron::AddJob(const char* job, const char* signature) {
  if (job == nullptr) return 0;
  String line(job);
  String sign(signature != nullptr ? signature : "");
  // The crontab must give back exactly what is listed: a line break or an
  // "=" would split or cut the entry when it is read again.
  if (!CleanCronTabField(line) || !CleanCronTabField(sign) || line.IsEmpty()) return 0;
  CSessionGuard guard(*this);
  // A non-empty signature must be unique and so must the job line; an empty signature may repeat.
  if (!sign.IsEmpty() && FindJob(sign.GetData(), 1) >= 0) return 0;
  if (FindJob(line.GetData(), 0) >= 0) return 0;
  m_jobs.append(new CCronJob(line.GetData(), sign.GetData(), m_clock));
  return 1;
}

int CCron::DeleteJob(const char* job, const char* signature) {
  if (job == nullptr) return 0;
  CSessionGuard guard(*this);
  int deleted = 0;
  // The job matched by signature and the job matched by line are deleted separately, so one call
  // can remove two different jobs.
  if (signature != nullptr && *signature != '\0') {
    const int index = FindJob(signature, 1);
    if (index >= 0) {
      DeleteSjob(index);
      deleted = 1;
    }
  }
  const int index = FindJob(job, 0);
  if (index >= 0) {
    DeleteSjob(index);
    deleted = 1;
  }
  return deleted;
}

void CCron::ViewJob(VX_Array* array, const char* search, int where) {
  if (array == nullptr) return;
  array->Reset();
  const bool all = search == nullptr || *search == '\0';
  CSessionGuard guard(*this);
  for (int i = 0; i < m_jobs.size(); ++i) {
    CCronJob* job = m_jobs[i];
    bool add = all;
    if (!all && where == 1) add = std::strcmp(job->GetSignature(), search) == 0;
    if (!all && where == 0) add = std::strcmp(job->GetJob(), search) == 0;
    if (add) array->AddValueS(job->GetJob(), job->GetSignature());
  }
}

bool CCron::Save() {
  // Held across the snapshot and the write, so two saves cannot finish in the wrong order.
  std::lock_guard<std::mutex> one_save(m_save);
  std::string text;
  {
    CSessionGuard guard(*this);
    // The text is built under the lock; the file is written after the lock is released.
    for (int i = 0; i < m_jobs.size(); ++i) text += CronTabLine(m_jobs[i]->GetJob(), m_jobs[i]->GetSignature());
  }
  String path;
  MakeAppPath(path, kCronTab);
  CSaveFile file(path.GetData());
  return file.Write(text.data(), text.size()) && file.Commit();
}

int CCron::FindJob(const char* text, int where) {
  // A null or empty text matches nothing, so jobs with no signature are never found by signature.
  if (text == nullptr || *text == '\0') return -1;
  for (int i = 0; i < m_jobs.size(); ++i) {
    const char* value = where == 1 ? m_jobs[i]->GetSignature() : m_jobs[i]->GetJob();
    if (std::strcmp(value, text) == 0) return i;
  }
  return -1;
}

void CCron::DeleteSjob(int index) {
  if (index < 0 || index >= m_jobs.size()) return;
  CCronJob* job = m_jobs[index];
  // A running thread is moved to m_retired before the job is freed, so the housekeeping or Stop
  // can still join it.
  if (CCronThread* thread = job->m_cronth) {
    m_log.Merge(&thread->m_log, 0);
    // Never deleted while it runs: the housekeeping collects it once its
    // script has ended.
    thread->RequestStop();
    m_retired.push_back(thread);
  }
  delete job;
  m_jobs.remove(index);
}

int CCron::JobCount() {
  CSessionGuard guard(*this);
  return m_jobs.size();
}

int CCron::ThreadCount() {
  CSessionGuard guard(*this);
  // Retired threads are counted as well as the threads of listed jobs.
  int running = static_cast<int>(m_retired.size());
  for (int i = 0; i < m_jobs.size(); ++i) running += m_jobs[i]->m_cronth != nullptr ? 1 : 0;
  return running;
}

std::unique_ptr<CBrevantService> BuildCron(CConfig& config, const CServiceSet& built) {
  return std::make_unique<CCron>(&config, CoreOfServices(built));
}
