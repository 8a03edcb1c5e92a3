/*
 * Keeps the Bayes word store and four quarantine stores. CBayes is itself the word store: each
 * token maps to a signed 16-bit count. PopolateDB moves that count by one per learned message;
 * IsSpam clamps it, sums spam and ham weights, and compares their shares. Quarantine puts a record
 * keyed by the message's digest, holding sender, recipient and subject, into the kind's store, and
 * writes the raw text through CQuarantineCopy. SanitizeStore deletes the key.eml files of expired
 * records before the store purges those records. Each walk over records runs under a StoreHold on
 * the store it reads.
 */
#include "engines/scoring/bayes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/checksum_md5.h"
#include "base/operatornotice.h"
#include "base/savefile.h"
#include "base/utility.h"
#include "base/vx_array.h"
#include "engines/mail/parsemail.h"
#include "engines/scoring/bayes_words.h"
#include "engines/scoring/quarantine_copy.h"
#include "engines/stats/statistics_brevant.h"
#include "engines/stores/store_hold.h"

namespace {

// Scoring clamps each stored count to -2..2, so a token learned many times weighs no more than
// twice.
constexpr int kCountLimit = 2;  // a token weighs at most this much
constexpr char kFieldSep = '\x02';

// A word store value is the count as 2 bytes, little-endian.
bool ReadCount(const CDB_RAM::RECORD* record, int* count) {
  if (record == nullptr || record->value == nullptr || record->len_value != 2) return false;
  // Read as two's-complement 16 bits: bytes 0xFE 0xFF give 0xFFFE, which is -2. CountBytes writes
  // the same layout back.
  const auto* bytes = reinterpret_cast<const unsigned char*>(record->value);
  *count = static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
  return true;
}

void CountBytes(int count, char bytes[2]) {
  const auto value = static_cast<uint16_t>(static_cast<int16_t>(count));
  bytes[0] = static_cast<char>(value & 0xFF);
  bytes[1] = static_cast<char>(value >> 8);
}

// Learning saturates at the int16 ends, so 32767 plus one stays 32767 instead of wrapping to a
// negative count.
int Saturate(long long value) { return static_cast<int>(std::clamp<long long>(value, INT16_MIN, INT16_MAX)); }

int ClampToInt(long long value) { return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX)); }

std::string_view Text(const char* text) { return text == nullptr ? std::string_view() : std::string_view(text); }

std::string_view Cut(std::string_view text) { return text.substr(0, CBayes::kCutField); }

// Quarantine records name their message files; only a digest key may, so a
// key a script inserted ("../x") never reaches the file system.
bool IsDigestKey(const char* key) {
  // Exactly 32 lower-case hex digits, the shape of a hex MD5 digest, so '/' and '.' can never
  // pass.
  if (std::strlen(key) != 32) return false;
  for (const char* c = key; *c; ++c)
    if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'))) return false;
  return true;
}

// The quarantine record's value: sender, recipient and subject separated by
// 0x02, cut step by step until the record fits the store.
std::string QuarantineValue(std::string_view from, std::string_view to, std::string_view subject) {
  auto join = [](std::string_view a, std::string_view b, std::string_view c) {
    std::string value(a);
    value += kFieldSep;
    value += b;
    value += kFieldSep;
    value += c;
    return value;
  };
  const auto fits = [](const std::string& value) { return value.size() <= CDB_RAM::kMaxField; };
  std::string value = join(from, to, subject);
  // Shortening goes subject first, then recipient, then sender, each cut to kCutField bytes, and
  // goes only as far as the record needs.
  if (fits(value)) return value;
  value = join(from, to, Cut(subject));
  if (fits(value)) return value;
  value = join(from, Cut(to), Cut(subject));
  if (fits(value)) return value;
  return join(Cut(from), Cut(to), Cut(subject));
}

}  // namespace

void CBayes_res::Reset() {
  m_ham = m_spam = m_neutral = m_occorenze = 0;
  m_accuracy = m_total_word = 0;
  array_ham.clear();
  array_spam.clear();
  array_neutral.clear();
}

// m_kinds is indexed by type - 1: type 1 is spam, 2 ham, 3 neutral and 4 learn. Each row pairs a
// store with its folder and its counter name.
CBayes::CBayes()
    : m_occorenze(0.1f),
      m_words_changed(false),
      m_clock(nullptr),
      m_kinds{{&m_quarantena_spam, "quarantine/spam/", "f11_bayes_spam"},
              {&m_quarantena_ham, "quarantine/ham/", "f11_bayes_ham"},
              {&m_quarantena_neutral, "quarantine/neutral/", "f11_bayes_neutral"},
              {&m_quarantena_learn, "quarantine/learn/", "f11_bayes_tolearn"}} {}

