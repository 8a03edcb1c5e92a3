#pragma once

#include <atomic>
#include <cstdint>

#include "base/listenbrevant.h"
#include "base/logsimple.h"
#include "base/operatornotice.h"
#include "base/str.h"
#include "base/vector.h"
#include "core/config.h"
#include "core/daemonsignals.h"
#include "core/savepolicy.h"
#include "core/script_overruns.h"
#include "core/script_sources.h"
#include "script/script_watchdog.h"

class CDns;
class CDnsBL;
class CSmtpBilancimento;
class CIP_Imbargo;
class CBayes;
class CIPNET;
class CIP_Session;
class CStatitiche_Brevant;
class CHeloForget;
class CCommunityBrevant;
class CSPF;
class CLocalDomain;
class CSpam_trap;
class CAutoLightWhiteList;
class CGreyList;
class CRules;
class Cphishing;
class VX_Brevant_kernel;
class CLauchAntispam;

// The SMTP side of the daemon: owner of every antispam engine, the SMTP
// listener and the SMTP workers. Workers and the host scripts reach the
// engines through the public members; an engine not built is null.
//
// Run, ReloadConfig, Stop and SaveAll run on the main thread only.
class CBrevantCore {
public:
  // An empty core: every engine null, no listener. The owner sets the members
  // it needs (tests of the parts that only reach a few engines).
  CBrevantCore() = default;
  // The daemon's core: builds the engines and the listener, then takes up the
  // configuration (which starts the listener and, in pool mode, the workers).
  explicit CBrevantCore(CConfig* config);
  ~CBrevantCore();

  CBrevantCore(const CBrevantCore&) = delete;
  CBrevantCore& operator=(const CBrevantCore&) = delete;

  // One step: hands the queued connections to workers (after the built-in
  // refusals) and, every 200 ms, the housekeeping pass.
  void Run();
  // Pushes the current configuration into the engines, the listener and the
  // worker pool; restarts the listener only when its address, port or size
  // changed.
  void ReloadConfig();
  // Stops accepting, stops every worker, then closes the listener's pool.
  void Stop();
  // Pool mode: builds the pool up to its size (a reload that moved the
  // listener or changed its size emptied it first); workers beyond it and
  // those of the other mode go once parked (Housekeeping).
  void StartLancher();
  // Stops and deletes every worker. Workers stop cooperatively: each ends
  // its session (closing the client socket, removing the per-IP sessions it
  // registered) before its thread returns, so nothing stays held or locked.
  void StopLancher();
  // One save attempt of the stores (forced at shutdown: always a full save).
  // False when a save ran and left a store unwritten.
  bool SaveAll(bool force);
  // True when a reverse-name pattern may make an address a relay one: the
  // session limit is then applied by the session's worker, which can wait
  // for the name, not before the hand-over.
  bool SessionLimitLeftToWorker() const;

  CLogSimple m_log;
  CDnsBL* m_vx_dnsbl = nullptr;
  CConfig* m_pconfig = nullptr;  // not owned
  CSmtpBilancimento* m_vx_server_smtp = nullptr;
  CIP_Imbargo* m_ip_imbargo = nullptr;
  CDns* m_vx_dns = nullptr;
  CBayes* m_vx_bayes = nullptr;
  CIPNET* m_ip_relay = nullptr;
  CIPNET* m_white_ip = nullptr;
  CIPNET* m_white_ip_grey = nullptr;
  CIP_Session* m_session = nullptr;
  CStatitiche_Brevant* m_stats = nullptr;
  CHeloForget* m_helo_forget = nullptr;
  CCommunityBrevant* m_community = nullptr;
  CSPF* m_spf = nullptr;
  CLocalDomain* m_local_domain = nullptr;
  CSpam_trap* m_spam_trap = nullptr;
  CAutoLightWhiteList* m_alwl = nullptr;
  CGreyList* m_greylist = nullptr;
  CRules* m_rules = nullptr;
  Cphishing* m_phishing = nullptr;
  VX_Brevant_kernel* m_kernel_objects = nullptr;
  int64_t m_time_merge_log = 200;
  // When the stores are written, and which (with the save counters).
  CStoreSavePolicy m_save_policy;
  CListenBrevant* m_vx_listen = nullptr;
  Vector<CLauchAntispam*> m_threads;
  String m_listen_ip;
  String m_listen_port;
  int m_max_conn = -1;
  int64_t m_old_t1 = 0;
  int64_t m_t1 = 0;
  // Advanced by every reload: workers compile their scripts again for the
  // next session they take, from the texts read at that reload.
  std::atomic<unsigned int> m_script_generation{0};
  CScriptSources m_script_sources;
  // Why scripts do not build, told to the operator once per generation
  // (by workers that see the core as const).
  mutable COperatorNoticeOnce m_script_notices;
  // What of the current scripts overran its time limit, so that no other
  // worker or session of the same load runs it again.
  mutable CScriptOverruns m_script_overruns;
  // Bounds every worker's script runs in time; a stop signal reaches the
  // scripts the main thread runs to build the pool through it.
  CScriptWatchdog m_script_watchdog{StopSignalPending};

private:
  // Construction, one engine after the other; false when one could not be
  // built (the core then stays incomplete).
  bool BuildEngines();
  // Logs "Start <name>" or "Error no allocate memory for <name>"; returns built.
  bool Announce(const char* name, bool built);

  // ReloadConfig's steps.
  void ApplyNameServers(const CConfigValues& values);
  void ApplyBlocklists(const CConfigValues& values);
  void TellSettings(const CConfigValues& values);
  void ApplyCommunity(const CConfigValues& values);
  void ApplyBusyReply(const CConfigValues& values);
  void ApplyPoolSize(const CConfigValues& values);
  void ApplyListenerChange(const CConfigValues& values);
  void StartListener();
  // Stops the accept thread, answers every connection still queued with
  // the busy reply and closes it, then closes the listener's pool.
  void StopListener();

  // Run's steps.
  void DrainQueue(const CConfigValues& values);
  // Handles the queue's first record; false when it must stay queued.
  bool HandleRecord(const CConfigValues& values, CListenBrevant::conn& record);
  // A built-in refusal answered the record; true when it was refused.
  bool Refused(const CConfigValues& values, const CListenBrevant::conn& record);
  void Refuse(const CListenBrevant::conn& record, const char* reply);
  bool Dispatch(const CConfigValues& values, CListenBrevant::conn& record);
  CLauchAntispam* NewWorker(bool pooled);
  bool HousekeepingDue();
  void Housekeeping(const CConfigValues& values);
  void DeleteWorker(CLauchAntispam* worker);
  // A worker could touch the stores: saves wait for it.
  bool WorkersBusy();
  void RegisterStores();

  // Daily statistics item name of family, changed by operation (1: add one).
  void Count(const char* name, int family, float value = 1, int operation = 1);
  void LogDebug(int level, const char* message, const char* type = "DEBUG", int id_conn = 0);
  // A formatted debug line (the settings applied at reload, one per value).
  void LogDebugFormat(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
};
