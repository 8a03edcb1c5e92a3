// The queries of one blocklist lookup, one per zone with its own id, and the
// tally of the replies received for them. A reply counts once, only for an
// outstanding query with its id and question, and is credited to that
// query's zone.
#pragma once

#include <memory>
#include <vector>

#include "engines/dns/dns_message.h"
#include "engines/dns/dnsbl.h"

class CDnsBLTally {
public:
  enum Verdict {
    kIgnored,    // answers no outstanding query: stale, duplicate or forged
    kUnparsed,   // answers one, but does not parse
    kNotListed,  // the zone does not list the address
    kListed,     // the zone lists it (an A answer in 127.0.0.0/8)
  };

  // Builds the query of every zone for ip (a dotted quad in it reversed);
  // a zone whose name cannot be asked stays out. result receives the tally.
  CDnsBLTally(const char* ip, const std::vector<CDnsBL::NSBL>& zones, CDnsBL::DnsBL_Result* result);

  int ZoneCount() const { return static_cast<int>(m_queries.size()); }
  // The query of zone i, or null when that zone is not asked.
  const CDnsBuffer* Query(int i) const { return m_asked[i] ? m_queries[i].get() : nullptr; }
  int Pending() const { return m_pending; }
  int Listings() const { return m_listings; }

  // Weighs one received reply (its length set in rec).
  Verdict Take(CDnsRES_RECORD& rec);

private:
  const std::vector<CDnsBL::NSBL>& m_zones;
  CDnsBL::DnsBL_Result* m_result;
  std::vector<std::unique_ptr<CDnsBuffer>> m_queries;
  std::vector<bool> m_asked;
  std::vector<bool> m_outstanding;
  int m_pending = 0;
  int m_listings = 0;
};
