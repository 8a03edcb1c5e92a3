// The built-in refusals of a new SMTP connection that both the core (before
// it hands the connection over) and the session worker (at the start of the
// session, for the tests that may wait on the network) can give: the log
// line, the reply and the daily statistics of each, in one place.
#pragma once

#include <vector>

#include "base/str.h"
#include "core/config.h"

class CIP_Session;

struct CBuiltinRefusal {
  struct Counter {
    String name;
    int family;
  };
  String log_line;  // logged at level 1 with the connection id
  const char* log_type = "SYS";
  String reply;                   // sent once before the connection closes
  std::vector<Counter> counters;  // each incremented by one
};

// True when one more session from ip would pass max_session_ip.
bool SessionLimitReached(CIP_Session* sessions, const CConfigValues& values, const char* ip);
CBuiltinRefusal SessionLimitRefusal(const CConfigValues& values, const char* ip);
// zones: the blank-separated blocklist zones that list ip.
CBuiltinRefusal BlocklistRefusal(const CConfigValues& values, const char* ip, const char* zones);
