#include "engines/scoring/rules.h"

#include <cstring>

#include "base/vx_array.h"
#include "engines/mail/parsemail.h"
#include "script/running_script.h"

namespace {

// Target texts up to this size stay allocated in their thread between
// messages.
constexpr int kKeptTargetBytes = 1 << 20;

bool IsTextType(const String& type) { return type == "text/plain" || type == "text/html"; }

// Holds a store's transaction lock for one scope.
class StoreLock {
public:
  explicit StoreLock(CDB_RAM& store) : m_store(store) { m_store.BiginTranstion(); }
  ~StoreLock() { m_store.EndTransation(); }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

private:
  CDB_RAM& m_store;
};

// Tests one expression on a target text: an empty text or an expression
// that does not compile (or exceeds the match limits) never matches.
bool Matches(String& text, const char* expression, int tenum) {
  return !text.IsEmpty() && text.eq(expression, tenum) == 1;
}

}  // namespace

// ------------------------------------------------------------ CRulesResult

const char* CRulesResult::GetRulesName(int index) {
  stemp.Empty();
  if (validindex(index)) stemp = m_result.GetAt(index).name;
  return stemp.GetData() ? stemp.GetData() : "";
}

const char* CRulesResult::GetRulesRE(int index) {
  stemp.Empty();
  if (validindex(index)) stemp = m_result.GetAt(index).ru;
  return stemp.GetData() ? stemp.GetData() : "";
}

float CRulesResult::GetRulesScore(int index) { return validindex(index) ? m_result.GetAt(index).score : 0.0f; }

int CRulesResult::AddRule(RULE& rule) {
  m_result.Add(rule);
  return 1;
}

// ------------------------------------------------------------------ CRules

void CRules::TargetText(const CParseMail& email, int dove, String& text) {
  text.Empty();
  switch (dove) {
    case 1: text = email.m_subject; break;
    case 2:
      if (IsTextType(email.m_type)) {
        text = email.m_body;
      } else {
        for (int i = 0; i < email.m_allegati.GetSize(); ++i) {
          const CParseMail::ALLEGATO& part = email.m_allegati.GetAt(i);
          if (IsTextType(part.type)) text.append(part.msg.GetData(), part.msg.GetLength());
        }
      }
      break;
    case 3: text = email.m_email; break;
    default: break;
  }
}

int CRules::AddRule(RULE& rule) {
  const int length = rule.ru.GetLength();
  if (length > kMaxField - kFixedPart) return 0;
  std::vector<char> value(static_cast<size_t>(kFixedPart + length));
  const int32_t dove = rule.dove, tenum = rule.tenum;
  std::memcpy(value.data(), &rule.score, 4);
  std::memcpy(value.data() + 4, &dove, 4);
  std::memcpy(value.data() + 8, &tenum, 4);
  if (length > 0) std::memcpy(value.data() + kFixedPart, rule.ru.GetData(), static_cast<size_t>(length));
  // Insert without force refuses an existing name under the store's lock,
  // so two adders of one name cannot both succeed.
  return Insert(rule.name.GetData(), value.data(), static_cast<int>(value.size()), 0) == 1 ? 1 : 0;
}

int CRules::AddRule(const char* name, const char* tru, int dove, float score, int tenum) {
  if (name == nullptr || *name == '\0' || tru == nullptr || *tru == '\0') return 0;
  RULE rule;
  rule.name = name;
  rule.ru = tru;
  rule.dove = dove;
  rule.score = score;
  rule.tenum = tenum;
  return AddRule(rule);
}

