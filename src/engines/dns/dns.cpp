#include "engines/dns/dns.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

#include "engines/dns/dns_tcp.h"

namespace {

// The reverse-lookup name of a text holding a dotted quad: the quad reversed
// plus the in-addr.arpa suffix.
void ReverseName(String& name) {
  name.ReplaceRE("(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})", "$4.$3.$2.$1", 3);
  name += ".in-addr.arpa";
}

int ElapsedSince(std::chrono::steady_clock::time_point start) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// The time recorded for a server that did not answer: worse than any answer
// within the wait.
int SilentTime(int timeout_ms) { return static_cast<int>(std::min<long>(timeout_ms + 1000L, INT_MAX)); }

}  // namespace

CDns::CDns() : m_timeout(kDefaultTimeout), m_port(kDnsPort) {
  if (m_db_cache.Open(kCacheFile)) m_db_cache.Load();
  m_log.Merge(m_db_cache.GetLog(), 0);
}

CDns::~CDns() { m_db_cache.Save(); }

int CDns::QueryDns(const char* name, CDnsRES_RECORD* rec, int type) { return QueryDns(name, rec, type, GetTimeOut()); }

int CDns::FromCache(const String& key, CDnsRES_RECORD* rec) {
  const int index = m_db_cache.Find(key.GetData(), 0);
  if (index < 0) return -1;
  m_db_cache.BiginTranstion();
  // The store may have been renumbered since Find: make sure it is our record.
  const CDB_RAM::RECORD* record = m_db_cache.GetByIndexPtr(index);
  const bool ours = record != nullptr && !record->isdelete && record->key == key;
  if (ours) rec->SetWholeReply(record->value, record->len_value);
  m_db_cache.EndTransation();
  if (!ours) return -1;
  return rec->Elaborates();
}

int CDns::AwaitWholeReply(const SockAddrIn& server, const CDnsBuffer& query, CDnsRES_RECORD* rec, int timeout_ms) {
  std::vector<unsigned char> reply;
  const int got = dns_tcp::Exchange(server, query.GetBuffer(), query.GetLen(), reply, timeout_ms);
  if (got > 0) rec->SetWholeReply(reply.data(), got);
  if (got > 0 && rec->Answers(query) && !rec->IsTruncated()) return got;
  // No whole answer: nothing of a cut one may pass for it.
  rec->Restart();
  return 0;
}

void CDns::Remember(const String& key, CDnsRES_RECORD* rec, int length) {
  const int rcode = rec->GetRcode();
  if (rec->IsTruncated() || rcode == dns_wire::kRcodeServFail || rcode == dns_wire::kRcodeRefused) return;
  m_db_cache.Insert(key.GetData(), rec->GetBuffer(), length, 1);
}

int CDns::AwaitReply(CDnsClient& client, const CDnsBuffer& query, CDnsRES_RECORD* rec, int timeout_ms) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const int left = timeout_ms < 0 ? -1 : timeout_ms - ElapsedSince(start);
    if (timeout_ms >= 0 && left < 0) return 0;
    client.SetTimeOut(left);
    const int got = client.Read(rec->GetBuffer(), rec->GetLen());
    if (got <= 0) return 0;
    rec->SetReplyLength(got);
    if (rec->Answers(query)) return got;
    // A forged or stale datagram: forget it and keep waiting.
    std::memset(rec->GetBuffer(), 0, static_cast<size_t>(got));
  }
}

int CDns::QueryDns(const char* name, CDnsRES_RECORD* rec, int type, int timeout_ms) {
  if (name == nullptr || rec == nullptr) return 0;
  if (timeout_ms < -1) timeout_ms = 0;  // only -1 waits without limit; other negatives poll
  const int attempts = GetServerCount();
  if (attempts == 0) return 0;
  // Longer texts can never become a valid question (nor a cached one).
  if (strnlen(name, dns_wire::kMaxNameText + 2) > dns_wire::kMaxNameText + 1) return 0;

  String key;
  key.Format("%s %d", name, type);
  const int cached = FromCache(key, rec);
  if (cached >= 0) return cached;

  String asked(name);
  if (type == DNS_PTR) ReverseName(asked);
  CDnsBuffer query(CDnsBuffer::kMinSize);
  if (!query.PushQuery(asked.GetData(), type)) return 0;

  CDnsClient client;
  if (!client.IsOpen()) return 0;
  const unsigned short port = GetServerPort();
  String server;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (*GetTopServerDNS(server) == '\0') break;  // every server out of the ranking
    client.SetDestination(server.GetData(), port);
    // Without a peer address the socket would take a reply from anyone.
    if (!client.HasPeer()) {
      RegistraTime(server.GetData(), SilentTime(timeout_ms));
      continue;
    }
    client.SetTimeOut(timeout_ms);
    const auto sent_at = std::chrono::steady_clock::now();
    // A refused send (nothing listens there) ends the attempt at once.
    int got = client.Send(query.GetBuffer(), query.GetLen()) == 1 ? AwaitReply(client, query, rec, timeout_ms) : 0;
    if (got > 0 && rec->IsTruncated()) {
      const int left = timeout_ms < 0 ? -1 : std::max(0, timeout_ms - ElapsedSince(sent_at));
      got = AwaitWholeReply(client.GetDestination(), query, rec, left);
    }
    if (got > 0) {
      RegistraTime(server.GetData(), ElapsedSince(sent_at));
      const int parsed = rec->Elaborates();
      if (parsed == 1) Remember(key, rec, got);
      return parsed;
    }
    RegistraTime(server.GetData(), SilentTime(timeout_ms));
  }
  return 0;
}
