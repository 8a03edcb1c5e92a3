/*
 * Normalises and checks domain names; the check walks the name once and treats the closing NUL
 * like a dot, so the last label is checked too.
 */
#include "engines/stores/domain_name.h"

#include <cstring>

String NormalisedDomainName(const char* domain) {
  String name(domain != nullptr ? domain : "");
  name.MakeLower();
  name.Trim();
  return name;
}

bool IsValidDomainName(const char* name) {
  if (name == nullptr) return false;
  // strnlen stops at 254, which is enough to tell a name longer than 253 characters without
  // reading all of it.
  const size_t size = strnlen(name, 254);
  if (size == 0 || size > 253) return false;
  size_t label = 0;
  char previous = '.';
  for (size_t i = 0; i <= size; ++i) {
    const char c = name[i];
    if (c == '.' || c == '\0') {
      if (label == 0 || previous == '-') return false;
      label = 0;
    } else {
      const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      if (!letter_or_digit && !(c == '-' && label > 0)) return false;
      if (++label > 63) return false;
    }
    previous = c;
  }
  return true;
}