// A clock set through SetClock wins over the system time.
int64_t CBayes::Now() const { return m_clock ? m_clock() : GetTimeNow(); }

void CBayes::SetClock(Clock clock) {
  m_clock = clock;
  // The word store and each quarantine store take the same clock, so record times and expiry
  // checks agree with Now().
  CDB_RAM::SetClock(clock);
  for (const Quarantine& kind : m_kinds) kind.store->SetClock(clock);
}

// ------------------------------------------------------------------ loading

void CBayes::LoadStore(CDB_RAM& store, const char* name) {
  // A damaged file is copied aside and told by the store itself.
  if (store.Open(name)) store.Load();
  // The store's log is merged even when Open fails, so a load problem still reaches this object's
  // log.
  GetLog()->Merge(store.GetLog(), 0);
}

void CBayes::SuperLoad() {
  LoadStore(*this, "db/bayeswords.db");
  LoadStore(m_quarantena_neutral, "db/eq_neutral.db");
  LoadStore(m_quarantena_spam, "db/eq_spam.db");
  LoadStore(m_quarantena_ham, "db/eq_ham.db");
  LoadStore(m_quarantena_learn, "db/eq_learn.db");
  String folder;
  // mkdir failing on an existing folder is ignored; the quarantine root is made before its
  // subfolders.
  mkdir(MakeAppPath(folder, "quarantine"), 0750);
  for (const Quarantine& kind : m_kinds) mkdir(MakeAppPath(folder, kind.folder), 0750);
}

// ------------------------------------------------------------------ words

void CBayes::PopolateDB(CBayesWord* words, int type) {
  if (words == nullptr || words->m_words.size() == 0) return;
  // Type 2 (ham) subtracts one per token; any other type adds one.
  const int step = type == 2 ? -1 : 1;
  char bytes[2];
  for (int i = 0; i < words->m_words.size(); ++i) {
    const char* token = words->m_words[i].GetData();
    if (token == nullptr || *token == '\0') continue;
    StoreHold hold(*this);
    RECORD* record = hold.Find(token);
    if (record == nullptr) {
      CountBytes(step, bytes);
      // A new token is inserted with a count of ±1. If Insert fails, the token is looked up again,
      // and a record found then is counted like any other.
      if (Insert(token, bytes, 2, 0) != -1) continue;
      record = hold.Find(token);
      if (record == nullptr) continue;  // a key the store cannot hold
    }
    int count = 0;
    ReadCount(record, &count);
    CountBytes(Saturate(static_cast<long long>(count) + step), bytes);
    record->VALUE(bytes, 2);
  }
  m_words_changed = true;
}

void CBayes::SetMinOccorenze(float percent) {
  // A percent below 1, or NaN, gives 0, and one above 99 gives 99. m_occorenze is then the largest
  // unknown share allowed; for example, 70 gives 0.3.
  const float p = !(percent >= 1) ? 0.0f : std::min(percent, 99.0f);
  m_occorenze = 1.0f - 0.01f * p;
}

int CBayes::IsSpam(CBayesWord* words, CBayes_res* res) {
  const int n = words == nullptr ? 0 : words->m_words.size();
  if (n < 1) return kUndecided;
  int spam = 0;
  int ham = 0;
  int unknown = 0;
  if (res != nullptr) res->m_total_word = n;
  String line;
  for (int i = 0; i < n; ++i) {
    const char* token = words->m_words[i].GetData();
    if (token == nullptr) token = "";
    bool known = false;
    int count = 0;
    {
      StoreHold hold(*this);
      const RECORD* record = hold.Find(token);
      known = record != nullptr;
      if (known && !ReadCount(record, &count)) count = 0;
    }
    if (!known) {
      ++unknown;
      if (res != nullptr) res->array_neutral.append(FORMAT(line, "SCORE %d : %s", 0, token));
      continue;
    }
    count = std::clamp(count, -kCountLimit, kCountLimit);
    if (count < 0) {
      ham -= count;
    } else {
      spam += count;
    }
    if (res != nullptr) {
      (count < 0 ? res->array_ham : res->array_spam).append(FORMAT(line, "SCORE %d : %s", count, token));
    }
  }
  // Example: counts 3 and -1 plus one unknown token give spam 2 (clamped from 3), ham 1, unknown 1
  // and total 4. The shares are 0.5 and 0.25, and the unknown share is 1/3. Under the default
  // limit of 0.1 the verdict is kTooManyUnknown.
  const int total = spam + ham + unknown;
  const float spam_share = spam > 0 && total >= 1 ? static_cast<float>(spam) / static_cast<float>(total) : 0.0f;
  const float ham_share = ham > 0 && total >= 1 ? static_cast<float>(ham) / static_cast<float>(total) : 0.0f;
  // Unknown tokens are measured against the token count n, not against the weighted total.
  const float unknown_share = unknown > 0 ? static_cast<float>(unknown) / static_cast<float>(n) : 0.0f;
  const float limit = m_occorenze;
  if (res != nullptr) {
    res->m_ham = ham_share;
    res->m_spam = spam_share;
    res->m_neutral = unknown_share;
    res->m_accuracy = total;
    res->m_occorenze = limit;
  }
  if (limit < unknown_share) return kTooManyUnknown;
  const float d = spam_share - ham_share;
  // Equal shares, including both being zero, give kUndecided.
  return d < 0 ? kHam : (d > 0 ? kSpam : kUndecided);
}

