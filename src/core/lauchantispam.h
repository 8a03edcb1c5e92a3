#pragma once

#include <atomic>
#include <cstdint>

#include "base/listenbrevant.h"
#include "base/logsimple.h"
#include "base/mythread.h"
#include "base/socketcomm.h"
#include "base/str.h"
#include "engines/parsemail.h"

class CBrevantCore;
class VX_PROXY_ANTISPAM_INSTANCE;

// The thread that carries one SMTP connection at a time between the client
// and one MTA. The scripts connect to the MTA; the worker relays command
// lines, replies and the held message, and fires the session events.
//
// Add and InitScript run on the core's thread while the worker is parked;
// everything else of a session runs on the worker's own thread.
class CLauchAntispam : public CMyThread {
public:
  // One side of the session.
  struct ConnSmtp {
    CSocketComm* con = nullptr;  // client: the listener's pooled socket; MTA: owned
    String in;                   // bytes just received from the other side for this side
    String out;                  // bytes waiting to be written to this side
    int function = 0;            // client: 1 commands, 3 message data; MTA: 0
    String datastore;            // MTA side: the held message
  };

  CLauchAntispam();
  ~CLauchAntispam();

  CLauchAntispam(const CLauchAntispam&) = delete;
  CLauchAntispam& operator=(const CLauchAntispam&) = delete;

  bool Start();
  bool Stop();

  void SetCacheScript(bool cache) { m_cache_script = cache; }
  void SetLavorando(bool working) { m_sto_lavorando.store(working); }
  bool IsLavorando() const { return m_sto_lavorando.load(); }
  bool IsPause() const { return m_pause.load(); }

  // Gives a parked worker a connection; false when it is busy or not parked.
  bool Add(CListenBrevant::conn* record);
  // Builds or, in pool mode, resets the worker's scripts.
  void InitScript();
  // Prepares the MTA socket object for a new connection attempt.
  void IntiFriend();

  void Run();
  static void* LauchAntispamThreadProc(void* worker);

  // Ends the current session; clears the session state.
  void Done();
  void Resetvar();

  // Command recognition, reply handling, message holding.
  void Leveluno();
  void Reply();
  void DataStore();

  CLogSimple m_log;
  CBrevantCore* m_core = nullptr;
  VX_PROXY_ANTISPAM_INSTANCE* m_instance = nullptr;
  ConnSmtp Client;
  ConnSmtp Friend;
  // The held message as parsed for the analysis.
  CParseMail m_thismail;
  int m_id_conn = 0;
  bool m_doingrespose = false;
  int m_maxerror = 0;
  bool m_relay = false;
  int64_t m_last_time = 0;
  String m_reverse_dns;
  String m_ip;
  String m_server_replace;
  String m_server_destinazione;
  String m_InjectionExtension;
  String m_DropExtension;
  String m_DoingBuff;
  String m_DoingLine;
  bool m_done = false;
  int m_fine_msg = 0;
  bool m_closeconn_script = false;
  String m_helo;
  String m_h_from;
  int m_property = 0;
  int m_max_len = 30720;
  std::atomic<bool> m_sto_lavorando{false};
  std::atomic<bool> m_pause{true};
  bool m_cache_script = true;
};
