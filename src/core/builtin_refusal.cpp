#include "core/builtin_refusal.h"

#include "base/utility.h"
#include "core/ipsession.h"
#include "core/replytemplate.h"

bool SessionLimitReached(CIP_Session* sessions, const CConfigValues& values, const char* ip) {
  return sessions != nullptr && sessions->GetSessionIP(ip) + 1 > values.max_session_ip;
}

CBuiltinRefusal SessionLimitRefusal(const CConfigValues& values, const char* ip) {
  CBuiltinRefusal refusal;
  refusal.log_line.Format("-COMPILED- Max Session from IP: %s", ip);
  refusal.log_type = "FIREWALL";
  FillReplyTemplate(refusal.reply, values.rfc_421.GetData(), values.myname.GetData());
  refusal.counters.push_back({String("f3fw_session_max_ip"), 3});
  return refusal;
}

CBuiltinRefusal BlocklistRefusal(const CConfigValues& values, const char* ip, const char* zones) {
  CBuiltinRefusal refusal;
  refusal.log_line.Format("-COMPILED- Drop connection DNSBL IP: %s LIST: %s", ip, zones);
  String reason("IP in the DNSBL ");
  reason.append(zones);
  reason.append(" \r\n");
  FillReplyTemplate(refusal.reply, values.rfc_554.GetData(), reason.GetData());
  // One count per listing zone, up to the first empty field.
  String zone;
  String name;
  for (int i = 0; SubString(zone, zones, i, ' '); ++i) {
    name.Format("f6_dnsbl_[%s]", zone.GetData());
    refusal.counters.push_back({name, 6});
  }
  refusal.counters.push_back({String("f6_tot-dnsbl"), 6});
  refusal.counters.push_back({String("f6_reject-dnsbl"), 6});
  return refusal;
}
