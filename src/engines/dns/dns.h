// CDns: the daemon's shared resolver. One question goes to the name servers
// fastest first, one attempt each, over UDP (TCP for an answer too long for it); the answer is parsed into the
// caller's record and the reply datagram is kept in a cache store
// "db/cache_dns.db" under the key "<name> <type>", the name exactly as the
// caller gave it. Cached replies live until the store's periodic purge; their
// TTLs are not consulted.
//
// A reply counts only when it comes from the asked server's address and port
// and carries the query's random id and question; anything else is dropped
// and the wait for the real reply goes on. A truncated reply is asked again
// over TCP of the same server, within the same attempt's wait; when that
// fails too the attempt has failed, as a silent one. A server that refuses
// the datagram (nothing listens) fails the attempt at once. Only replies
// that parse, and are neither truncated nor a server failure or refusal,
// enter the cache.
//
// Safe for every thread at once: each query has its own socket and buffers,
// the server list has its lock and the cache store its own.
#pragma once

#include <atomic>

#include "base/db_ram.h"
#include "base/logsimple.h"
#include "engines/dns/dns_client.h"
#include "engines/dns/dns_message.h"
#include "engines/dns/dns_nameserver.h"

class CDns : public CDnsNameServer {
public:
  static constexpr int kDefaultTimeout = 200;
  static constexpr unsigned short kDnsPort = 53;
  static constexpr const char* kCacheFile = "db/cache_dns.db";

  // Opens and loads the cache under the application directory.
  CDns();
  ~CDns() override;  // saves the cache
  CDns(const CDns&) = delete;
  CDns& operator=(const CDns&) = delete;

  // Wait of one attempt in milliseconds (-1 without limit, other negatives
  // only poll).
  void SetTimeOut(int ms) { m_timeout.store(ms, std::memory_order_relaxed); }
  int GetTimeOut() const { return m_timeout.load(std::memory_order_relaxed); }

  // Port asked on every server: 53 unless changed (tests run servers on
  // other ports).
  void SetServerPort(unsigned short port) { m_port.store(port, std::memory_order_relaxed); }
  unsigned short GetServerPort() const { return m_port.load(std::memory_order_relaxed); }

  // Asks type for name; 1 when a reply was obtained (cache or server) and
  // parsed into rec->ListDnsRR, 0 otherwise. For PTR a dotted IPv4 address
  // in name is turned into its in-addr.arpa form; the cache key keeps the
  // caller's text. The second form waits timeout_ms per attempt instead of
  // the resolver's own wait, for this query only.
  int QueryDns(const char* name, CDnsRES_RECORD* rec, int type);
  int QueryDns(const char* name, CDnsRES_RECORD* rec, int type, int timeout_ms);

  // The cache store, for the owner's validity settings, purge and saves.
  CDB_RAM* GetCache() { return &m_db_cache; }
  CLogSimple* GetLog() { return &m_log; }

private:
  int FromCache(const String& key, CDnsRES_RECORD* rec);
  // Waits for the reply to query from the client's destination until the
  // attempt's wait ends: its byte count in rec, or 0.
  int AwaitReply(CDnsClient& client, const CDnsBuffer& query, CDnsRES_RECORD* rec, int timeout_ms);
  // Asks query again over TCP after a truncated reply, within timeout_ms:
  // the whole reply's byte count in rec, or 0 (rec then holds no reply).
  int AwaitWholeReply(const SockAddrIn& server, const CDnsBuffer& query, CDnsRES_RECORD* rec, int timeout_ms);
  void Remember(const String& key, CDnsRES_RECORD* rec, int length);

  CLogSimple m_log;
  CDB_RAM m_db_cache;
  std::atomic<int> m_timeout;
  std::atomic<unsigned short> m_port;
};