bool CRules::Decode(const RECORD* record, Decoded& out) {
  if (record == nullptr || record->isdelete || record->value == nullptr || record->len_value < kFixedPart) {
    return false;
  }
  int32_t dove = 0, tenum = 0;
  std::memcpy(&out.score, record->value, 4);
  std::memcpy(&dove, record->value + 4, 4);
  std::memcpy(&tenum, record->value + 8, 4);
  out.dove = dove;
  out.tenum = tenum;
  out.name = record->key.GetData();
  // The expression is a text: it ends at its first NUL byte.
  out.ru.Empty();
  const char* expression = record->value + kFixedPart;
  out.ru.append(expression, static_cast<int>(strnlen(expression, static_cast<size_t>(record->len_value - kFixedPart))));
  return true;
}

std::shared_ptr<const CRules::Snapshot> CRules::CurrentRules() {
  std::lock_guard<std::mutex> hold(m_snapshot_lock);
  if (m_snapshot && m_snapshot->changes == GetChangeCount()) return m_snapshot;
  auto fresh = std::make_shared<Snapshot>();
  {
    StoreLock store(*this);
    fresh->changes = GetChangeCount();
    const int count = GetRecordCount();
    fresh->rules.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      Decoded rule;
      if (Decode(GetByIndexPtr(i), rule)) fresh->rules.push_back(std::move(rule));
    }
  }
  m_snapshot = fresh;
  return m_snapshot;
}

float CRules::IsScoreRules(CParseMail* email, CRulesResult* result) {
  if (email == nullptr) return 0;
  if (result != nullptr) result->Clear();
  const std::shared_ptr<const Snapshot> rules = CurrentRules();
  // Each target text is built once per message; matching leaves it unchanged.
  // The copies live on in this thread for the next message: made and freed
  // for every message, copies of this size make the allocator give memory
  // back to the system and fault it in again each time, which cost more
  // than all the matching with few rules. Large ones are freed after use.
  thread_local String targets[3];
  bool built[3] = {false, false, false};
  float sum = 0;
  for (const Decoded& rule : rules->rules) {
    // A script asked to stop waits for no score: each rule may run up to
    // the match limit, and thousands of them would hold the stop for long.
    if (ScriptStopRequested()) break;
    if (rule.dove < 1 || rule.dove > 3) continue;
    const int slot = rule.dove - 1;
    if (!built[slot]) {
      TargetText(*email, rule.dove, targets[slot]);
      built[slot] = true;
    }
    if (!Matches(targets[slot], rule.ru.GetData(), rule.tenum)) continue;
    sum += rule.score;
    if (result != nullptr) {
      CRulesResult::RULE hit;
      hit.name = rule.name;
      hit.score = rule.score;
      hit.ru = rule.ru;
      result->AddRule(hit);
    }
  }
  for (String& target : targets) {
    if (target.size() > kKeptTargetBytes) target.FreeExtra();
  }
  return sum;
}

const char* CRules::RuleTest(CParseMail* email, const char* tru, int dove, int tenum, VX_Array* arr) {
  if (email == nullptr) return "";
  String text;
  TargetText(*email, dove, text);
  if (tru == nullptr || !Matches(text, tru, tenum)) return "NO MACTH";
  if (arr != nullptr) {
    for (int i = 0; i < text.m_result.GetSize(); ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "$%d", i + 1);
      arr->AddValueS(key, text.m_result.GetAt(i).GetData() ? text.m_result.GetAt(i).GetData() : "");
    }
  }
  return "MACTH";
}

bool CRules::DeleteRule(const char* namekey) {
  if (namekey != nullptr) Delete(namekey);
  return true;
}

void CRules::RuletoArray(VX_Array* ar) {
  if (ar == nullptr) return;
  StoreLock store(*this);
  const int count = GetRecordCount();
  for (int i = 0; i < count; ++i) {
    Decoded rule;
    if (!Decode(GetByIndexPtr(i), rule)) continue;
    String line;
    line.Format("%.3f\x02%d\x02%d\x02", static_cast<double>(rule.score), rule.dove, rule.tenum);
    line.append(rule.ru.GetData(), rule.ru.GetLength());
    ar->AddValueS(rule.name.GetData(), line.GetData());
  }
}
