/*
 * Checks the [DNS] and [DNSBL] entries of a loaded ini against the forms the resolver and the
 * blocklist client take, and builds lines for the operator. A name server entry is tried with
 * inet_pton, then with inet_aton, to tell a non-canonical numeric form from a name. A zone entry
 * needs a "|" and a weight that strtod reads whole. Zone keys are read in order up to the first
 * empty one, then the whole section is walked to report numbered keys beyond that gap.
 */
#include "core/dns_settings.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/fileini.h"
#include "base/socketcomm.h"
#include "core/config.h"

namespace {

// Host names shorter than this are not taken as name servers.
constexpr size_t kShortestServerName = 8;
// The [DNS] name server keys: nameserver_0 to nameserver_3, all read.
constexpr int kNameServerKeys = 4;
constexpr std::string_view kStem = "nameserver_";

// An empty String maps to an empty view without calling GetData.
std::string_view View(const String& text) { return text.IsEmpty() ? std::string_view() : text.GetData(); }

bool IsDottedIPv4(const std::string& text) {
  in_addr address;
  // inet_pton takes only four dotted decimal numbers, so "10.1" fails here.
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// Why the resolver cannot ask the (trimmed) entry, or null when it can: its
// questions go to port 53 of a dotted IPv4 address.
const char* NameServerFault(const std::string& entry) {
  if (IsDottedIPv4(entry)) return nullptr;
  if (entry.find(':') != std::string::npos) return "a port where an IPv4 address alone is needed (port 53 is asked)";
  in_addr address;
  // inet_aton also takes shorter or non-decimal numeric forms such as "127.1". Such an entry gets
  // its own notice, apart from a host name.
  if (inet_aton(entry.c_str(), &address) != 0) return "not a dotted IPv4 address of four decimal numbers";
  return "not an IPv4 address (a name where an address is needed)";
}

// Why a (trimmed) zone entry does not count as written, or "".
std::string ZoneFault(const std::string& entry) {
  const size_t bar = entry.find('|');
  if (bar == std::string::npos) return "no \"|\" and weight after the zone, the listing weighs 0";
  const std::string weight = entry.substr(bar + 1);
  char* end = nullptr;
  // strtod must consume every character of the weight. "1.5" passes, but "2x" stops at "x" and
  // gets a notice naming the 2 that atof reads from it, printed with %g.
  std::strtod(weight.c_str(), &end);
  // The empty check comes first because strtod on "" consumes nothing, leaving end at the
  // terminating zero.
  if (!weight.empty() && *end == '\0') return "";
  char taken[64];
  std::snprintf(taken, sizeof taken, "%g", std::atof(weight.c_str()));
  return std::string("no number after the \"|\", the listing weighs ") + (weight.empty() ? "0" : taken);
}

std::string ValueOf(CFileINI& ini, const char* section, int index) {
  String value;
  ini.GetString(value, section, (std::string(kStem) + std::to_string(index)).c_str(), "");
  return std::string(View(value));
}

std::string Unusable(const char* section, int index, const std::string& text, const std::string& why) {
  return std::string("[") + section + "] " + std::string(kStem) + std::to_string(index) + " \"" + text +
         "\" cannot be used: " + why;
}

void NameServerNotices(CFileINI& ini, std::vector<std::string>& notices) {
  bool any = false;
  bool usable = false;
  for (int n = 0; n < kNameServerKeys; ++n) {
    const std::string text = ValueOf(ini, "DNS", n);
    if (text.empty()) continue;
    any = true;
    // The fault is judged on the trimmed entry, while the notice quotes the text as written.
    const std::string entry(SCOMM_TrimBlanks(text));
    const char* fault = NameServerFault(entry);
    if (fault == nullptr) {
      usable = true;
    } else {
      notices.push_back(Unusable("DNS", n, text, fault));
    }
  }
  // Without any entry the resolver asks 127.0.0.1.
  if (any && !usable) {
    notices.push_back("No usable [DNS] name server: every DNS check (blocklists, SPF, reverse names) is off");
  }
}

// The index of a [DNSBL] name server key, or -1 for any other key.
int ZoneKeyIndex(std::string_view label) {
  // "nameserver_" with no digits gives -1, "nameserver_12" gives 12, and any key that does not
  // start with the stem gives -1.
  if (label.substr(0, kStem.size()) != kStem || label.size() == kStem.size()) return -1;
  int index = 0;
  for (char c : label.substr(kStem.size())) {
    // The limit is checked before each multiply: the largest value reached is 100000 * 10 + 9,
    // which still fits an int, and one more digit returns -1.
    if (c < '0' || c > '9' || index > 100000) return -1;
    index = index * 10 + (c - '0');
  }
  return index;
}

void ZoneNotices(CFileINI& ini, const CConfigValues& values, std::vector<std::string>& notices) {
  int first_unread = 0;
  // first_unread ends at the index of the first empty key. With keys 0, 1 and 3 the loop stops at
  // 2.
  for (;; ++first_unread) {
    const std::string text = ValueOf(ini, "DNSBL", first_unread);
    if (text.empty()) break;
    const std::string fault = ZoneFault(ZoneText(String(text.c_str())));
    if (!fault.empty()) notices.push_back(Unusable("DNSBL", first_unread, text, fault));
  }
  // The zones are read up to the first empty or missing key.
  ini.ForEachInSection("DNSBL", [&](std::string_view label, std::string_view value) {
    const int index = ZoneKeyIndex(label);
    // In that example only key 3 is reported. Indexes at or below first_unread, the -1 of other
    // keys and keys with empty values are skipped.
    if (index <= first_unread || value.empty()) return;
    notices.push_back("[DNSBL] " + std::string(label) + " \"" + std::string(value) + "\" is never read: " +
                      std::string(kStem) + std::to_string(first_unread) + " before it is empty or missing");
  });
  // For example, 5 zones with maxreplies 3 give one notice advising a value of 5.
  const int zones = values.DnsBLdb.size();
  if (zones > values.dnsbl_maxreplies) {
    notices.push_back(
        "[DNSBL] has " + std::to_string(zones) + " zones but maxreplies " + std::to_string(values.dnsbl_maxreplies) +
        ": only the first " + std::to_string(values.dnsbl_maxreplies) +
        " replies count and a listing in a later one is missed; raise maxreplies to " + std::to_string(zones));
  }
}

}  // namespace

std::string NameServerText(const String& entry) { return std::string(SCOMM_TrimBlanks(View(entry))); }

// A name of fewer than eight characters is not taken unless it is a dotted IPv4 address.
bool IsNameServerEntry(const std::string& entry) { return IsDottedIPv4(entry) || entry.size() >= kShortestServerName; }

std::string ZoneText(const String& entry) {
  const std::string_view text = SCOMM_TrimBlanks(View(entry));
  const size_t bar = text.find('|');
  if (bar == std::string_view::npos) return std::string(text);
  // Both sides of the first "|" are trimmed, so " bl.test | 2 " becomes "bl.test|2". Text without
  // a bar is only trimmed.
  return std::string(SCOMM_TrimBlanks(text.substr(0, bar))) + "|" + std::string(SCOMM_TrimBlanks(text.substr(bar + 1)));
}

// Name server notices come before the zone notices in the result.
std::vector<std::string> DnsSettingNotices(CFileINI& ini, const CConfigValues& values) {
  std::vector<std::string> notices;
  NameServerNotices(ini, notices);
  ZoneNotices(ini, values, notices);
  return notices;
}
