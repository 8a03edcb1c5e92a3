#include "engines/stores/autolightwhitelist.h"

#include <algorithm>
#include <string_view>

#include "base/vx_array.h"
#include "engines/stores/address_list.h"
#include "script/running_script.h"

namespace {

constexpr char kFieldSeparator = '\x02';

// Addresses that go into a stored pair: within the length limit and free of
// control bytes, so a value always splits back into the same two fields.
bool IsStorableAddress(std::string_view address) {
  if (address.size() > static_cast<size_t>(CAutoLightWhiteList::kMaxAddress)) return false;
  for (const char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != *prefix) return false;
  }
  return true;
}

// Length of the tag "prvs=" X "=" that begins from, X being the shortest
// text (one character at least) after which one more character and an "@"
// still follow; 0 without a tag. No part of the match crosses a line break.
size_t BatvTagLength(const char* from) {
  if (!StartsWithNoCase(from, "prvs=")) return 0;
  const std::string_view text(from);
  const size_t line_end = std::min(text.find('\n'), text.size());
  const size_t last_at = text.substr(0, line_end).rfind('@');
  if (last_at == std::string_view::npos) return 0;
  for (size_t equal = 6; equal + 2 <= last_at; ++equal) {
    if (text[equal] == '=') return equal + 1;
  }
  return 0;
}

struct PairFields {
  String sender;
  String recipient;
};

PairFields SplitPair(const CDB_RAM::RECORD& record) {
  PairFields fields;
  fields.sender = "";
  fields.recipient = "";
  if (record.value == nullptr) return fields;
  const std::string_view value(record.value, static_cast<size_t>(record.len_value));
  const size_t separator = value.find(kFieldSeparator);
  const std::string_view sender = value.substr(0, separator);
  fields.sender.append(sender.data(), static_cast<int>(sender.size()));
  if (separator != std::string_view::npos) {
    std::string_view recipient = value.substr(separator + 1);
    recipient = recipient.substr(0, recipient.find(kFieldSeparator));
    fields.recipient.append(recipient.data(), static_cast<int>(recipient.size()));
  }
  return fields;
}

// Case-insensitive search of pattern in text.
bool Matches(String& subject, const char* text, const char* pattern) {
  subject = text;
  return subject.eq(pattern, 1) == 1;
}

}  // namespace

CAutoLightWhiteList::CAutoLightWhiteList() {
  if (Open("db/AL_whitelist.db")) Load();
}

String CAutoLightWhiteList::CleanSender(const char* from) {
  if (from == nullptr) return String("");
  return String(from + BatvTagLength(from));
}

int CAutoLightWhiteList::AddALWL(const char* from, const char* to) {
  if (from == nullptr || *from == '\0' || to == nullptr || *to == '\0') return 0;
  const String sender = CleanSender(from);
  const std::string_view sender_text(sender.GetData(), static_cast<size_t>(sender.GetLength()));
  if (!IsStorableAddress(sender_text)) return 1;
  ForEachListedAddress(to, [&](std::string_view recipient) {
    if (recipient == sender_text || !IsStorableAddress(recipient)) return true;
    String pair;
    pair.append(recipient.data(), static_cast<int>(recipient.size()));
    pair.append(sender);
    pair.MakeLower();
    const String key = Md5Hex(pair);
    String value(sender);
    value.append(kFieldSeparator);
    value.append(recipient.data(), static_cast<int>(recipient.size()));
    // Look-up and insert in one hold, so two threads learning the same pair
    // cannot both insert it.
    BiginTranstion();
    if (Update(key.GetData(), value.GetData(), value.GetLength(), 1) < 0)
      Insert(key.GetData(), value.GetData(), value.GetLength(), 1);
    EndTransation();
    return true;
  });
  return 1;
}

int CAutoLightWhiteList::IsALWL(const char* from, const char* to) {
  if (from == nullptr || *from == '\0' || to == nullptr || *to == '\0') return 0;
  String pair = CleanSender(from);
  pair.append(to);
  pair.MakeLower();
  return Find(Md5Hex(pair).GetData(), 0) >= 0 ? 1 : 0;
}

// The page holds the records counted from the first position to the last,
// both included (the first passing record counts 1), so a page that does not
// start at 0 repeats the record at its first position.
int CAutoLightWhiteList::ViewALWLDB(VX_Array* arr, int allavota, int start, const char* search, int col) {
  if (arr == nullptr) return 0;
  BiginTranstion();
  const int size = allavota < 1 ? 100 : allavota;
  const int count = GetRecordCount();
  const long long first = start < 0 ? 0 : start;
  const long long last = std::min<long long>(first + size, count);
  const long long first_clamped = std::min<long long>(first, count);
  const bool filtered = search != nullptr && *search != '\0' && col >= 0 && col <= 2;
  String subject;
  long long counted = 0;
  for (int n = 0; n < count; ++n) {
    const RECORD* record = GetByIndexPtr(n);
    if (record == nullptr || record->isdelete) continue;
    const PairFields fields = SplitPair(*record);
    if (filtered) {
      // Each record is matched against the script's pattern: a script asked
      // to stop waits for no listing.
      if (ScriptStopRequested()) break;
      const char* column = col == 0   ? record->key.GetData()
                           : col == 1 ? fields.sender.GetData()
                                      : fields.recipient.GetData();
      if (!Matches(subject, column, search)) continue;
    }
    ++counted;
    if (counted > last) break;
    if (counted < first_clamped) continue;
    String value;
    value.Format("%d", static_cast<int>(record->datetime));
    value.append(kFieldSeparator);
    value.append(fields.sender);
    value.append(kFieldSeparator);
    value.append(fields.recipient);
    value.append(kFieldSeparator);
    arr->AddValueS(record->key.GetData(), value.GetData());
  }
  EndTransation();
  return 1;
}
