#pragma once

#include "base/criticalsession.h"
#include "base/logsimple.h"
#include "base/str.h"
#include "base/win_compatible.h"

struct CConfigValues;

// The MTAs the proxy may pass mail to, and the policy that picks one for each
// connection attempt: always the first (1), failover in list order (2) or a
// round robin shared by all connections (3).
//
// The object is its own lock. Every operation that reads or changes the table
// takes it, so a worker asking for a server never sees the table half rebuilt;
// the core holds it across a whole rebuild (RemoveAllSmtpServer, SetType,
// AddSmtpServer...), which the nesting of the lock allows.
class CSmtpBilancimento : public CCriticalSession {
public:
  struct SereverSMTP {
    String porta;           // the port as decimal text
    String server;          // host name or address
    String replace_server;  // the name the scripts show for this MTA
  };

  CSmtpBilancimento() = default;

  // Appends an entry unless one with the same host and port text exists.
  void AddSmtpServer(const char* server, int port, const char* reserver);
  void RemoveAllSmtpServer();

  // A value other than 1, 2 or 3 is taken as 1 (one try at the first server)
  // and the call returns false, so the caller can report it.
  bool SetType(unsigned int smpt_type);
  int GetType();

  // The next server to try in one connection attempt. old_conn and tentativi
  // are the caller's attempt state (both 0 when an attempt starts); false when
  // the attempt has nothing more to try. Every policy ends an attempt after a
  // bounded number of tries.
  bool GetSmtpServer(SereverSMTP& res, int id_conn, int& old_conn, int& tentativi);

private:
  bool FirstServer(SereverSMTP& res, int id_conn, int& old_conn);
  bool Failover(SereverSMTP& res, int id_conn, int& old_conn, int& tentativi);
  bool RoundRobin(SereverSMTP& res, int id_conn, int& old_conn, int& tentativi);

  int m_type = 1;
  int m_old_index = 0;
  CArray<SereverSMTP, const SereverSMTP&> m_server_smtp;
};

template <>
struct is_carray_relocatable<CSmtpBilancimento::SereverSMTP> : is_carray_relocatable<String> {};

// Rebuilds the table from the configuration in one hold of its lock: the
// policy (smtp_type) and each MTA N of 1 to 4 with a host and a port text
// that names a port as a listen port's must (SCOMM_GetListenPort). Logs
// "Setting SMTP Server", and once per rebuild a policy that is not 1, 2 or 3
// and, at level 0 and to the operator, each MTA with a host whose port text
// names no port, an empty text included ("0" is a slot not in use and is not
// told).
void LoadSmtpServers(CSmtpBilancimento& table, const CConfigValues& values, CLogSimple& log);