int CBayes::IsSpamScript(CBayesWord* words, VX_Array* arr) {
  if (arr == nullptr) return kUndecided;
  CBayes_res res;
  const int verdict = IsSpam(words, &res);
  String key;
  auto add = [&](const Vector<String>& lines, const char* format) {
    // Keys run s_0, s_1, … for spam lines, h_ for ham and n_ for unknown tokens, each numbered
    // from zero within its own list.
    for (int i = 0; i < lines.size(); ++i) arr->AddValueS(FORMAT(key, format, i), lines[i].GetData());
  };
  add(res.array_spam, "s_%d");
  add(res.array_ham, "h_%d");
  add(res.array_neutral, "n_%d");
  return verdict;
}

void CBayes::RemoveNeutral(bool forzesave) {
  bool marked = false;
  {
    StoreHold hold(*this);
    for (int i = 0; i < GetRecordCount(); ++i) {
      RECORD* record = GetByIndexPtr(i);
      int count = 0;
      if (record == nullptr || record->isdelete || !ReadCount(record, &count) || count != 0) continue;
      // Marked in place: a duplicate key must not send the mark elsewhere.
      record->isdelete = true;
      marked = true;
    }
  }
  // The save comes after the hold is released; forzesave saves even when no count was zero.
  if (marked || forzesave) SaveWords();
}

bool CBayes::SaveWords() {
  // Cleared first: what is learned during the save marks the store again.
  const bool was_changed = m_words_changed.exchange(false);
  if (Save()) return true;
  // On failure the changed flag is restored, so a later SaveWordsIfChanged tries again.
  if (was_changed) m_words_changed = true;
  String path;
  String note;
  note.Format("saving the Bayes word store %s failed", MakeAppPath(path, "db/bayeswords.db"));
  GetLog()->LogS(1, note.GetData(), "bayes", "Save", "SYS", 0);
  OperatorNotice("%s", note.GetData());  // the log may be on the same full disk
  return false;
}

// True without saving when nothing has been learned since the last successful save.
bool CBayes::SaveWordsIfChanged() { return !m_words_changed.load() || SaveWords(); }

int CBayes::GetWordsCount(const char* name) {
  if (name == nullptr) return 0;
  String which(name);
  which.MakeLower();
  long long ham = 0;
  long long spam = 0;
  long long neutral = 0;
  {
    StoreHold hold(*this);
    for (int i = 0; i < GetRecordCount(); ++i) {
      const RECORD* record = GetByIndexPtr(i);
      int count = 0;
      if (record == nullptr || record->isdelete || !ReadCount(record, &count)) continue;
      // Ham and spam are weighted sums of counts, while neutral counts records; long long keeps
      // the sums from overflowing before ClampToInt.
      if (count < 0) ham -= count;
      if (count >= 1) spam += count;
      if (count == 0) ++neutral;
    }
  }
  // The name is compared in lower case; any other name gives 0.
  if (which == "ham") return ClampToInt(ham);
  if (which == "spam") return ClampToInt(spam);
  if (which == "neutral") return ClampToInt(neutral);
  return 0;
}

// ------------------------------------------------------------------ quarantine

const CBayes::Quarantine* CBayes::QuarantineOf(int type) const {
  // A type outside 1..4 has no quarantine.
  return type >= 1 && type <= 4 ? &m_kinds[type - 1] : nullptr;
}

CDB_RAM* CBayes::GetDBRam(const char* name) {
  if (name == nullptr) return nullptr;
  String which(name);
  which.MakeUpper();
  if (which == "HAM") return &m_quarantena_ham;
  if (which == "SPAM") return &m_quarantena_spam;
  if (which == "NEUTRAL") return &m_quarantena_neutral;
  if (which == "LEARN") return &m_quarantena_learn;
  return nullptr;
}

