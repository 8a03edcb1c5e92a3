// Feeds arbitrary datagrams to the tally of a blocklist lookup, then checks
// what it promises: a reply counts at most once per asked zone, the hits
// never pass the zones asked, and the zone text holds one name per hit.
// The first input byte chooses whether the datagram carries a query's id,
// so that the fuzzer reaches the question check and the answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engines/dns/dnsbl_tally.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const std::vector<CDnsBL::NSBL> zones = [] {
    std::vector<CDnsBL::NSBL> z(3);
    z[0].nsbl = "a.example";
    z[1].nsbl = "b.example";
    z[2].nsbl = "a.example";
    z[0].score = 1;
    z[1].score = 2.5f;
    return z;
  }();
  CDnsBL::DnsBL_Result result;
  CDnsBLTally tally("192.0.2.1", zones, &result);
  const int zone = data[0] % 4;
  std::vector<uint8_t> datagram(data + 1, data + size);
  for (int round = 0; round < 4; ++round) {
    if (zone < 3 && datagram.size() >= 2) {
      const uint16_t id = tally.Query(zone)->GetId();
      datagram[0] = static_cast<uint8_t>(id >> 8);
      datagram[1] = static_cast<uint8_t>(id);
    }
    CDnsRES_RECORD rec(1024);
    rec.SetReply(datagram.data(), static_cast<int>(datagram.size()));
    tally.Take(rec);
  }
  if (tally.Pending() < 0 || tally.Pending() > 3) std::abort();
  if (result.score > 3 - tally.Pending() || result.score != tally.Listings()) std::abort();
  int names = 0;
  for (int i = 0; i < result.txt.GetLength(); ++i) names += result.txt.GetAt(i) == ' ';
  if (names != result.score) std::abort();
  return 0;
}
