#include "engines/dns/dnsbl_tally.h"

#include <cstring>

namespace {

// The name asked for ip in a zone: a dotted quad in the text reversed octet
// by octet, else the text as given.
String ReversedAddress(const char* ip) {
  String name(ip);
  name.ReplaceRE("(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})", "$4.$3.$2.$1", 3);
  return name;
}

// RFC 5782: listings are A records in 127.0.0.0/8; anything else (a
// resolver redirecting unknown names, say) lists nothing.
bool IsListing(const CDnsRES_RECORD& rec) {
  for (int i = 0; i < rec.ListDnsRR.GetSize(); ++i) {
    const CDnsRES_RECORD::DnsRR& rr = rec.ListDnsRR.GetAt(i);
    if (rr.Type != DNS_A || rr.Class != dns_wire::kClassIN || rr.RData.GetData() == nullptr) continue;
    if (std::strncmp(rr.RData.GetData(), "127.", 4) == 0) return true;
  }
  return false;
}

}  // namespace

CDnsBLTally::CDnsBLTally(const char* ip, const std::vector<CDnsBL::NSBL>& zones, CDnsBL::DnsBL_Result* result)
    : m_zones(zones), m_result(result) {
  const String reversed = ReversedAddress(ip);
  for (const CDnsBL::NSBL& zone : zones) {
    String name = reversed;
    name += ".";
    name += zone.nsbl;
    auto query = std::make_unique<CDnsBuffer>(CDnsBuffer::kMinSize);
    const bool asked = query->PushQuery(name.GetData(), DNS_A);
    m_queries.push_back(std::move(query));
    m_asked.push_back(asked);
    m_outstanding.push_back(asked);
    if (asked) ++m_pending;
  }
}

CDnsBLTally::Verdict CDnsBLTally::Take(CDnsRES_RECORD& rec) {
  size_t j = 0;
  while (j < m_queries.size() && !(m_outstanding[j] && rec.Answers(*m_queries[j]))) ++j;
  if (j == m_queries.size()) return kIgnored;
  m_outstanding[j] = false;
  --m_pending;
  if (rec.Elaborates() != 1) return kUnparsed;
  if (!IsListing(rec)) return kNotListed;
  ++m_result->score;
  m_result->txt += " ";
  m_result->txt += m_zones[j].nsbl;
  m_result->total_score += m_zones[j].score;
  ++m_listings;
  return kListed;
}
