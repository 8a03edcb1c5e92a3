// VX_Dns: the script class for DNS look-ups through the daemon's shared
// resolver. Every query method returns text that lives in the object until
// its next query: "" when the argument is null, no resolver is set, the
// query fails or the reply holds no answer. Never throws.
#pragma once

#include "base/str.h"
#include "engines/dns/dns.h"

// The resolver every VX_Dns object uses (null: none; every query gives "").
void SetVX_Dns(CDns* pdns);
CDns* GetVX_Dns();

class VX_Dns {
public:
  // Aliases DNS_Resolve follows before it gives up (a loop of aliases in a
  // domain taken from mail must not hold a worker).
  static constexpr int kMaxAliasHops = 10;

  VX_Dns();

  // The address of hostname; an alias answer is resolved again.
  const char* DNS_Resolve(const char* hostname);
  // The name of a dotted IPv4 address (first answer).
  const char* DNS_Reverse(const char* ip);
  // Exchange names, then name-server names, in reply order joined by ";".
  const char* DNS_MX(const char* hostname);
  const char* DNS_NS(const char* hostname);
  // The value of the first text record.
  const char* DNS_TXT(const char* hostname);

  // Adds a server to the shared resolver: every user of it sees the change.
  void AddNameServerDNS(const char* dnsserver);
  // The wait of this object's own queries per server, in milliseconds; the
  // resolver's own wait is left alone.
  void SetTimeOut(int ttime) { m_timeout = ttime; }

private:
  // Asks type for name into m_res: the first answer's value, or (all) every
  // answer's value joined by ";".
  const char* Query(const char* name, int type, bool all);

  String m_res;
  int m_timeout;
};
