/*
 * Each helper makes a fresh result for one QueryDnsBL call and returns 0 or "" when the call
 * fails.
 */
#include "engines/dns/dnsbl_text_query.h"

float DnsBLScore(CDnsBL* bl, const char* ip) {
  if (bl == nullptr || ip == nullptr) return 0;
  CDnsBL::DnsBL_Result result;
  return bl->QueryDnsBL(ip, &result) == 1 ? result.total_score : 0;
}

const char* DnsBLZonesText(CDnsBL* bl, String& res, const char* ip) {
  res.Empty();
  if (bl == nullptr || ip == nullptr) return "";
  CDnsBL::DnsBL_Result result;
  if (bl->QueryDnsBL(ip, &result) == 1) res = result.txt;
  return res.GetData() != nullptr ? res.GetData() : "";
}
