/*
 * Holds IPv4 ranges and host-name patterns behind the critical-session lock. Entries are split at
 * "|" and sorted into ranges or patterns by Parse outside the lock; CSessionGuard guards only the
 * array updates and reads. IsValidIPintheRange first tries the patterns through a
 * forward-confirmed reverse lookup made without the lock, then falls back to the per-octet range
 * test. EntryFault calls Parse and, when it fails, explains why the entry is dropped.
 */
#include "engines/stores/ipnet.h"

#include <arpa/inet.h>

#include <cstring>

#include "base/textnum.h"
#include "base/utility.h"
#include "engines/dns/dns.h"

namespace {

// Labels of letters, digits and inner hyphens, each followed by a dot, then
// a final label of 2 to 32 letters.
constexpr const char* kDomainPattern = "^(([a-z\\d][a-z\\d\\-]*)?[a-z\\d]\\.)+[a-z]{2,32}$";
constexpr int kCaseless = 1;

bool IsDomainName(const char* text) {
  String probe(text);
  return probe.eq(kDomainPattern, kCaseless) == 1;
}

bool SameOctets(const CIPNET::NETIP& x, const CIPNET::NETIP& y) {
  return x.b1 == y.b1 && x.b2 == y.b2 && x.b3 == y.b3 && x.b4 == y.b4;
}

// Digits and dots only (blanks around them allowed), at least one digit.
bool IsDotted(const std::string& text) {
  return text.find_first_of("0123456789") != std::string::npos &&
         text.find_first_not_of("0123456789. ") == std::string::npos;
}

bool Within(uint32_t low, uint32_t value, uint32_t high) { return low <= value && value <= high; }

// The dotted address of ip in its one canonical form, false when ip is not
// a plain dotted quad.
bool CanonicalAddress(const char* ip, in_addr& address, String& text) {
  // inet_pton takes only a full dotted quad, so "10.1" is rejected here even though
  // PopolateFromString would read it.
  if (inet_pton(AF_INET, ip, &address) != 1) return false;
  char buffer[INET_ADDRSTRLEN];
  // The PTR query is asked for the text rebuilt from the binary address.
  inet_ntop(AF_INET, &address, buffer, sizeof buffer);
  text = buffer;
  return true;
}

// name equals pattern or ends with "." + pattern, letters without case.
bool EndsWithLabels(const String& name, const String& pattern) {
  const int n = name.GetLength();
  const int p = pattern.GetLength();
  // Example: "mx1.example.org" against "example.org" compares the last 11 characters and then
  // needs a dot before them, so "badexample.org" fails.
  if (p == 0 || n < p) return false;
  const char* tail = name.GetData() + (n - p);
  if (String::MyCompare(tail, pattern.GetData()) != 0) return false;
  return n == p || tail[-1] == '.';
}

}  // namespace

CIPNET::CIPNET(CDns* dns_class) : m_dns(dns_class) {}

CIPNET::~CIPNET() { DeleteRange(); }

void CIPNET::DeleteRange() {
  CSessionGuard hold(*this);
  m_rangeIP.RemoveAll();
  m_rangeDOM.RemoveAll();
}

int CIPNET::GetRangeCount() {
  CSessionGuard hold(*this);
  return m_rangeIP.GetSize();
}

int CIPNET::GetPatternCount() {
  CSessionGuard hold(*this);
  return m_rangeDOM.GetSize();
}

void CIPNET::PopolateFromString(NETIP* netip, const char* ip) {
  if (netip == nullptr) return;
  *netip = NETIP();
  if (ip == nullptr) return;
  uint32_t* octets[] = {&netip->b1, &netip->b2, &netip->b3, &netip->b4};
  String field;
  // Example: "10.1" sets 10 and 1 and leaves the last two octets 0.
  for (int i = 0; i < 4 && SubString(field, ip, i, '.'); ++i) *octets[i] = static_cast<uint32_t>(TextToInt(field));
}

