/*
 * Looks up an IPv4 address in the configured DNS blocklist zones and caches the answer per
 * address. QueryDnsBL tries the cache first. Otherwise Collect asks the top name server, and then
 * each other server in turn, through Ask, which sends one query per zone built by CDnsBLTally and
 * reads replies until a deadline shared by all servers. The zone list is an immutable vector
 * behind a shared_ptr that is replaced under m_zones_lock, so each lookup keeps one snapshot for
 * its whole run. Only complete outcomes are written back, in the layout FromCache reads.
 */
#include "engines/dns/dnsbl.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/utility.h"
#include "engines/dns/dns_client.h"
#include "engines/dns/dns_message.h"
#include "engines/dns/dnsbl_tally.h"

namespace {

using Clock = std::chrono::steady_clock;

// Remember writes this header and FromCache reads it; a cached value shorter than the header is
// deleted as unusable.
constexpr int kValueHeader = 8;  // hits (int32) and weight (float), host order

// Measured on the steady clock, so changes to the wall clock do not skew it; truncated to whole
// milliseconds.
int MillisecondsSince(Clock::time_point start) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// SubString is asked for field 0, 1, 2… until it fails. FromCache uses the count to check that a
// cached hit count fits its zone text.
int CountFields(const char* text) {
  int fields = 0;
  String field;
  while (SubString(field, text, fields, ' ')) ++fields;
  return fields;
}

// Used by Ask before each server and by FromCache after dropping a record, so no earlier values
// leak into the answer.
void ResetResult(CDnsBL::DnsBL_Result* result) {
  result->txt.Empty();
  result->score = 0;
  result->total_score = 0;
}

}  // namespace

CDnsBL::CDnsBL()
    : m_zones(std::make_shared<const ZoneList>()),
      m_timeoutBL(kDefaultTimeoutBL),
      m_timeout_singol(kDefaultTimeoutSingol),
      m_MaxHitsBL(3),
      m_MaxReplies(5),
      m_port(kDnsPort) {
  // Load runs only when Open succeeds.
  if (m_db_cache.Open(kCacheFile)) m_db_cache.Load();
  m_log.Merge(m_db_cache.GetLog(), 0);
}

CDnsBL::~CDnsBL() { m_db_cache.Save(); }

// The pointer is copied under the lock, so the caller keeps a valid list even if a later swap
// replaces it.
std::shared_ptr<const CDnsBL::ZoneList> CDnsBL::Zones() const {
  std::lock_guard<std::mutex> hold(m_zones_lock);
  return m_zones;
}

void CDnsBL::SwapZones(std::shared_ptr<const ZoneList> zones) {
  std::lock_guard<std::mutex> hold(m_zones_lock);
  m_zones = std::move(zones);
}

// Field 0 before '|' is the zone and field 1 is the weight. For example, "bl.example|2.5" adds
// zone "bl.example" with weight 2.5.
void CDnsBL::AddNameServerDNSBL(const char* text) {
  if (text == nullptr) return;
  NSBL zone;
  if (!SubString(zone.nsbl, text, 0, '|')) return;
  String weight;
  if (SubString(weight, text, 1, '|')) zone.score = static_cast<float>(std::atof(weight.GetData()));
  // Lookups under way keep the list they started with.
  std::lock_guard<std::mutex> hold(m_zones_lock);
  // The list is copied rather than changed in place, because readers may still hold the old
  // vector.
  auto grown = std::make_shared<ZoneList>(*m_zones);
  grown->push_back(zone);
  m_zones = std::move(grown);
}

void CDnsBL::ResetServerDNSBL() { SwapZones(std::make_shared<const ZoneList>()); }

// Returning -1 tells an unknown zone apart from a configured weight of 0.
float CDnsBL::GetScoreFromNSBL(const char* zone) const {
  if (zone == nullptr) return -1;
  const auto zones = Zones();
  for (const NSBL& z : *zones)
    if (z.nsbl == zone) return z.score;
  return -1;
}

