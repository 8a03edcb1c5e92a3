#pragma once

#include "base/str.h"
#include "engines/dns/dnsbl.h"

// The blocklist look-ups scripts make: the total weight of the listing
// zones for ip, 0 when the lookup fails (null blocklist client or address,
// no answer); and the listing zones' text into res, "" when it fails.
float DnsBLScore(CDnsBL* bl, const char* ip);
const char* DnsBLZonesText(CDnsBL* bl, String& res, const char* ip);
