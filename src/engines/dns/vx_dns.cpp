/*
 * Holds one process-wide resolver pointer in an atomic. Each VX_Dns method reads it on every call,
 * so existing objects see a later SetVX_Dns. Each method forwards to the shared text-query
 * functions with the object's own buffer and wait.
 */
#include "engines/dns/vx_dns.h"

#include <atomic>

#include "engines/dns/dns_text_query.h"

namespace {

std::atomic<CDns*> g_resolver{nullptr};

}  // namespace

void SetVX_Dns(CDns* pdns) { g_resolver.store(pdns); }

CDns* GetVX_Dns() { return g_resolver.load(); }

VX_Dns::VX_Dns() {
  CDns* dns = GetVX_Dns();
  // The wait is taken when the object is built; a later change to the resolver's wait does not
  // reach this object.
  m_timeout = dns != nullptr ? dns->GetTimeOut() : CDns::kDefaultTimeout;
}

const char* VX_Dns::Query(const char* name, int type, bool all) {
  return DnsAnswersText(GetVX_Dns(), m_res, name, type, all, m_timeout);
}

const char* VX_Dns::DNS_Resolve(const char* hostname) {
  return DnsResolveText(GetVX_Dns(), m_res, hostname, kMaxAliasHops, m_timeout);
}

const char* VX_Dns::DNS_Reverse(const char* ip) { return Query(ip, DNS_PTR, false); }

// MX and NS return every answer; PTR and TXT return only the first.
const char* VX_Dns::DNS_MX(const char* hostname) { return Query(hostname, ::DNS_MX, true); }

const char* VX_Dns::DNS_NS(const char* hostname) { return Query(hostname, ::DNS_NS, true); }

const char* VX_Dns::DNS_TXT(const char* hostname) { return Query(hostname, ::DNS_TXT, false); }

void VX_Dns::AddNameServerDNS(const char* dnsserver) {
  CDns* dns = GetVX_Dns();
  if (dns != nullptr && dnsserver != nullptr) dns->AddNameServerDNS(dnsserver);
}
