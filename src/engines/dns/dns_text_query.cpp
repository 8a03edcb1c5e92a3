/*
 * Turns resolver answers into text. DnsAnswersText joins the RData of one or all answers;
 * DnsResolveText repeats A queries while the first answer is an alias name instead of an address.
 */
#include "engines/dns/dns_text_query.h"

namespace {

bool IsDottedQuad(const char* text) {
  String probe(text);
  return probe.eq("^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$", 0) == 1;
}

const char* Text(const String& res) { return res.GetData() != nullptr ? res.GetData() : ""; }

}  // namespace

const char* DnsAnswersText(CDns* dns, String& res, const char* name, int type, bool all, int timeout_ms) {
  res.Empty();
  if (name == nullptr || dns == nullptr) return "";
  CDnsRES_RECORD rec(CDnsRES_RECORD::kMinSize);
  // Only a QueryDns result of 1 counts as answered; otherwise res stays empty.
  if (dns->QueryDns(name, &rec, type, timeout_ms) != 1) return "";
  const int answers = all ? rec.ListDnsRR.GetSize() : (rec.ListDnsRR.GetSize() > 0 ? 1 : 0);
  for (int i = 0; i < answers; ++i) {
    if (i > 0) res += ';';
    res += rec.ListDnsRR.GetAt(i).RData;
  }
  return Text(res);
}

const char* DnsResolveText(CDns* dns, String& res, const char* hostname, int max_hops, int timeout_ms) {
  res.Empty();
  if (hostname == nullptr) return "";
  String name(hostname);
  // Up to max_hops + 1 queries: max_hops 2 allows three, and a negative value allows none.
  for (int hop = 0; hop <= max_hops; ++hop) {
    DnsAnswersText(dns, res, Text(name), DNS_A, false, timeout_ms);
    if (res.IsEmpty() || IsDottedQuad(Text(res))) return Text(res);
    // Text that is not a dotted quad is taken as the next name to query.
    name = res;  // an alias: resolve its target
  }
  res.Empty();
  return "";
}
