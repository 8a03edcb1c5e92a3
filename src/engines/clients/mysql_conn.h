// One MySQL connection through the client library of the application
// directory ("libdll/libmysql.so"), loaded at run time by each connection.
// A connection may be shared by script threads (a persistent object): every
// call into the library runs under the connection's lock.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "base/criticalsession.h"
#include "base/openlib.h"
#include "base/vector.h"
#include "engines/clients/mysql_client_api.h"

class CBrevantMysqlRecordSet;

// The lock of one connection and the record sets open on it. Record sets
// hold it too, so that they can still take it (and find themselves closed)
// after the connection is gone.
struct CMysqlLink {
  CCriticalSession lock;
  Vector<CBrevantMysqlRecordSet*> open_sets;
};

// Where a client library that cannot be loaded is told: one line with the
// loader's reason, on the thread that tried. None by default; null removes it.
void SetMysqlLibraryReport(std::function<void(const char* line)> report);

class CBrevantMysqlConn : public COpenLib {
public:
  // Bounds of every connection, in seconds: reaching the server and its
  // greeting, then each read and each write of a statement. A call that
  // runs into one fails as a lost connection.
  static constexpr unsigned int kConnectTimeout = 5;
  static constexpr unsigned int kReadTimeout = 8;
  static constexpr unsigned int kWriteTimeout = 8;

  // Loads the library and binds its entry points; a missing library or
  // name leaves the entry points null. Opens no connection.
  CBrevantMysqlConn();
  // Closes (which also closes the record sets still open on it) and unloads
  // the library.
  ~CBrevantMysqlConn();
  CBrevantMysqlConn(const CBrevantMysqlConn&) = delete;
  CBrevantMysqlConn& operator=(const CBrevantMysqlConn&) = delete;

  // 1 when connected (also when it already was), 0 on failure or without the
  // library. A failed attempt keeps the handle for GetError and the next
  // attempt; after a lost connection a new handle is made. A negative port is taken as 0 (the library's default). A
  // call that waited for the lock while the connection was lost or an attempt failed shares that outcome (0) instead of
  // waiting out a time-out again.
  int Connect(const char* host, const char* user, const char* password, const char* db, int port = 0);
  // 1 while connected: a call that found the connection lost (the server
  // went away or did not answer in time) clears it, and Connect connects
  // again.
  int State();
  // Runs a statement, dropping the rows it may give; its outcome is read
  // with GetError.
  void Execute(const char* sqlquery);
  // The library's result; -1 without a name or a handle.
  int SelectDB(const char* db);
  // Escapes length bytes of from (clamped to 0..strlen(from)) into to, which
  // must hold 2 x length + 1 bytes; the escaped length, 0 without a handle.
  int Escape_String(char* to, const char* from, int length);
  // The library's last error text; "" without a handle. The text is the
  // calling thread's own copy, valid until its next GetError.
  const char* GetError();
  // Frees the results of the record sets open on it (they act as closed
  // from then on), then closes the handle.
  void Close();
  void* GetHandle();

private:
  friend class CBrevantMysqlRecordSet;

  // Under the lock, after a call into the library failed: a lost connection
  // is no longer connected.
  void ForgetIfLost();
  // Under the lock: frees the results of the open record sets and the handle.
  void CloseHandle();

  CMysqlClientApi m_api;
  void* m_handle = nullptr;
  bool m_connected = false;
  // The handle was connected and lost its connection (kept for GetError).
  bool m_lost = false;
  // Failed attempts and lost connections so far; read before the lock.
  std::atomic<unsigned int> m_failures{0};
  std::shared_ptr<CMysqlLink> m_link;
};