bool CIPNET::IsValidRange(const char* da, const char* a) {
  NETIP low;
  NETIP high;
  PopolateFromString(&low, da);
  PopolateFromString(&high, a);
  return BoundsFault(low, high).empty();
}

std::string CIPNET::BoundsFault(const NETIP& low, const NETIP& high) {
  const auto edge = [](uint32_t octet) { return octet == 0 || octet == 255; };
  if (edge(low.b1) && edge(high.b1)) return "the first octet of both bounds is 0 or 255";
  // Equal bounds are one address, accepted unless its last octet is 0 or 255.
  if (SameOctets(low, high)) return edge(low.b4) ? "a single address whose last octet is 0 or 255" : "";
  // Two different bounds: only a box that can hold real addresses.
  const uint32_t lows[] = {low.b1, low.b2, low.b3, low.b4};
  const uint32_t highs[] = {high.b1, high.b2, high.b3, high.b4};
  for (int i = 0; i < 4; ++i) {
    const std::string octet = "octet " + std::to_string(i + 1);
    if (lows[i] > highs[i])
      return octet + " of \"from\" (" + std::to_string(lows[i]) + ") is above that of \"to\" (" +
             std::to_string(highs[i]) + "): each octet is a range of its own";
    if (highs[i] > 255) return octet + " of \"to\" (" + std::to_string(highs[i]) + ") is above 255";
  }
  return "";
}

std::string CIPNET::EntryFault(const char* entry) {
  if (entry == nullptr) return "no entry";
  String da;
  String a;
  SplitEntry(entry, da, a);
  RANGEIP range;
  String pattern;
  bool is_pattern = false;
  // An entry that Parse accepts has no fault; the checks below only explain a rejection.
  if (Parse(da.GetData(), a.GetData(), range, pattern, is_pattern)) return "";
  const std::string from(da.GetData() != nullptr ? da.GetData() : "");
  const bool has_bar = std::strchr(entry, '|') != nullptr;
  const std::string form = "; the form is from|to, an address twice for one address";
  if (!IsDotted(from)) {
    const size_t cut = from.find_first_of("/-");
    if (!has_bar && cut != std::string::npos && IsDotted(from.substr(0, cut)) && IsDotted(from.substr(cut + 1)))
      return (from[cut] == '/' ? "a CIDR range (\"/\") is not read" : "a dash range is not read") + form;
    return "\"from\" is neither a dotted address nor a host name";
  }
  if (!has_bar) return "no \"|\" and upper bound" + form;
  NETIP low;
  NETIP high;
  PopolateFromString(&low, da.GetData());
  PopolateFromString(&high, a.GetData());
  return BoundsFault(low, high);
}

void CIPNET::SplitEntry(const char* entry, String& da, String& a) {
  // Only fields 0 and 1 of the "|"-split text are read, so a third field is ignored.
  SubString(da, entry, 0, '|');
  SubString(a, entry, 1, '|');
}

bool CIPNET::Parse(const char* da, const char* a, RANGEIP& range, String& pattern, bool& is_pattern) {
  // A "from" shaped like a host name makes a pattern, and the upper bound is then ignored.
  is_pattern = da != nullptr && IsDomainName(da);
  if (is_pattern) {
    pattern = da;
    return true;
  }
  if (!IsValidRange(da, a)) return false;
  PopolateFromString(&range.da, da);
  PopolateFromString(&range.a, a);
  return true;
}

void CIPNET::AddRange(const char* allstringpipe) {
  if (allstringpipe == nullptr) return;
  String da;
  String a;
  SplitEntry(allstringpipe, da, a);
  AddRange(da.GetData(), a.GetData());
}

void CIPNET::AddRange(const char* da, const char* a) {
  RANGEIP range;
  String pattern;
  bool is_pattern = false;
  if (!Parse(da, a, range, pattern, is_pattern)) return;
  // Parsing happens before the lock, which guards only the append.
  CSessionGuard hold(*this);
  if (is_pattern)
    m_rangeDOM.Add(pattern);
  else
    m_rangeIP.Add(range);
}

