// CDnsBL: asks DNS blocklist zones whether an IPv4 address is listed. Every
// configured zone is asked at once over one UDP socket to one name server;
// the replies are collected until enough have come or the total wait has
// passed. The answer (hits, summed weights, listing zones) is cached per
// address in "db/cache_dnsbl.db".
//
// A server that refuses the queries (nothing listens on its port) ends its
// part at once, and the other configured servers are asked in turn, within
// the same total wait; a look-up that every server refused answers no hit
// and is not cached.
//
// A reply counts once, only when it comes from the server's address and
// port and answers an outstanding query (its id and question); it is
// credited to that query's zone. A listing is an A answer in 127.0.0.0/8
// (RFC 5782): any other address lists nothing.
//
// Safe for every thread at once: lookups read an immutable snapshot of the
// zone list that each change swaps, each lookup has its own socket and
// buffers, and the cache store has its own lock.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "base/db_ram.h"
#include "base/logsimple.h"
#include "base/str.h"
#include "engines/dns/dns_nameserver.h"

class CDnsClient;

class CDnsBL : public CDnsNameServer {
public:
  // One configured zone.
  struct NSBL {
    String nsbl;  // zone name as configured
    float score = 0;
  };

  // The answer for one address.
  struct DnsBL_Result {
    String txt;     // listing zones separated by one blank; "" when none
    int score = 0;  // hits
    float total_score = 0;
  };

  static constexpr const char* kCacheFile = "db/cache_dnsbl.db";
  static constexpr unsigned short kDnsPort = 53;
  static constexpr int kDefaultTimeoutBL = 500;
  static constexpr int kTimeoutBLWhenUnset = 250;
  static constexpr int kDefaultTimeoutSingol = 500;

  CDnsBL();            // opens and loads the cache
  ~CDnsBL() override;  // saves the cache
  CDnsBL(const CDnsBL&) = delete;
  CDnsBL& operator=(const CDnsBL&) = delete;

  // Total wait of a lookup in ms; below 1 the first lookup sets it to 250.
  void SetTimeOutBL(int ms) { m_timeoutBL.store(ms, std::memory_order_relaxed); }
  int GetTimeOutBL() const { return m_timeoutBL.load(std::memory_order_relaxed); }
  // Longest single wait of a read in ms (values below 1 count as 1).
  void SetTimeOutSingol(int ms) { m_timeout_singol.store(ms, std::memory_order_relaxed); }
  void SetMaxHitsBL(int n) { m_MaxHitsBL.store(n, std::memory_order_relaxed); }
  void SetMaxRepliesBL(int n) { m_MaxReplies.store(n, std::memory_order_relaxed); }
  // Port asked on the server: 53 unless changed (tests run servers elsewhere).
  void SetServerPort(unsigned short port) { m_port.store(port, std::memory_order_relaxed); }

  // "zone|weight": the weight is read with atof, 0 when absent. Appended
  // without a duplicate check; null or an empty zone is ignored.
  void AddNameServerDNSBL(const char* text);
  void ResetServerDNSBL();
  int GetZoneCount() const { return static_cast<int>(Zones()->size()); }

  // Weight of the first zone named exactly zone; -1 when none is.
  float GetScoreFromNSBL(const char* zone) const;

  // 1 when result holds an answer (a negative one too), 0 when none could
  // be sought (no result object, no name server). result must be fresh.
  int QueryDnsBL(const char* ip, DnsBL_Result* result);

  CDB_RAM* GetCache() { return &m_db_cache; }
  CLogSimple* GetLog() { return &m_log; }

private:
  using ZoneList = std::vector<NSBL>;
  using Clock = std::chrono::steady_clock;
  // kPartial: an answer not to cache (the server refused, or nothing was
  // asked). kRefused: one server refused, another may be asked.
  enum class Outcome { kNotSought, kRefused, kPartial, kComplete };

  std::shared_ptr<const ZoneList> Zones() const;
  void SwapZones(std::shared_ptr<const ZoneList> zones);
  // 1 for a usable cached answer, 0 for none (an unusable record is deleted).
  int FromCache(const char* ip, const ZoneList& zones, DnsBL_Result* result);
  void Remember(const char* ip, const DnsBL_Result& result);
  // The total wait of a look-up in ms (250 from then on when unset).
  int TotalWait();
  // Asks every zone, of the top server first, and collects the replies into
  // result.
  Outcome Collect(const char* ip, const String& top, const ZoneList& zones, DnsBL_Result* result);
  // One server's part: asks every zone and collects its replies until the
  // deadline, into result (emptied first).
  Outcome Ask(CDnsClient& client, const char* ip, const String& server, const ZoneList& zones,
              Clock::time_point deadline, DnsBL_Result* result);

  CLogSimple m_log;
  CDB_RAM m_db_cache;
  mutable std::mutex m_zones_lock;  // guards the pointer only
  std::shared_ptr<const ZoneList> m_zones;
  std::atomic<int> m_timeoutBL;
  std::atomic<int> m_timeout_singol;
  std::atomic<int> m_MaxHitsBL;
  std::atomic<int> m_MaxReplies;
  std::atomic<unsigned short> m_port;
};
