// The front door of a TCP service: an accept thread parks each accepted
// connection in a free slot of a fixed pool and queues it for the service;
// when every slot is in use the connection gets the busy reply and is closed.
// Each queued connection wakes the main loop (MainLoopWake).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/criticalsession.h"
#include "base/logsimple.h"
#include "base/mythread.h"
#include "base/socketcomm.h"
#include "base/str.h"
#include "base/win_compatible.h"

class CListenBrevant : public CSocketComm, public CMyThread {
public:
  // One accepted connection waiting for the service. `sc` belongs to the pool.
  struct conn {
    unsigned int id = 0;
    CSocketComm* sc = nullptr;
  };

  CListenBrevant();
  ~CListenBrevant() override;

  bool InitListen(const char* ip_listenTCP, const char* port_listenTCP, unsigned int maxlisten);
  bool StartNewListen();

  // Where an owner reads its address and port from, to name them when a
  // reload cannot move there; ip_key null when the address is fixed.
  struct Settings {
    const char* section;
    const char* ip_key;
    const char* port_key;
  };
  // A reload's new address, tried while the running listener goes on
  // serving: its socket is made beside the current one and kept for the
  // next InitListen on it. False when it cannot be made: nothing changes,
  // and the log (level 0) and the operator hear once which setting, why,
  // and that the current address stays in use. True as well when nothing
  // runs to be kept, or the port is the one in use (the move then rebinds
  // it after the stop, as a start does; should that bind fail, InitListen
  // listens on the old address and port again, and names the settings).
  bool PrepareMove(const char* ip, const char* port, const Settings& settings);
  // The address and port the listening socket is bound to; false when it
  // is closed.
  bool ListeningOn(String& ip, String& port) const;
  void Run();
  static void* ListenThreadProc(void* argument);

  bool IsNextAvailable() const;
  CSocketComm* DammiChild() const;
  void PiuPiu();

  // The queue lock; consumers hold it while they drain m_conn.
  void Lock();
  void UnLock();

  unsigned int GetIDConnection() const { return m_idconnection; }
  void SetIDConnection(unsigned int id) { m_idconnection = id; }

  void Stop();

  CArray<conn, const conn&> m_conn;  // hand-over queue, oldest first; under Lock()
  CLogSimple m_log;
  String m_421_response;  // busy reply; owners assign it under Lock() while the thread runs
  String m_ip_listenTCP;
  String m_port_listenTCP;
  unsigned int m_maxlisten;
  unsigned int m_idconnection;

private:
  void ReportListenFailure(const char* reason);
  // Binds and listens on ip and port: 0, or the error (kNotAPortError for a
  // text that names no port, kNotAnAddressError for one that names no address).
  static int OpenListening(CSocketComm& socket, const char* ip, const char* port);
  void RememberOpenAddress();
  bool ReturnToLeftAddress(int error);
  // "[SECTION] key \"text\" cannot be used: reason" for a move from one
  // address and port to the other.
  std::string MoveRefusal(const String& from_ip, const String& from_port, const char* ip, const char* port,
                          int error) const;
  void TellOperator(const std::string& line, const char* function);
  static const char* ListenErrorText(int error);
  bool WaitForIncoming(int listen_fd);
  void QueueConnection(CSocketComm* slot, int descriptor);
  void SendBusyReply(int descriptor);
  void DropQueued();
  void RetirePool();

  // The pool in use: m_pool_size slots, read by the accept thread, replaced
  // only while it is stopped.
  std::unique_ptr<CSocketComm[]> m_child_server;
  unsigned int m_pool_size;
  // Earlier pools stay allocated (closed) until the listener is destroyed:
  // workers that were not stopped before a re-initialisation may still
  // hold pointers into them.
  std::vector<std::unique_ptr<CSocketComm[]>> m_retired_pools;
  std::unique_ptr<CSocketComm> m_pCurListen_Server;
  // Made by PrepareMove for the address below; owner's thread only.
  std::unique_ptr<CSocketComm> m_prepared;
  String m_prepared_ip;
  String m_prepared_port;
  // The names given to the last PrepareMove, for the move that follows.
  Settings m_settings{"[LISTENER]", "ip", "port"};
  // The address and port of the socket the last stop or re-initialisation
  // closed, to go back to when the new one cannot be bound.
  bool m_has_left = false;
  String m_left_ip;
  String m_left_port;
  std::unique_ptr<CSocketComm> m_busy_Server;
  CCriticalSession m_session;
};