// Example: a record with 2 hits and text "a b". If zone "b" is no longer configured, the loop
// stops at i = 1, the record is deleted, and 0 sends the caller to a fresh lookup.
int CDnsBL::FromCache(const char* ip, const ZoneList& zones, DnsBL_Result* result) {
  bool found = false;
  bool usable = false;
  // All fields are read from the record before the transaction ends.
  m_db_cache.BiginTranstion();
  const int index = m_db_cache.Find(ip, 0);
  const CDB_RAM::RECORD* record = index < 0 ? nullptr : m_db_cache.GetByIndexPtr(index);
  // The key is compared as well as the index, and deleted records are skipped.
  if (record != nullptr && !record->isdelete && record->key == ip) {
    found = true;
    if (record->len_value >= kValueHeader) {
      int32_t hits = 0;
      float weight = 0;
      std::memcpy(&hits, record->value, sizeof hits);
      std::memcpy(&weight, record->value + sizeof hits, sizeof weight);
      result->score = hits;
      result->total_score = weight;
      result->txt.SetBuffer(record->value + kValueHeader, record->len_value - kValueHeader);
      usable = true;
    }
  }
  m_db_cache.EndTransation();
  if (!found) return 0;
  // A hit count that is negative, or larger than the number of zone names stored, makes the record
  // unusable.
  if (usable && result->score >= 0 && result->score <= CountFields(result->txt.GetData())) {
    // A cached negative answer is usable without checking any zones.
    if (result->score == 0) return 1;
    // The weights may have changed since: take today's.
    float total = 0;
    String zone;
    int i = 0;
    for (; i < result->score; ++i) {
      SubString(zone, result->txt.GetData(), i, ' ');
      const auto it = std::find_if(zones.begin(), zones.end(), [&](const NSBL& z) { return z.nsbl == zone; });
      if (it == zones.end()) break;  // no longer configured
      total += it->score;
    }
    if (i == result->score) {
      result->total_score = total;
      return 1;
    }
  }
  // Every record that was found but is unusable ends here.
  m_db_cache.Delete(ip);
  ResetResult(result);
  return 0;
}

// Example: 2 hits, weight 3.5 and text "a b" give an 11-byte value: 8 header bytes, then the text
// with no terminator.
void CDnsBL::Remember(const char* ip, const DnsBL_Result& result) {
  const int text_len = result.txt.GetLength();
  std::vector<char> value(static_cast<size_t>(kValueHeader + text_len));
  const int32_t hits = result.score;
  std::memcpy(value.data(), &hits, sizeof hits);
  std::memcpy(value.data() + sizeof hits, &result.total_score, sizeof result.total_score);
  if (text_len > 0) std::memcpy(value.data() + kValueHeader, result.txt.GetData(), static_cast<size_t>(text_len));
  m_db_cache.Insert(ip, value.data(), static_cast<int>(value.size()), 1);
}

// A value below 1 is replaced and stored, so every later lookup uses 250 ms.
int CDnsBL::TotalWait() {
  int timeout_bl = m_timeoutBL.load(std::memory_order_relaxed);
  if (timeout_bl < 1) {
    timeout_bl = kTimeoutBLWhenUnset;
    m_timeoutBL.store(timeout_bl, std::memory_order_relaxed);
  }
  return timeout_bl;
}

CDnsBL::Outcome CDnsBL::Collect(const char* ip, const String& top, const ZoneList& zones, DnsBL_Result* result) {
  CDnsClient client;
  if (!client.IsOpen()) return Outcome::kNotSought;
  // One wait for the whole look-up, whichever servers it takes.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(TotalWait());
  // A server that refuses gives way to the others, in their list order.
  Outcome outcome = Ask(client, ip, top, zones, deadline, result);
  // The loop ends at the first server whose part gives kPartial or kComplete. Later servers only
  // get what is left of the shared deadline.
  const int servers = GetServerCount();
  String server;
  for (int i = 0; i < servers && (outcome == Outcome::kNotSought || outcome == Outcome::kRefused); ++i) {
    if (*GetNameSeverDNS(server, i) == '\0' || server == top) continue;
    const Outcome next = Ask(client, ip, server, zones, deadline, result);
    if (next != Outcome::kNotSought) outcome = next;
  }
  // A refused look-up answers no hit, or the hits heard before the refusal.
  return outcome == Outcome::kRefused ? Outcome::kPartial : outcome;
}

