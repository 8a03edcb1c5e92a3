// Checks a downloaded phishing rule set before anything of it is used.
#pragma once

#include "base/fileini.h"
#include "base/str.h"

namespace phishing_update {

// True when a response is a complete 200 (complete: read until the peer
// closed) whose body is an INI text (no NUL) with a "firm" above old_firm,
// every count within 0..max_count and matched by its keys, host names as
// domains and only patterns that compile. down then holds the parsed text.
bool Verify(const String& status_line, const String& header, const String& body, bool complete, int old_firm,
            int max_count, CFileINI& down);

// True when the pattern, with "#D#" standing for a host name, compiles
// under the option mask.
bool PatternCompiles(const char* pattern, int options);
// The compiler's reason why it does not compile; "" when it does.
String PatternError(const char* pattern, int options);

}  // namespace phishing_update
