// CIPNET: a set of IPv4 ranges and reverse-DNS name patterns with one
// question, whether a client address belongs to it.
//
// An entry is "from|to" or "from|to|note" (the note is ignored). A "from"
// that has the form of a host name ("mail.example.org") is a pattern: an
// address belongs to the set when its reverse-DNS name is that name or ends
// with "." and that name (letters compared without case), and that name in
// turn resolves back to the address. Without the forward check anyone who
// runs the reverse zone of their own addresses could name them into the set.
//
// A range holds an address when each of its four octets lies between the
// matching octets of the bounds (a box per octet, not a numeric interval).
#pragma once

#include <cstdint>
#include <string>

#include "base/criticalsession.h"
#include "base/str.h"
#include "base/vector.h"
#include "base/win_compatible.h"

class CDns;

class CIPNET : public CCriticalSession {
public:
  struct NETIP {
    uint32_t b1 = 0;
    uint32_t b2 = 0;
    uint32_t b3 = 0;
    uint32_t b4 = 0;
  };
  struct RANGEIP {
    NETIP da;  // lower bound
    NETIP a;   // upper bound
  };

  // dns_class answers the reverse and forward look-ups of the patterns; it
  // is not owned, and null disables the pattern test.
  explicit CIPNET(CDns* dns_class);
  virtual ~CIPNET();
  CIPNET(const CIPNET&) = delete;
  CIPNET& operator=(const CIPNET&) = delete;

  // Removes every range and pattern.
  void DeleteRange();
  // One "from|to[|note]" entry; entries that are neither a pattern nor an
  // acceptable range are dropped silently.
  void AddRange(const char* allstringpipe);
  void AddRange(const char* da, const char* a);
  // Replaces the whole set by these "from|to[|note]" entries at once, so a
  // test running during a reload sees the old set or the new one, never a
  // half-filled one.
  void ReplaceRanges(const Vector<String>& entries);

  // 1 when ip belongs to the set, else 0 (also for null).
  int IsValidIPintheRange(const char* ip);
  // 1 when ip lies in one of the address ranges, else 0. The patterns are
  // not asked, so no network wait: for callers that must never block.
  int IsInAddressRanges(const char* ip);

  // Parses a dotted address, missing or empty fields and everything after
  // them giving 0 ("10.1" is 10.1.0.0).
  static void PopolateFromString(NETIP* netip, const char* ip);
  // True when the two texts make a range the set accepts.
  static bool IsValidRange(const char* da, const char* a);
  // Why the set drops the "from|to[|note]" entry, or "" when it takes it.
  static std::string EntryFault(const char* entry);

  int GetRangeCount();
  int GetPatternCount();

private:
  // Splits an entry into its two bounds and sorts it into ranges or
  // patterns; false when it is neither.
  static bool Parse(const char* da, const char* a, RANGEIP& range, String& pattern, bool& is_pattern);
  static void SplitEntry(const char* entry, String& da, String& a);
  // Why two parsed bounds make no range the set accepts, or "".
  static std::string BoundsFault(const NETIP& low, const NETIP& high);
  // The reverse-DNS name of ip when it resolves back to ip; empty otherwise.
  String ConfirmedName(const char* ip);
  bool MatchesPattern(const String& host);
  bool InRanges(const NETIP& address);

  CArray<RANGEIP, const RANGEIP&> m_rangeIP;
  CArray<String, const String&> m_rangeDOM;
  CDns* m_dns;
};
