// A web worker: one thread that serves many connections. It polls all of
// them at once, reads requests, builds answers and hands them to the
// connection's send thread, and ends connections by the timing rules.
#pragma once

#include <memory>
#include <vector>

#include "base/launch.h"
#include "base/logsimple.h"
#include "script/script_stop.h"
#include "servers/web/web_clientconn.h"

class CWebSite;

// What a worker reads from its server on every step.
class CWebWorkerHost {
public:
  virtual ~CWebWorkerHost() = default;
  virtual int GetKeepAlive() const = 0;     // seconds
  virtual int GetMaxSelSocket() const = 0;  // ms: the receive budget of a pass
  virtual int GetMinSelSocket() const = 0;  // ms: the shortest wait per connection
  virtual long Now() const = 0;             // seconds since the epoch
  virtual const CWebSite& Site() const = 0;
};

class CLauchWEB : public CLaunch {
public:
  // A request not complete this long after last_time is dropped; so is an
  // answer the peer takes no byte of for this long.
  static constexpr long kStallSeconds = 30;
  static constexpr int kReceiveChunk = 4096;

  explicit CLauchWEB(CWebWorkerHost& host);
  ~CLauchWEB() override;

  void Run() override;
  // Cooperative: the running page is interrupted, the thread joined.
  void Stop() override;
  void Start() override;
  void Add(CSender* sender, CListenBrevant::conn* conn) override;

  // Ends every connection (their queues dropped, sockets closed, slots
  // freed); for a worker that is stopped.
  void CloseAll();
  int ConnectionCount();

  static void* LauchWEBThreadProc(void* argument);

  CLogSimple m_log;

private:
  // One pass: waits for input on every connection, then steps each.
  void Pass();
  int PassWait(const std::vector<ClientConn*>& conns) const;
  // Serves one connection; false when it was ended.
  bool Step(ClientConn& conn, bool readable);
  bool Answer(ClientConn& conn);
  void DoneByIndex(int index);
  void Done(ClientConn* conn);
  void Log(int level, const char* format, const char* ip);

  CWebWorkerHost& m_host;
  CScriptStop m_page_stop;
  int m_wake_fd;  // the thread's wake descriptor: new connection, answer sent, stop
  std::vector<std::unique_ptr<ClientConn>> m_workman;  // under Lock()
};
