// CDnsNameServer: the name servers of a resolver, ranked by the response
// time last measured for each. Every operation takes the object's lock on
// its own.
#pragma once

#include "base/criticalsession.h"
#include "base/str.h"
#include "base/win_compatible.h"

class CDnsNameServer : public CCriticalSession {
public:
  // Times at or above this do not count when ranking.
  static constexpr int kUnrankedTime = 1000000;

  CDnsNameServer() = default;
  virtual ~CDnsNameServer() = default;

  // True for a dotted IPv4 address or a well-formed host name.
  static bool IsServerAddress(const char* text);

  // Appends addr with time 0 (so it is tried before every measured server);
  // ignored when null, not an address (IsServerAddress) or already listed.
  void AddNameServerDNS(const char* addr);
  void ResetServerDNS();
  int GetServerCount();

  // The first server with the lowest time below kUnrankedTime, copied into
  // out; "" when every time is at or above it, "127.0.0.1" (out unchanged)
  // when no server is listed.
  const char* GetTopServerDNS(String& out);
  // Server index into out; "" (out unchanged) for an index out of range.
  const char* GetNameSeverDNS(String& out, int index);
  // Stores ms as the time of server (exact text); unknown servers are left.
  void RegistraTime(const char* server, int ms);

private:
  const char* CopyServer(String& out, int index);

  CArray<String, const String&> m_server_dns;
  CArray<int, int> m_server_time;
};
