#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/listenbrevant.h"
#include "base/logsimple.h"
#include "base/mythread.h"
#include "base/socketcomm.h"
#include "base/str.h"
#include "core/client_message.h"
#include "core/config.h"
#include "core/data_end_scanner.h"
#include "core/ipsession.h"
#include "core/session_control.h"
#include "core/session_events.h"
#include "engines/mail/parsemail.h"
#include "script/script_stop.h"

class CBrevantCore;
class CScriptWatchdog;
class VX_PROXY_ANTISPAM_INSTANCE;
struct CBuiltinRefusal;
struct CConfigValues;

// Turns off the wait for a full segment on a relayed socket.
void SendWithoutDelay(int fd);

// The thread that carries one SMTP connection at a time between the client
// and one MTA. The scripts connect to the MTA; the worker relays command
// lines, replies and the held message, and fires the session events.
//
// The scripts act on the session through CSessionControl alone.
//
// Add and InitScript run on the core's thread while the worker is parked;
// everything else of a session runs on the worker's own thread.
class CLauchAntispam : public CMyThread, public CSessionControl {
public:
  // One side of the session.
  struct ConnSmtp {
    CSocketComm* con = nullptr;  // client: the listener's pooled socket; MTA: owned
    String in;                   // bytes just received from the other side for this side
    String out;                  // bytes waiting to be written to this side
    // What the side's bytes are: the MTA side never changes; the client
    // side goes from commands to message data and back.
    static constexpr int kMtaSide = 0;
    static constexpr int kCommandPhase = 1;
    static constexpr int kDataPhase = 3;
    int function = kMtaSide;
    String datastore;  // MTA side: the held message
  };

  CLauchAntispam();
  ~CLauchAntispam();

  CLauchAntispam(const CLauchAntispam&) = delete;
  CLauchAntispam& operator=(const CLauchAntispam&) = delete;

  bool Start();
  // RequestStop, then waits for the thread's end.
  bool Stop();
  // Stops the script the worker runs and ends its parked wait, without
  // waiting: the owner asks every worker before it waits for any, so no
  // script starts a new blocking call while another worker is waited for.
  void RequestStop();

  // The core whose configuration and engines the worker uses, read afresh
  // on each use (engines may come after the worker).
  void SetCore(const CBrevantCore* core) { m_core = core; }
  void SetCacheScript(bool cache) { m_cache_script = cache; }
  bool CachesScripts() const { return m_cache_script; }
  void SetLavorando(bool working) { m_sto_lavorando.store(working); }
  bool IsLavorando() const { return m_sto_lavorando.load(); }
  bool IsPause() const { return m_pause.load(); }

  // Gives a parked worker a connection; false when it is busy or not parked.
  bool Add(CListenBrevant::conn* record);
  // Builds the worker's scripts, or resets the ones it kept. Each run of
  // them is bounded by FIREWALL timeout_client.
  void InitScript();
  // A pooled worker's first scripts: built, then their OnDestroyThis.
  void BuildScripts();
  // The watchdog that bounds the worker's scripts in time (kept until the
  // worker goes).
  void WatchedBy(CScriptWatchdog* watchdog);
  // Where a stop reaches the script the worker runs, on whatever thread.
  CScriptStop& ScriptStop() { return m_script_stop; }
  // An event of this session ran past its time limit and was stopped: the
  // session ends as an idle client's does, before anything more is relayed.
  void EventRanTooLong() { m_event_ran_too_long = true; }
  // The worker's scripts are being stopped (the worker is).
  bool ScriptsStopped() { return m_script_stop.Stopped(); }
  // On the worker's thread before each session: the scripts of the current
  // reload, compiled once and reset for every later session (a pooled
  // worker's new scripts get the pool start's OnDestroyThis first).
  void PrepareScripts();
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

  // Session control for the scripts (see CSessionControl).
  CEngineView Engines() const override;
  CLogSimple& SessionLog() override { return m_log; }
  int ConnectionId() const override { return m_id_conn; }
  const char* GetClientIP() override;
  const char* ClientReverseDns() const override { return TextOf(m_reverse_dns); }
  bool ClientIsRelay() const override { return m_relay; }
  const char* HeloName() const override { return TextOf(m_helo); }
  const char* EnvelopeSender() const override { return TextOf(m_h_from); }
  bool MtaAddress(unsigned long& address) const override;
  const char* MtaServerName() const override { return TextOf(m_server_destinazione); }
  const char* MtaReplaceName() const override { return TextOf(m_server_replace); }
  bool ConnectFriend(const char* host, const char* port) override;
  int ConnectToDefaultMTA() override;
  void SendToClient(const char* text) override;
  void SendToMTA(const char* text) override;
  void InjectionExtensionMTA(const char* lines) override;
  void DropExtensionMTA(const char* items) override;
  void DropBufferToMTA() override;
  void DropBufferToClient() override;
  void CloseClientConnection() override;
  void CloseMTAConnection() override;
  void CloseAfterSendingQueue() override { m_closeconn_script = true; }
  void EndSession() override;
  void RegisterSessionIp(const char* ip) override;
  int ErrorCount() const override { return m_maxerror; }
  void SetErrorCount(int count) override { m_maxerror = count; }
  int SessionProperty() const override { return m_property; }
  void AddSessionProperty(int property) override { m_property |= property; }
  CParseMail& Mail() override { return m_thismail; }
  void WriteHeaderMessages(const char* line) override;
  void ModifyHeaderSubject(const char* tag) override;
  int KeepInQuarantine(const char* from, const char* to, int kind) override;

