// The built-in refusals that may wait for a name server (the blocklist, and
// the session limit when a reverse-name pattern can make the client a relay
// one) run on the session's own thread, before any script event: a slow or
// silent name server then holds up this client only.
#include <cstring>

#include "core/brevantcore.h"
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
  if (m_relay || m_core == nullptr || m_core->m_pconfig == nullptr) return false;
  const CConfigSnapshot values = m_core->m_pconfig->Get();
  if (!values->vx_enable) return false;
  if (m_core->SessionLimitLeftToWorker() && SessionLimitReached(m_core->m_session, *values, ip)) {
    Refuse(SessionLimitRefusal(*values, ip));
    return true;
  }
  String zones;
  if (!ListedInBlocklists(*values, ip, zones)) return false;
  Refuse(BlocklistRefusal(*values, ip, zones.GetData()));
  return true;
}

bool CLauchAntispam::ListedInBlocklists(const CConfigValues& values, const char* ip, String& zones) {
  CDnsBL* blocklists = m_core->m_vx_dnsbl;
  if (blocklists == nullptr || !values.enable_dnsbl || !values.reject_dnsbl) return false;
  if (m_core->m_white_ip != nullptr && m_core->m_white_ip->IsValidIPintheRange(ip)) return false;
  CDnsBL::DnsBL_Result result;
  blocklists->QueryDnsBL(ip, &result);
  if (result.score < values.dnsbl_maxhit || result.txt.IsEmpty()) return false;
  zones = result.txt;
  return true;
}

void CLauchAntispam::Refuse(const CBuiltinRefusal& refusal) {
  Log(1, refusal.log_line.GetData(), "CLauchAntispam::Run", refusal.log_type);
  for (const CBuiltinRefusal::Counter& counter : refusal.counters) CountStatistic(counter.name.GetData(), counter.family);
  Client.con->Send(refusal.reply.GetData(), static_cast<int>(std::strlen(refusal.reply.GetData())), kRefusalSendWaitMs);
}
