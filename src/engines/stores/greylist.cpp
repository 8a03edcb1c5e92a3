/*
 * Stores greylisting triplets in the in-memory record base. PrepareTriples turns a message's
 * client, sender and recipients into triplets joined by 0x03, and every other method walks that
 * list one triplet at a time, with each triplet keyed by the MD5 of its text. A record's value is
 * the triplet, then its retry count and an optional passed flag, all joined by 0x02. AddGreyList
 * stores unseen triplets with count 0. ByPassGreyList compares each record's datetime with now
 * minus the embargo from SetTimeOfImbargo, and the counter methods read or reset the count.
 */
#include "engines/stores/greylist.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "base/checksum_md5.h"
#include "base/textnum.h"
#include "base/vx_array.h"
#include "engines/stats/statistics_brevant.h"
#include "engines/stores/store_hold.h"
#include "script/running_script.h"

namespace {

// Null reads as an empty view, so no caller builds a string_view from a null pointer.
std::string_view Text(const char* text) { return text == nullptr ? std::string_view() : std::string_view(text); }

// A field without the separators: a recipient holding 0x03 could otherwise
// smuggle in a triplet of another client that has already waited.
std::string WithoutSeparators(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != CGreyList::kFieldSep && c != CGreyList::kTripletSep) clean += c;
  return clean;
}

// The text is client, 0x02, sender, 0x02, recipient. Only the recipient is cleaned here, because
// PrepareTriples passes client and sender already cleaned.
std::string Triplet(const std::string& client, const std::string& sender, std::string_view rcpt) {
  std::string triplet = client;
  triplet += CGreyList::kFieldSep;
  triplet += sender;
  triplet += CGreyList::kFieldSep;
  triplet += WithoutSeparators(rcpt);
  return triplet;
}

// Field n of a text split at 0x02; empty when absent.
std::string_view Field(std::string_view text, int n) {
  for (; n > 0; --n) {
    const size_t sep = text.find(CGreyList::kFieldSep);
    if (sep == std::string_view::npos) return std::string_view();
    text.remove_prefix(sep + 1);
  }
  return text.substr(0, text.find(CGreyList::kFieldSep));
}

std::string_view ValueOf(const CDB_RAM::RECORD* record) {
  return record->value == nullptr ? std::string_view() : std::string_view(record->value, record->len_value);
}

// The count is field 3, right after the three triplet fields.
int CountOf(const CDB_RAM::RECORD* record) { return TextToInt(std::string(Field(ValueOf(record), 3)).c_str()); }

// Calls visit(triplet) for each triplet of the list, up to the first empty one.
template <class Visit>
void ForEachTriplet(const char* triples, Visit visit) {
  std::string_view list = Text(triples);
  while (!list.empty()) {
    const size_t sep = list.find(CGreyList::kTripletSep);
    const std::string_view triplet = list.substr(0, sep);
    if (triplet.empty()) return;
    // A false from visit ends the walk; ByPassGreyList uses this to stop at the first triplet that
    // passes.
    if (!visit(std::string(triplet))) return;
    if (sep == std::string_view::npos) return;
    list.remove_prefix(sep + 1);
  }
}

std::string KeyOf(const std::string& triplet) {
  // The buffer has room for 32 characters plus the terminator, and the digest text becomes the
  // store key.
  char key[33] = "";
  MD5Thread(triplet.c_str(), key);
  return key;
}

void Count(CStatitiche_Brevant* stats, const char* name) {
  if (stats != nullptr) stats->m_day.AddItem(name, 8, 0, 1, STAT_INCREMENT);
}

// Buckets the age, now minus the record's datetime. For example, 700 is above 600 and at most 900,
// so it gives f8_grey_m15, and anything over 3600 gives f8_grey_mmax.
const char* DelayCounter(long long age) {
  if (age <= 300) return "f8_grey_m5";
  if (age <= 600) return "f8_grey_m10";
  if (age <= 900) return "f8_grey_m15";
  if (age <= 1200) return "f8_grey_m20";
  if (age <= 1800) return "f8_grey_m30";
  if (age <= 3600) return "f8_grey_m60";
  return "f8_grey_mmax";
}

// Replaces the record's whole value text, so the caller must rebuild every field it wants kept.
void SetValue(CDB_RAM::RECORD* record, const std::string& value) {
  record->VALUE(value.data(), static_cast<int>(value.size()));
}

}  // namespace

