// The built-in refusals that may wait for a name server (the blocklist, and
// the session limit when a reverse-name pattern can make the client a relay
// one) run on the session's own thread, before any script event: a slow or
// silent name server then holds up this client only.
#include <cstring>

#include "core/builtin_refusal.h"
#include "core/config.h"
#include "core/lauchantispam.h"
#include "engines/dns/dnsbl.h"
#include "engines/stores/ipnet.h"

namespace {
// The refusal reply gets one short send attempt, as the core's own refusals.
constexpr int kRefusalSendWaitMs = 50;
}  // namespace

bool CLauchAntispam::RefusedAtSessionStart() {
  const char* ip = GetClientIP();
  // An address of 0 is the session's own check to report.
  if (*ip == '\0') return false;
  // Known here for the whole session: the name look-ups of the relay
  // patterns are made once.
  m_relay = IsRelayClient();
  if (m_relay) return false;
  const CEngineView engines = Engines();
  const CConfigSnapshot values = Settings();
  if (!values || !values->vx_enable) return false;
  if (engines.session_limit_left_to_worker && SessionLimitReached(engines.sessions, *values, ip)) {
    Refuse(SessionLimitRefusal(*values, ip));
    return true;
  }
  String zones;
  if (!ListedInBlocklists(*values, ip, zones)) return false;
  Refuse(BlocklistRefusal(*values, ip, zones.GetData()));
  return true;
}

bool CLauchAntispam::ListedInBlocklists(const CConfigValues& values, const char* ip, String& zones) {
  const CEngineView engines = Engines();
  CDnsBL* blocklists = engines.dnsbl;
  if (blocklists == nullptr || !values.enable_dnsbl || !values.reject_dnsbl) return false;
  if (engines.dnsbl_white_ips != nullptr && engines.dnsbl_white_ips->IsValidIPintheRange(ip)) return false;
  CDnsBL::DnsBL_Result result;
  blocklists->QueryDnsBL(ip, &result);
  if (result.score < values.dnsbl_maxhit || result.txt.IsEmpty()) return false;
  zones = result.txt;
  return true;
}

void CLauchAntispam::Refuse(const CBuiltinRefusal& refusal) {
  Log(1, refusal.log_line.GetData(), "CLauchAntispam::Run", refusal.log_type);
  for (const CBuiltinRefusal::Counter& counter : refusal.counters)
    CountStatistic(counter.name.GetData(), counter.family);
  Client.con->Send(refusal.reply.GetData(), static_cast<int>(std::strlen(refusal.reply.GetData())), kRefusalSendWaitMs);
}
