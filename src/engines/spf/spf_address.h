// Dotted IPv4 addresses as SPF compares them: four bytes in text order.
#pragma once

namespace spf {

// Parses exactly four groups of one to three decimal digits, each at most
// 255, joined by "."; the character after the fourth group must be the end
// of the text, a blank or term. False (bytes unspecified) otherwise.
bool aton4(const char* text, unsigned char* bytes, char term);

// True when the first bits bits (clamped to 0..32) of the two addresses are
// equal; 0 bits match everything.
bool addrequal(const unsigned char* a, const unsigned char* b, int bits);

}  // namespace spf
