// The address range lists of the configuration ([FIREWALL] relayip_N,
// [DNSBL] wip_N, [GREYLIST] wip_N, [READMIN] ip_allow_N) and what in them
// the range sets drop.
#pragma once

#include <string>
#include <vector>

struct CConfigValues;

// The lines that tell the operator, once per load, each entry of the range
// lists that no range set takes, with its key, its text and the reason.
std::vector<std::string> RangeSettingNotices(const CConfigValues& values);
