/*
 * Answers SPF queries from a store of earlier verdicts before running a fresh check. GetSPFQuery
 * derives a key from the three inputs and reads it back under a transaction in Cached. On a miss
 * it runs a CSPF_Algo and stores only a settled verdict, as a raw int.
 */
#include "engines/spf/spf.h"

#include <cstring>
#include <string>

#include "base/checksum_md5.h"

namespace {

// The length goes before the text so that "ab","c" and "a","bc" give different keys ("2:ab1:c"
// against "1:a2:bc"); null counts as empty.
void AppendSized(std::string& out, const char* text) {
  const char* t = text != nullptr ? text : "";
  out += std::to_string(std::strlen(t));
  out += ':';
  out += t;
}

}  // namespace

CSPF::CSPF(CDns* dns) : m_dns(dns), m_max_recursion(kDefaultMaxRecursion), m_time_budget(kDefaultTimeBudget) {
  if (Open(kCacheFile)) Load();
}

// Saving belongs to the owner's save policy.
CSPF::~CSPF() = default;

String CSPF::CacheKey(const char* ipsender, const char* mailfrom, const char* helo) {
  std::string joined;
  AppendSized(joined, ipsender);
  AppendSized(joined, mailfrom);
  AppendSized(joined, helo);
  // Room for the 32 hex digits of the digest and the terminating null.
  char digest[33] = "";
  MD5Thread(joined.c_str(), digest);
  return String(digest);
}

bool CSPF::Cached(const String& key, int& result) {
  const int index = Find(key.GetData(), 0);
  if (index < 0) return false;
  BiginTranstion();
  // The store may have been renumbered since Find: make sure it is our record.
  const RECORD* record = GetByIndexPtr(index);
  const bool ours = record != nullptr && !record->isdelete && record->key == key &&
                    record->len_value == static_cast<int>(sizeof result);
  if (ours) std::memcpy(&result, record->value, sizeof result);
  EndTransation();
  return ours;
}

int CSPF::GetSPFQuery(const char* ipsender, const char* mailfrom, const char* helo) {
  if (ipsender == nullptr) return CSPF_Algo::kNeutral;
  const String key = CacheKey(ipsender, mailfrom, helo);
  int result = CSPF_Algo::kNeutral;
  if (Cached(key, result)) return result;

  CSPF_Algo algo(m_dns, GetMaxRecursion(), m_time_budget.load(std::memory_order_relaxed), GetLog());
  if (!algo.SetSender(ipsender, mailfrom, helo)) return CSPF_Algo::kTempError;
  result = algo.Check();
  // An unsettled verdict is returned but not stored, so a later call for the same inputs asks
  // again.
  if (algo.Settled()) Insert(key.GetData(), &result, static_cast<int>(sizeof result), 1);
  return result;
}

const char* CSPF::SPFResultString(int code) {
  static const char* const kNames[] = {"Pass", "SoftFail", "Fail", "Neutral", "None", "TempError", "PermError"};
  // Codes run in the order of the CSPF_Algo enum, so a code is its own index here.
  if (code < 0 || code >= static_cast<int>(sizeof kNames / sizeof kNames[0])) return "";
  return kNames[code];
}
