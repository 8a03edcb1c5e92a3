/*
 * Wraps one process-wide resolver, set with SetVX_Dns and read atomically, in per-object query
 * helpers that return text. Each VX_Dns copies the resolver's timeout when it is built, or the
 * default when no resolver is set yet. Query empties m_res, runs one lookup and joins the record
 * data into m_res, so a returned pointer lasts only until the next query on the same object.
 * DNS_Resolve repeats A lookups through aliases.
 */
#include "engines/vx_dns.h"

#include <atomic>

namespace {

std::atomic<CDns*> g_resolver{nullptr};

bool IsDottedQuad(const char* text) {
  String probe(text);
  return probe.eq("^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$", 0) == 1;
}

}  // namespace

void SetVX_Dns(CDns* pdns) { g_resolver.store(pdns); }

CDns* GetVX_Dns() { return g_resolver.load(); }

VX_Dns::VX_Dns() {
  CDns* dns = GetVX_Dns();
  m_timeout = dns != nullptr ? dns->GetTimeOut() : CDns::kDefaultTimeout;
}

const char* VX_Dns::Query(const char* name, int type, bool all) {
  m_res.Empty();
  CDns* dns = GetVX_Dns();
  if (name == nullptr || dns == nullptr) return "";
  CDnsRES_RECORD rec(CDnsRES_RECORD::kMinSize);
  if (dns->QueryDns(name, &rec, type, m_timeout) != 1) return "";
  // For three MX answers with all set, m_res becomes "a;b;c"; without all, only the first answer
  // is kept.
  const int answers = all ? rec.ListDnsRR.GetSize() : (rec.ListDnsRR.GetSize() > 0 ? 1 : 0);
  for (int i = 0; i < answers; ++i) {
    if (i > 0) m_res += ';';
    m_res += rec.ListDnsRR.GetAt(i).RData;
  }
  return m_res.GetData() ? m_res.GetData() : "";
}

const char* VX_Dns::DNS_Resolve(const char* hostname) {
  String name(hostname);
  // Hop runs from 0 to kMaxAliasHops inclusive, so there are at most kMaxAliasHops + 1 lookups
  // before giving up with "".
  for (int hop = 0; hostname != nullptr && hop <= kMaxAliasHops; ++hop) {
    Query(name.GetData() ? name.GetData() : "", DNS_A, false);
    // An empty answer or a four-number dotted text ends the chain; any other answer is taken as an
    // alias name.
    if (m_res.IsEmpty() || IsDottedQuad(m_res.GetData())) return m_res.GetData() ? m_res.GetData() : "";
    name = m_res;  // an alias: resolve its target
  }
  m_res.Empty();
  return "";
}

const char* VX_Dns::DNS_Reverse(const char* ip) { return Query(ip, DNS_PTR, false); }

const char* VX_Dns::DNS_MX(const char* hostname) { return Query(hostname, ::DNS_MX, true); }

const char* VX_Dns::DNS_NS(const char* hostname) { return Query(hostname, ::DNS_NS, true); }

const char* VX_Dns::DNS_TXT(const char* hostname) { return Query(hostname, ::DNS_TXT, false); }

void VX_Dns::AddNameServerDNS(const char* dnsserver) {
  CDns* dns = GetVX_Dns();
  if (dns != nullptr && dnsserver != nullptr) dns->AddNameServerDNS(dnsserver);
}