  // Steps of a pump pass that need no socket (also driven by tests):
  // client bytes just read, by phase; the next command line when it may go;
  // the next chunk of an analysed message to the MTA side.
  void TakeClientBytes(const char* bytes, int count);
  void ReleaseLine();
  void PassHeldMessage();
  // Client bytes held in the command phase, not yet a released line.
  int HeldCommandBytes() const { return m_DoingBuff.size(); }

  // The session is ending: the reply for the client is the MTA's closing
  // one, or the MTA has closed its side.
  bool SessionClosing() const;
  // Gives the client's pool slot back to the listener at once; the worker
  // finishes the session on its own socket object.
  void ReleaseClientSlot();

  // Deletes the worker's scripts; the next session builds them anew.
  void DeleteScripts();

  // Where the events go; null: the worker's own scripts. Set before the
  // session starts (tests put their own here).
  void SetEvents(CSessionEvents* events) { m_events = events; }

  // The most of a held message the analysis parses, and the length held
  // before it runs (a BDAT size can lower the latter).
  static constexpr int kAnalysedBytes = 30720;
  // Limits of the command phase.
  static constexpr int kMaxCommandBuffer = 64 * 1024;
  // Time allowed for the MTA to accept a connection, in ms.
  static constexpr int kConnectTimeoutMs = 30000;
  void SetConnectTimeout(int ms) { m_connect_timeout_ms = ms; }
  // MTA reply text held while waiting for the rest of a reply.
  static constexpr int kMaxPendingReply = 64 * 1024;
  // Text for the client beyond which the MTA is not read until the client reads.
  static constexpr int kMaxClientBacklog = 1024 * 1024;

  CLogSimple m_log;
  VX_PROXY_ANTISPAM_INSTANCE* m_instance = nullptr;
  // The two sides, and the relay's state the fuzz harness drives: a
  // command line may go (m_doingrespose), the held message has been judged
  // (m_done).
  ConnSmtp Client;
  ConnSmtp Friend;
  bool m_doingrespose = false;
  bool m_done = false;

private:
  // Tests set up and read the session state directly.
  friend struct CLauchAntispamProbe;

  // The held message as parsed for the analysis.
  CParseMail m_thismail;
  // The message as the client sent it, for its quarantine copies.
  CClientMessage m_client_message;
  int m_id_conn = 0;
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
  int m_fine_msg = 0;
  bool m_closeconn_script = false;
  String m_helo;
  String m_h_from;
  int m_property = 0;
  int m_max_len = kAnalysedBytes;
  std::atomic<bool> m_sto_lavorando{false};
  std::atomic<bool> m_pause{true};
  bool m_cache_script = true;

  // One pass of the relay; false when the session has ended (or the thread
  // must end, see m_thread_ends).
  bool PumpPass();
  // After a stop request: the client hears 421 and the session ends (true).
  bool EndedByStop();
  // EndedByStop, or after an event stopped by its time limit: the client
  // hears the idle time-out's 451 and the session ends (true).
  bool EndedByInterruption();
  // The idle time-out's end of the session.
  void EndWithTimeout();
  // The time limit of one script run, in ms (-1: none).
  int ScriptTimeLimit() const;
  // The parts of a pass.
  bool ReadFromMTA();
  bool WriteToClient();
  bool ReadFromClient();
  bool WriteToMTA();
  // The buffer the reads of both sides go through, one chunk long.
  std::vector<char>& ReadBuffer();
  // True when a pass has work that must not wait for the sockets.
  bool WorkPending() const;
  // Waits on both sockets (and the stop wake) up to wait_ms.
  void WaitForSockets(int wait_ms, bool& client_readable, bool& mta_readable);