void CIPNET::ReplaceRanges(const Vector<String>& entries) {
  // New arrays are filled without the lock and copied in under one guard; entries that Parse
  // rejects are skipped.
  CArray<RANGEIP, const RANGEIP&> ranges;
  CArray<String, const String&> patterns;
  for (int i = 0; i < entries.size(); ++i) {
    String da;
    String a;
    SplitEntry(entries[i].GetData(), da, a);
    RANGEIP range;
    String pattern;
    bool is_pattern = false;
    if (!Parse(da.GetData(), a.GetData(), range, pattern, is_pattern)) continue;
    if (is_pattern)
      patterns.Add(pattern);
    else
      ranges.Add(range);
  }
  CSessionGuard hold(*this);
  m_rangeIP.RemoveAll();
  m_rangeDOM.RemoveAll();
  for (int i = 0; i < ranges.GetSize(); ++i) m_rangeIP.Add(ranges.GetAt(i));
  for (int i = 0; i < patterns.GetSize(); ++i) m_rangeDOM.Add(patterns.GetAt(i));
}

String CIPNET::ConfirmedName(const char* ip) {
  String none;
  in_addr address{};
  String canonical;
  if (!CanonicalAddress(ip, address, canonical)) return none;
  CDnsRES_RECORD reverse(CDnsRES_RECORD::kMinSize);
  if (m_dns->QueryDns(canonical.GetData(), &reverse, DNS_PTR) != 1) return none;
  String host;
  // Only the first PTR answer is tried.
  for (int i = 0; i < reverse.ListDnsRR.GetSize() && host.IsEmpty(); ++i)
    if (reverse.ListDnsRR.GetAt(i).Type == DNS_PTR) host = reverse.ListDnsRR.GetAt(i).RData;
  if (host.IsEmpty()) return none;
  CDnsRES_RECORD forward(CDnsRES_RECORD::kMinSize);
  if (m_dns->QueryDns(host.GetData(), &forward, DNS_A) != 1) return none;
  for (int i = 0; i < forward.ListDnsRR.GetSize(); ++i) {
    const auto& rr = forward.ListDnsRR.GetAt(i);
    in_addr back{};
    // Forward answers are compared as binary addresses, so any written form of the same address
    // matches.
    if (rr.Type == DNS_A && inet_pton(AF_INET, rr.RData.GetData(), &back) == 1 && back.s_addr == address.s_addr)
      return host;
  }
  return none;
}

bool CIPNET::MatchesPattern(const String& host) {
  CSessionGuard hold(*this);
  for (int i = 0; i < m_rangeDOM.GetSize(); ++i)
    if (EndsWithLabels(host, m_rangeDOM.GetAt(i))) return true;
  return false;
}

bool CIPNET::InRanges(const NETIP& address) {
  CSessionGuard hold(*this);
  for (int i = 0; i < m_rangeIP.GetSize(); ++i) {
    const RANGEIP& r = m_rangeIP.GetAt(i);
    if (Within(r.da.b1, address.b1, r.a.b1) && Within(r.da.b2, address.b2, r.a.b2) &&
        Within(r.da.b3, address.b3, r.a.b3) && Within(r.da.b4, address.b4, r.a.b4))
      return true;
  }
  return false;
}

int CIPNET::IsValidIPintheRange(const char* ip) {
  if (ip == nullptr) return 0;
  // The look-ups run without the lock: no network wait holds up a reload.
  if (m_dns != nullptr && GetPatternCount() > 0) {
    const String host = ConfirmedName(ip);
    if (!host.IsEmpty() && MatchesPattern(host)) return 1;
  }
  // An address with no confirmed matching name still gets the range test.
  return IsInAddressRanges(ip);
}

int CIPNET::IsInAddressRanges(const char* ip) {
  if (ip == nullptr) return 0;
  NETIP address;
  PopolateFromString(&address, ip);
  return InRanges(address) ? 1 : 0;
}
