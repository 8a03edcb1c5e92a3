// CSPF: may this IPv4 address send mail for the domain of this sender? One
// object serves every session worker; each check runs in a CSPF_Algo of its
// own over the shared resolver. Verdicts are remembered in the store
// "db/spf.db" (the object is that store) under a digest of the three inputs,
// as a 4-byte code in host byte order; the owner sets their validity,
// purges and saves the store.
//
// Not remembered: the refusal of a sender address that is not a dotted
// IPv4 address, and any verdict reached while a lookup got no usable reply
// or the check ran out of time (a DNS hiccup must not stick).
#pragma once

#include <atomic>

#include "base/db_ram.h"
#include "engines/spf/spf_algo.h"

class CDns;

class CSPF : public CDB_RAM {
public:
  static constexpr const char* kCacheFile = "db/spf.db";
  static constexpr int kDefaultMaxRecursion = 20;
  // Time an uncached check may take, in milliseconds.
  static constexpr int kDefaultTimeBudget = 20000;

  // Opens and loads the store; dns is not owned and may be null.
  explicit CSPF(CDns* dns);
  ~CSPF();
  CSPF(const CSPF&) = delete;
  CSPF& operator=(const CSPF&) = delete;

  // Lookups one check may make.
  void SetMaxRecursion(int n) { m_max_recursion.store(n, std::memory_order_relaxed); }
  int GetMaxRecursion() const { return m_max_recursion.load(std::memory_order_relaxed); }
  // Time one uncached check may take, in milliseconds (-1 without limit).
  void SetTimeBudget(int ms) { m_time_budget.store(ms, std::memory_order_relaxed); }

  // The result code for the sender address ipsender (dotted IPv4), the
  // MAIL FROM address and the HELO name: Neutral for a null ipsender,
  // TempError for one that is not a dotted IPv4 address.
  int GetSPFQuery(const char* ipsender, const char* mailfrom, const char* helo);

  // "Pass", "SoftFail", "Fail", "Neutral", "None", "TempError", "PermError"
  // for 0 to 6; "" for any other code.
  static const char* SPFResultString(int code);

  // The cache key of the three inputs: an MD5 digest in 32 lower-case hex
  // digits of the texts, each preceded by its length.
  static String CacheKey(const char* ipsender, const char* mailfrom, const char* helo);

private:
  bool Cached(const String& key, int& result);

  CDns* m_dns;
  std::atomic<int> m_max_recursion;
  std::atomic<int> m_time_budget;
};
