#pragma once

#include "core/engine_view.h"

class CLogSimple;
class CParseMail;

// The SMTP session as its scripts may act on it: its connections and
// queues, its counters and the marking of the held message. The twin of
// CSessionEvents: the worker serves both, the scripts see nothing else of it.
class CSessionControl {
public:
  virtual ~CSessionControl() = default;

  // The engines and settings the session works with.
  virtual CEngineView Engines() const = 0;
  // Where the scripts' log lines go, under the session's connection id.
  virtual CLogSimple& SessionLog() = 0;
  virtual int ConnectionId() const = 0;

  // The client: its address (read from the socket when not yet known, ""
  // when unknown), its reverse name ("" when none), whether it may relay.
  virtual const char* GetClientIP() = 0;
  virtual const char* ClientReverseDns() const = 0;
  virtual bool ClientIsRelay() const = 0;
  // The session's HELO name and envelope sender, "" before they came.
  virtual const char* HeloName() const = 0;
  virtual const char* EnvelopeSender() const = 0;

  // The MTA side: its address (false when it has no socket), the names its
  // greeting gave and the gateway shows in its place ("" when none).
  virtual bool MtaAddress(unsigned long& address) const = 0;
  virtual const char* MtaServerName() const = 0;
  virtual const char* MtaReplaceName() const = 0;
  // Connects the MTA side to host:port within the connect time-out.
  virtual bool ConnectFriend(const char* host, const char* port) = 0;
  // Connects the MTA side to the first MTA of the balancer that accepts; 1
  // when connected, else 0.
  virtual int ConnectToDefaultMTA() = 0;

  // Queues text for one side; the client side also lets the next line go.
  virtual void SendToClient(const char* text) = 0;
  virtual void SendToMTA(const char* text) = 0;
  // Queue edits of the next EHLO reply.
  virtual void InjectionExtensionMTA(const char* lines) = 0;
  virtual void DropExtensionMTA(const char* items) = 0;
  // Drops the line or message in hand (it never reaches the MTA).
  virtual void DropBufferToMTA() = 0;
  // Drops the MTA reply in hand (it never reaches the client).
  virtual void DropBufferToClient() = 0;
  virtual void CloseClientConnection() = 0;
  virtual void CloseMTAConnection() = 0;
  // Ends the session once the client's queue has gone out.
  virtual void CloseAfterSendingQueue() = 0;
  // Ends the session now: both connections close.
  virtual void EndSession() = 0;

  // Counts one session of `ip`; the worker takes it off at the end.
  virtual void RegisterSessionIp(const char* ip) = 0;
  // The count of protocol errors the scripts keep for the session.
  virtual int ErrorCount() const = 0;
  virtual void SetErrorCount(int count) = 0;
  // The property bits the scripts set on the session.
  virtual int SessionProperty() const = 0;
  virtual void AddSessionProperty(int property) = 0;

  // The held message as parsed for the analysis, and its marking.
  virtual CParseMail& Mail() = 0;
  virtual void WriteHeaderMessages(const char* line) = 0;
  virtual void ModifyHeaderSubject(const char* tag) = 0;
  // Puts the message as the client sent it in the Bayes quarantine of the
  // kind (from the analysis on); 1 when it is kept, 0 when not.
  virtual int KeepInQuarantine(const char* from, const char* to, int kind) = 0;
};