CGreyList::CGreyList() : mg_value(0), mg_smhdMy(0) {
  // Load runs only when Open succeeds.
  if (Open("db/greylists.db")) Load();
}

void CGreyList::SetTimeOfImbargo(int value, int smhdMy) {
  // ByPassGreyList multiplies the two, so value 5 with smhdMy 60 gives an embargo of 300. Both are
  // atomics, so a change may land while checks run.
  mg_value = value;
  mg_smhdMy = smhdMy;
}

const char* CGreyList::PrepareTriples(String& res, const char* rcpt, const char* ip, const char* mailfrom,
                                      const char* helo, const char* reversip) {
  // The reverse name without its first label, when it has three or more.
  static constexpr const char* kDomainOfName = ".+?\\.([a-zA-Z0-9\\.-]+?\\.\\w{2,32})$";
  // Example: "mx1.example.com" matches and "example.com" becomes the client, so hosts of one
  // domain share triplets. "example.com" has no further dot after its first label and falls back
  // to ip.
  String client(reversip != nullptr ? reversip : "");
  if (!client.IsEmpty() && client.eq(kDomainOfName, 1) == 1 && client.m_result.GetSize() > 0) {
    client = client.m_result.GetAt(0);
  } else {
    client = ip != nullptr ? ip : "";
  }
  String sender(mailfrom != nullptr ? mailfrom : "");
  // An empty MAIL FROM uses the HELO name as the sender.
  if (sender.IsEmpty()) {
    sender = helo != nullptr ? helo : "";
  } else if (sender.eq("^(prvs\\=.+?\\=).+?\\@", 1) == 1 && sender.m_result.GetSize() == 1) {
    const String tag(sender.m_result.GetAt(0));
    sender.Replace(tag.GetData(), "");
  }
  const std::string client_part = WithoutSeparators(Text(client.GetData()));
  const std::string sender_part = WithoutSeparators(Text(sender.GetData()));

  std::string list;
  const std::string_view rcpts = Text(rcpt);
  // A recipient text without blanks makes exactly one triplet, even when it is empty.
  if (rcpts.find(' ') == std::string_view::npos) {
    list = Triplet(client_part, sender_part, rcpts);
  } else {
    std::string_view rest = rcpts;
    // Words are split at single blanks and the loop ends at the first empty word, so "a b" gives
    // two triplets but "a  b" (two blanks) gives only one.
    for (bool first = true;; first = false) {
      const size_t blank = rest.find(' ');
      const std::string_view word = rest.substr(0, blank);
      if (word.empty()) break;
      if (!first) list += kTripletSep;
      list += Triplet(client_part, sender_part, word);
      if (blank == std::string_view::npos) break;
      rest.remove_prefix(blank + 1);
    }
  }
  // The text lives in res, so the returned pointer is valid only while res is unchanged.
  res = list.c_str();
  return res.GetData() != nullptr ? res.GetData() : "";
}

bool CGreyList::IsExists(const char* triples) {
  if (triples == nullptr) return false;
  std::string list(triples);
  // The key is the digest of the whole text, so a record is found only when triples holds a single
  // triplet.
  return Find(KeyOf(list).c_str(), 0) >= 0;
}

int CGreyList::AddGreyList(const char* triples, CStatitiche_Brevant* stats) {
  if (triples == nullptr) return 0;
  bool first = true;
  ForEachTriplet(triples, [&](const std::string& triplet) {
    // A new record holds the triplet and count 0, with no flag field.
    const std::string value = triplet + kFieldSep + "0";
    const bool added = Insert(KeyOf(triplet).c_str(), value.data(), static_cast<int>(value.size()), 0) != -1;
    // Only the first triplet of the list can count towards f8_grey_bloc, and only when its Insert
    // did not return -1.
    if (first && added) Count(stats, "f8_grey_bloc");
    first = false;
    return true;
  });
  return 1;
}

