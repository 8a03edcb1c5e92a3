// CRules: named regular-expression rules kept in a record store, each with a
// score, a target text of the message and PCRE compile options. Scoring sums
// the scores of the rules that match a parsed message.
//
// Record value layout (little-endian): float score, int32 dove (1 subject,
// 2 text body, 3 raw message), int32 tenum (compile options), then the
// expression's bytes.
//
// Scoring runs on an immutable copy of the decoded rules, rebuilt when the
// store changed, so workers do not queue on the store's lock while matching.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/db_ram.h"
#include "base/str.h"
#include "base/win_compatible.h"

class CParseMail;
class VX_Array;

// The rules that matched one message, in store order. Belongs to one thread.
class CRulesResult {
public:
  struct RULE {
    String name;
    float score = 0;
    String ru;
  };

  CRulesResult() = default;
  ~CRulesResult() { Clear(); }
  CRulesResult(const CRulesResult&) = delete;
  CRulesResult& operator=(const CRulesResult&) = delete;

  int GetRulesCount() const { return m_result.GetSize(); }
  // The text is valid until the next of these calls; "" for a bad index.
  const char* GetRulesName(int index);
  const char* GetRulesRE(int index);
  float GetRulesScore(int index);
  int AddRule(RULE& rule);
  void Clear() { m_result.RemoveAll(); }
  int validindex(int index) const { return index >= 0 && index < m_result.GetSize(); }

private:
  String stemp;
  CArray<RULE, const RULE&> m_result;
};

template <>
struct is_carray_relocatable<CRulesResult::RULE> : is_carray_relocatable<String> {};

class CRules : public CDB_RAM {
public:
  struct RULE {
    String name;
    float score = 0;
    int dove = 0;
    int tenum = 1;
    String ru;
  };

  // Bytes before the expression in a stored value.
  static constexpr int kFixedPart = 12;

  // 1 when added, 0 when a rule of that name exists (left unchanged).
  int AddRule(RULE& rule);
  // 0 for a null or empty name or expression.
  int AddRule(const char* name, const char* tru, int dove, float score, int tenum);
  // Sum of the scores of the matching rules; 0 without a message. result,
  // when given, is emptied and then lists the matched rules.
  float IsScoreRules(CParseMail* email, CRulesResult* result);
  // "MACTH" or "NO MACTH"; "" without a message. On a match the captures go
  // to arr as "$1", "$2", ...
  const char* RuleTest(CParseMail* email, const char* tru, int dove, int tenum, VX_Array* arr);
  // Marks the rule deleted; true in every case, as callers expect.
  bool DeleteRule(const char* namekey);
  // Adds every live rule to ar: name -> "score\x02dove\x02tenum\x02expression".
  void RuletoArray(VX_Array* ar);

  // The text a rule with this target is matched against, put into `into`
  // (whose storage is reused).
  static void TargetText(const CParseMail& email, int dove, String& into);

private:
  struct Decoded {
    String name;
    float score;
    int dove;
    int tenum;
    String ru;
  };
  struct Snapshot {
    uint64_t changes;
    std::vector<Decoded> rules;
  };

  std::shared_ptr<const Snapshot> CurrentRules();
  // Decodes one record; false for a deleted or short one.
  static bool Decode(const RECORD* record, Decoded& out);

  std::mutex m_snapshot_lock;
  std::shared_ptr<const Snapshot> m_snapshot;
};