  // Command recognition's steps: the recognised commands and DATA/BDAT.
  void RecogniseCommand();
  void StartDataPhase();
  // Puts the session in the data phase for the line just released; the
  // bytes that came after it are the start of the message. False when a
  // script dropped the command.
  bool EnterDataPhase(bool bytes_came_along);
  // The MTA answered 354 to a line not taken for DATA.
  void FollowMtaIntoDataPhase();
  // Commands the relay does not carry (speaking for the gateway, starting
  // TLS): answered here, never relayed. True when the line was refused.
  bool RefuseUncarriedCommand();
  void AppendCommandBytes(const String& bytes);
  // The analysis of the held message, once.
  void Analyse();
  // A message some MTA could end elsewhere than the proxy: dropped, so that
  // the two never disagree on where a message ends.
  void RefuseAmbiguousMessage();
  // A script dropped the message being received.
  void DropHeldMessage();
  // The client's bytes of a dropped message, discarded up to the end line.
  void DiscardDroppedData();
  // The dropped message has ended on the client side: answer, close the MTA
  // side (its unfinished DATA is discarded) and end after the reply.
  void FinishDroppedMessage();
  // Back to the command phase with nothing of a message held.
  void EndDataPhase();

  void Log(int level, const char* message, const char* function, const char* type);
  void LogTraffic(const char* format, const String& text);
  // Adds one to a daily statistics item of the family.
  void CountStatistic(const char* name, int family);
  void SendOnce(CSocketComm* socket, const char* text);
  void RemoveRegisteredSessions();
  // Sends the configured busy reply (rfc421) and ends the session.
  void EndWithBusyReply();
  // True while the client has heard nothing of this session and may still
  // hear something: no reply, no script text, no close begun.
  bool ClientHeardNothing() const;
  // The session has no MTA and no script answered the client: the busy
  // reply tells it so, in place of silence until the idle time-out.
  void EndUnconnectedSession();
  // The MTA side closed or failed: the session ends; a client that has
  // heard nothing (the MTA closed before its greeting) hears the busy reply.
  void EndOnMtaClose();
  bool IsRelayClient();

  // Sets m_relay, then runs the built-in refusals left to the worker; true
  // when the client was answered with one (the session then ends).
  bool RefusedAtSessionStart();
  // True, with the listing zones, when the blocklist refusal applies to ip.
  bool ListedInBlocklists(const CConfigValues& values, const char* ip, String& zones);
  void Refuse(const CBuiltinRefusal& refusal);

  // A field's text, "" when it has none.
  static const char* TextOf(const String& text) { return text.GetData() ? text.GetData() : ""; }

  // The configuration as it is now; null without one.
  CConfigSnapshot Settings() const;

  CSessionEvents& Events();
  // The worker's own scripts as the receivers of its events.
  static std::unique_ptr<CSessionEvents> MakeScriptEvents(CLauchAntispam* worker);
  int Fire(const char* event);
  int Fire(const char* event, int number);
  int Fire(const char* event, const char* text);
  int Fire(const char* event, const char* first, const char* second);
  int Fire(const char* event, const char* text, int number);

  const CBrevantCore* m_core = nullptr;  // only through Engines()
  CSessionEvents* m_events = nullptr;
  std::unique_ptr<CSessionEvents> m_script_events;
  std::vector<char> m_read_buffer;
  int m_select_ms = 300;
  int m_chunk = 1024;
  int m_connect_timeout_ms = kConnectTimeoutMs;
  // The part of a reply already handed to the client socket; new output
  // waits behind it.
  String m_client_sending;
  // MTA bytes of a reply whose last line has not arrived.
  String m_reply_pending;
  CDataEndScanner m_data_end;
  // The MTA answered the DATA with 354: the held message may go.
  bool m_mta_takes_data = false;
  // A dropped message's bytes are still arriving from the client.
  bool m_discarding = false;
  // The scripts answered the client themselves when they dropped the message.
  bool m_drop_answered = false;
  // The last MTA reply asked for an AUTH answer (kept out of the log).
  bool m_auth_answer_next = false;
  // Something has gone to the client's socket in this session.
  bool m_client_answered = false;
  // The client connection once its pool slot went back to the listener.
  CSocketComm m_released_client;
  // Sessions this session registered, removed by Done.
  CIP_SessionRegistrations m_registrations;
  // Wakes the pump's wait when Stop is called.
  int m_wake_fd = -1;
  // Wakes the parked wait when a session is handed over or Stop is called.
  std::mutex m_parked_mutex;
  std::condition_variable m_parked_wake;
  bool m_stopping = false;  // under m_parked_mutex: Stop was called
  // The script running on the worker's thread, which Stop interrupts.
  CScriptStop m_script_stop;
  CScriptWatchdog* m_watchdog = nullptr;
  bool m_event_ran_too_long = false;
  // The core's script generation the instance was compiled for.
  unsigned int m_instance_generation = 0;
  unsigned int ScriptGeneration() const;
};
