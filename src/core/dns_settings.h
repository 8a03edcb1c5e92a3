// The [DNS] name servers and [DNSBL] zones as the resolver and the blocklist
// client take them, and what in them cannot work as written.
#pragma once

#include <string>
#include <vector>

#include "base/str.h"

class CFileINI;
struct CConfigValues;

// A name server entry without the blanks around it.
std::string NameServerText(const String& entry);
// True when the resolver takes the (trimmed) entry: a dotted IPv4 address,
// or any text of eight characters or more.
bool IsNameServerEntry(const std::string& entry);
// A zone entry ("zone|weight") without the blanks around the zone and the
// weight.
std::string ZoneText(const String& entry);

// The lines that tell the operator, once per load, which [DNS] nameserver_N
// and [DNSBL] nameserver_N entries of ini cannot work (with key and text),
// that no name server is left when none can, the zones a gap in the
// numbering hides and more zones than [DNSBL] maxreplies; values are those
// read from ini.
std::vector<std::string> DnsSettingNotices(CFileINI& ini, const CConfigValues& values);
