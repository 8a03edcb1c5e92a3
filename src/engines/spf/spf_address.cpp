/*
 * Parses dotted IPv4 text into four bytes and compares two such addresses over a prefix length.
 */
#include "engines/spf/spf_address.h"

#include <cstring>

namespace spf {

bool aton4(const char* text, unsigned char* bytes, char term) {
  if (text == nullptr) return false;
  const char* p = text;
  for (int group = 0; group < 4; ++group) {
    if (group > 0 && *p++ != '.') return false;
    int value = 0;
    int digits = 0;
    // At most three digits are read per group, so "1234.0.0.0" leaves a fourth digit where a dot
    // is expected and fails.
    while (*p >= '0' && *p <= '9' && digits < 3) {
      value = value * 10 + (*p++ - '0');
      ++digits;
    }
    if (digits == 0 || value > 255) return false;
    bytes[group] = static_cast<unsigned char>(value);
  }
  return *p == '\0' || *p == ' ' || (term != '\0' && *p == term);
}

bool addrequal(const unsigned char* a, const unsigned char* b, int bits) {
  if (bits <= 0) return true;
  if (bits > 32) bits = 32;
  const int whole = bits / 8;
  if (std::memcmp(a, b, static_cast<size_t>(whole)) != 0) return false;
  const int rest = bits % 8;
  if (rest == 0) return true;
  // For 20 bits: two whole bytes are compared, then the third under mask 0xF0.
  const unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace spf