// kRefused means a send or read failed, and kNotSought means the server had no usable address.
// kPartial means no zone query could be built. Otherwise the result is kComplete, even when the
// deadline left queries unanswered.
CDnsBL::Outcome CDnsBL::Ask(CDnsClient& client, const char* ip, const String& server, const ZoneList& zones,
                            Clock::time_point deadline, DnsBL_Result* result) {
  client.SetDestination(server.GetData(), m_port.load(std::memory_order_relaxed));
  // Without a peer address the socket would take a reply from anyone.
  if (!client.HasPeer()) return Outcome::kNotSought;
  // Each read waits at least 1 ms.
  const int singol = std::max(1, m_timeout_singol.load(std::memory_order_relaxed));
  client.SetTimeOut(singol);

  // Whatever a server that refused left is not this server's answer.
  ResetResult(result);
  CDnsBLTally tally(ip, zones, result);
  const auto start = Clock::now();
  // The socket is connected to the server: a send or a read that fails
  // reports that nothing listens there (or that it cannot be reached).
  for (int i = 0; i < tally.ZoneCount(); ++i) {
    const CDnsBuffer* query = tally.Query(i);
    if (query != nullptr && client.Send(query->GetBuffer(), query->GetLen()) != 1) return Outcome::kRefused;
  }
  // No zone query could be built, so the answer is not cached.
  if (tally.Pending() == 0) return Outcome::kPartial;

  const int max_hits = m_MaxHitsBL.load(std::memory_order_relaxed);
  const int max_replies = m_MaxReplies.load(std::memory_order_relaxed);
  // Example: with 8 zones and max_replies 5, reading stops after 5 counted replies.
  int expected = std::max(1, std::min(static_cast<int>(zones.size()), max_replies));
  int answered_at = -1;
  CDnsRES_RECORD rec(1024);
  while (expected > 0 && tally.Pending() > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    // Each read waits for the smaller of the single-read wait and the time left before the
    // deadline.
    client.SetTimeOut(static_cast<int>(std::min<long long>(singol, left)));
    rec.Restart();
    const int got = client.Read(rec.GetBuffer(), rec.GetLen());
    if (got < 0) {
      m_log.LogS(4, "Socket Read Failed. Error Timeout", __FILE__, __func__, "DEBUG", 0);
      return Outcome::kRefused;
    }
    // No datagram arrived within this wait; the loop checks the deadline again.
    if (got == 0) continue;
    rec.SetReplyLength(got);
    const CDnsBLTally::Verdict verdict = tally.Take(rec);
    // These do not count toward expected. An unparsed reply still clears its query from the
    // pending count.
    if (verdict == CDnsBLTally::kIgnored || verdict == CDnsBLTally::kUnparsed) continue;
    --expected;
    if (verdict != CDnsBLTally::kListed) continue;
    answered_at = MillisecondsSince(start);
    // Stops early once the hits reach max_hits or the listings reach max_replies.
    if (result->score >= max_hits || tally.Listings() >= max_replies) break;
  }
  // The recorded time is when the last listing reply arrived, and it is recorded only if some zone
  // listed the address.
  if (tally.Listings() > 0 && answered_at >= 0) RegistraTime(server.GetData(), answered_at);
  return Outcome::kComplete;
}

int CDnsBL::QueryDnsBL(const char* ip, DnsBL_Result* result) {
  if (result == nullptr || ip == nullptr) return 0;
  const auto zones = Zones();
  // A cached answer is returned before the name servers are checked.
  if (FromCache(ip, *zones, result) == 1) return 1;

  if (GetServerCount() == 0) return 0;
  String server;
  if (*GetTopServerDNS(server) == '\0') return 0;
  // Nothing to ask: no answer is awaited and nothing is cached.
  if (zones->empty()) return 1;

  const Outcome outcome = Collect(ip, server, *zones, result);
  if (outcome == Outcome::kNotSought) return 0;
  if (!result->txt.IsEmpty()) {
    // Removes the leading blank that the tally puts before each zone name.
    result->txt.Trim();
    String line;
    line.Format("DNSBL result: score %d - %s -> %s", result->score, ip, result->txt.GetData());
    m_log.LogS(4, line.GetData(), __FILE__, __func__, "SYS", 0);
  }
  // A kPartial answer still returns 1, but it is not cached, so the next lookup asks the servers
  // again.
  if (outcome == Outcome::kComplete) Remember(ip, *result);
  return 1;
}
