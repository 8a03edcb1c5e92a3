// Checks a downloaded phishing rule set before anything of it is used.
#pragma once

#include "base/fileini.h"
#include "base/str.h"

class CBrevantHTTPClient;

namespace phishing_update {

// True when the client's last response is a complete 200 whose body is an
// INI text (no NUL) with a "firm" above old_firm, every count within
// 0..max_count and matched by its keys, host names as domains and only
// patterns that compile. down then holds the parsed text.
bool Verify(const CBrevantHTTPClient& client, int old_firm, int max_count, CFileINI& down);

// True when the pattern, with "#D#" standing for a host name, compiles
// under the option mask.
bool PatternCompiles(const char* pattern, int options);

}  // namespace phishing_update