int CGreyList::ByPassGreyList(const char* triples, CStatitiche_Brevant* stats) {
  if (triples == nullptr) return 0;
  // Computed in 64 bits so that a large value times a large unit does not overflow int.
  const long long embargo = static_cast<long long>(mg_value.load()) * mg_smhdMy.load();
  bool passed = false;
  const char* delay = nullptr;
  ForEachTriplet(triples, [&](const std::string& triplet) {
    bool waiting = false;
    {
      // The hold covers the lookup, the age test and the count update, and it ends before the
      // statistics call.
      StoreHold hold(*this);
      RECORD* record = hold.Find(KeyOf(triplet).c_str());
      if (record == nullptr) return true;
      const long long now = GetTimeUNIX(0, 0, 0);
      // Example: datetime 1000, now 1400 and embargo 300 give 1000 <= 1100, so the triplet passes.
      if (record->datetime <= now - embargo) {
        passed = true;
        const std::string_view flag = Field(ValueOf(record), 4);
        // Delay counters are recorded only while the flag field is empty or "0", which is before
        // AzzeraMoltiplicatore sets it to 1.
        if (flag.empty() || flag == "0") delay = DelayCounter(now - record->datetime);
      } else {
        // Raised in the same hold as it is read: no retry is lost.
        const int count = CountOf(record);
        // The count stops at INT_MAX instead of overflowing. The rewritten value has no flag
        // field, so field 4 reads empty afterwards.
        SetValue(record, triplet + kFieldSep + std::to_string(count == INT_MAX ? count : count + 1));
        waiting = true;
      }
    }
    if (waiting) Count(stats, "f8_grey_forze");
    // Returning false after a pass stops the walk, so later triplets keep their counts.
    return !passed;
  });
  // The recall counters are emitted at most once per call, for the triplet that passed.
  if (delay != nullptr) {
    Count(stats, "f8_grey_recall");
    Count(stats, delay);
  }
  return passed ? 1 : 0;
}

int CGreyList::GetForzeMoltiplicatore(const char* triples) {
  int count = 0;
  // Each triplet takes its own hold and a later found triplet overwrites the count, so the result
  // comes from the last one found. It is 0 when none is found.
  ForEachTriplet(triples, [&](const std::string& triplet) {
    StoreHold hold(*this);
    if (const RECORD* record = hold.Find(KeyOf(triplet).c_str())) count = CountOf(record);
    return true;
  });
  return count;
}

void CGreyList::AzzeraMoltiplicatore(const char* triples) {
  ForEachTriplet(triples, [&](const std::string& triplet) {
    StoreHold hold(*this);
    if (RECORD* record = hold.Find(KeyOf(triplet).c_str())) {
      // Count 0 and flag 1 mean the next pass records no delay counters.
      SetValue(record, triplet + kFieldSep + "0" + kFieldSep + "1");
    }
    return true;
  });
}

int CGreyList::ViewGreyListDB(VX_Array* arr, int allavota, int start, const char* search, int col) {
  if (arr == nullptr) return 0;
  // One hold covers the whole listing, so the indices below GetRecordCount stay valid.
  StoreHold hold(*this);
  const int held = GetRecordCount();
  // A page size below 1 means 100 and a start below 0 means 0; both bounds are capped at the
  // record count.
  const long long page = allavota < 1 ? 100 : allavota;
  const long long first = std::min<long long>(start < 0 ? 0 : start, held);
  const long long last = std::min<long long>(first + page, held);
  // A column outside 0..4 or an empty pattern lists records unfiltered.
  const bool filter = search != nullptr && *search != '\0' && col >= 0 && col <= 4;
  String subject;
  String line;
  long long number = 0;
  for (int i = 0; i < held && number < last; ++i) {
    const RECORD* record = GetByIndexPtr(i);
    if (record == nullptr || record->isdelete) continue;
    const std::string_view value = ValueOf(record);
    if (filter) {
      // Each record is matched against the script's pattern: a script asked
      // to stop waits for no listing.
      if (ScriptStopRequested()) break;
      // Column 0 matches the key digest, while columns 1 to 4 read value fields 0 to 3 (client,
      // sender, recipient, count).
      subject = col == 0 ? std::string(record->key.GetData()).c_str() : std::string(Field(value, col - 1)).c_str();
      if (subject.eq(search, 1) != 1) continue;
    }
    // number counts records that pass the filter. With start 0 and page 100, the records numbered
    // 1 to 100 are listed and the loop then ends.
    if (++number < first) continue;
    // Each line is the datetime, then the four value fields each preceded by 0x02, then a trailing
    // 0x02, stored under the record key.
    std::string text = std::to_string(static_cast<long>(record->datetime));
    for (int field = 0; field < 4; ++field) {
      text += kFieldSep;
      text += Field(value, field);
    }
    text += kFieldSep;
    arr->AddValueS(record->key.GetData(), text.c_str());
  }
  // Returns 1 even when nothing is listed.
  return 1;
}
