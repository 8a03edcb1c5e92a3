#pragma once

#include "base/str.h"
#include "engines/dns/dns.h"

// The DNS look-ups scripts make, as text. Every function writes its result
// into res and returns res's text: "" for a null name or resolver, a failed
// query or a reply without answers. The query waits timeout_ms per attempt.

// The first answer of type for name, or (all) every answer joined by ";".
const char* DnsAnswersText(CDns* dns, String& res, const char* name, int type, bool all, int timeout_ms);

// The address of hostname: an A answer that is not a dotted IPv4 address is
// an alias, resolved again, at most max_hops times; a longer chain or a loop
// of aliases gives "".
const char* DnsResolveText(CDns* dns, String& res, const char* hostname, int max_hops, int timeout_ms);