bool CBayes::AddQuarantena(CParseMail* mail, const char* from, const char* to, int type, CStatitiche_Brevant* stats) {
  if (mail == nullptr) return false;
  const char* text = mail->GetRawEmail();
  // An empty raw text is never quarantined.
  if (*text == '\0') return false;
  char key[33] = "";
  MD5Thread(text, key);
  bool already = false;
  const std::unique_ptr<CQuarantineCopy> copy =
      StartQuarantine(key, type, from, to, mail->GetSubject(), stats, &already);
  // A message already held counts as success; any other refusal counts as a failure.
  if (copy == nullptr) return already;
  // Both the full write and Finish must succeed.
  return copy->Write(text, std::strlen(text)) && copy->Finish();
}

std::unique_ptr<CQuarantineCopy> CBayes::StartQuarantine(const char* key, int type, const char* from, const char* to,
                                                         const char* subject, CStatitiche_Brevant* stats,
                                                         bool* already) {
  if (already != nullptr) *already = false;
  const Quarantine* kind = QuarantineOf(type);
  // A bad type or a non-digest key is refused before any store lookup or file is touched.
  if (kind == nullptr || key == nullptr || !IsDigestKey(key)) return nullptr;
  // A non-negative result means this digest already has a record in the kind's store.
  if (kind->store->Find(key, 0) >= 0) {
    if (already != nullptr) *already = true;
    return nullptr;
  }
  String folder;
  MakeAppPath(folder, kind->folder);
  CQuarantineCopy::Target target{kind->store, kind->counter, folder.GetData(), key,
                                 QuarantineValue(Text(from), Text(to), Text(subject))};
  auto copy = std::make_unique<CQuarantineCopy>(*this, std::move(target), stats);
  // A copy whose file did not open is dropped here, giving nullptr with *already left false.
  if (!copy->IsOpen()) return nullptr;
  return copy;
}

void CBayes::TellUnwritable(const char* folder, int error) {
  const int64_t now = Now();
  {
    std::lock_guard<std::mutex> hold(m_told_lock);
    auto told = m_told_at.find(folder);
    // Each folder is told at most once per kUnwritableNoticeSeconds; the lock covers only the map,
    // not the logging.
    if (told != m_told_at.end() && now - told->second < kUnwritableNoticeSeconds) return;
    m_told_at[folder] = now;
  }
  String note;
  // An error of 0 stands for a path that is not a regular file.
  note.Format("quarantine folder %s cannot be written (%s): messages put in quarantine there are not kept", folder,
              error != 0 ? std::strerror(error) : "not a regular file");
  GetLog()->LogS(0, note.GetData(), "bayes", "AddQuarantine", "SYS", 0);
  OperatorNotice("%s", note.GetData());  // the log may be on the same full disk
}

void CBayes::SanitizeAll() {
  static constexpr int kOrder[] = {kKindNeutral, kKindSpam, kKindHam, kKindLearn};
  // Each constant in kOrder must map to a quarantine kind, since the result is dereferenced
  // without a check.
  for (int type : kOrder) SanitizeStore(*QuarantineOf(type));
}

void CBayes::SanitizeStore(const Quarantine& kind) {
  CDB_RAM& store = *kind.store;
  // Without a validity period the store's purge keeps every record, so
  // their files stay too.
  if (store.GetVauleTime() == 0 && store.GetVaule_smhdMy() == 0) return;
  // Records whose datetime is not after limit count as expired.
  const int64_t limit = store.GetTimeUNIX(1, store.GetVauleTime(), store.GetVaule_smhdMy());
  bool expired = false;
  bool cut_short = false;
  {
    StoreHold hold(store);
    // The walk stops after kSanitizeSeconds; when it is cut short, the expired records stay in the
    // store until a later pass completes.
    const int64_t deadline = Now() + kSanitizeSeconds;
    String path;
    for (int i = 0; i < store.GetRecordCount(); ++i) {
      if (Now() > deadline) {
        cut_short = true;
        break;
      }
      const RECORD* record = store.GetByIndexPtr(i);
      if (record == nullptr || record->isdelete || record->datetime > limit) continue;
      expired = true;
      // A non-digest key never becomes a path, though its record still counts as expired.
      if (!IsDigestKey(record->key.GetData())) continue;
      MakeAppPath(path, (std::string(kind.folder) + record->key.GetData() + ".eml").c_str());
      unlink(path.GetData());
    }
  }
  // The store purges only after a full pass, so no record loses its entry while its file may still
  // exist.
  if (expired && !cut_short) store.SanitaryAndSave();
}
