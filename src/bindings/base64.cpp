/*
 * Encodes bytes as base64 text with = padding and a CRLF after every 76 characters, and decodes
 * such text back to bytes. Decoding skips any character outside the alphabet and stops at the
 * first =. Both functions return calloc buffers, zero-filled so the result ends with a terminator,
 * and both return null when allocation fails.
 */
#include <cstdlib>
#include <cstring>

#include "bindings/vx_string.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Marker for characters outside the alphabet; it lies above every 6-bit value, so it cannot
// collide with one.
constexpr unsigned char kSkip = 130;
constexpr size_t kLineChars = 76;

struct DecodeTable {
  unsigned char value[256];
  constexpr DecodeTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = kSkip;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  }
};

constexpr DecodeTable kDecode;

}  // namespace

char* _Encode64(const unsigned char* input, int bufsize) {
  const size_t count = input == nullptr || bufsize < 0 ? 0 : static_cast<size_t>(bufsize);
  const size_t groups = count / 3;
  const size_t rest = count % 3;
  // One CRLF per complete 76-character line, including after the last one: 57 bytes make 19
  // groups, 76 characters and one CRLF.
  const size_t lineEnds = groups * 4 / kLineChars;
  char* out = static_cast<char*>(std::calloc(groups * 4 + lineEnds * 2 + (rest ? 4 : 0) + 1, 1));
  if (out == nullptr) return nullptr;

  char* o = out;
  size_t onLine = 0;
  for (size_t g = 0; g < groups; ++g) {
    const unsigned char* in = input + g * 3;
    const unsigned int bits = (in[0] << 16) | (in[1] << 8) | in[2];
    *o++ = kAlphabet[(bits >> 18) & 63];
    *o++ = kAlphabet[(bits >> 12) & 63];
    *o++ = kAlphabet[(bits >> 6) & 63];
    *o++ = kAlphabet[bits & 63];
    onLine += 4;
    if (onLine == kLineChars) {
      *o++ = '\r';
      *o++ = '\n';
      onLine = 0;
    }
  }
  if (rest > 0) {
    const unsigned char* in = input + groups * 3;
    const unsigned int bits = (in[0] << 16) | (rest == 2 ? in[1] << 8 : 0);
    *o++ = kAlphabet[(bits >> 18) & 63];
    *o++ = kAlphabet[(bits >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(bits >> 6) & 63] : '=';
    *o++ = '=';
  }
  return out;
}

unsigned char* _Decode64(const char* input, int* bufsize) {
  if (input == nullptr) input = "";
  size_t limit = std::strlen(input);
  if (bufsize != nullptr) {
    // On entry, *bufsize caps how many characters are read; on return, it holds the decoded byte
    // count.
    const size_t asked = *bufsize < 0 ? 0 : static_cast<size_t>(*bufsize);
    if (asked < limit) limit = asked;
  }
  const char* pad = static_cast<const char*>(std::memchr(input, '=', limit));
  if (pad != nullptr) limit = static_cast<size_t>(pad - input);

  // Every four characters yield three bytes, plus one byte for the terminator: 6 characters
  // reserve 7 bytes.
  unsigned char* out = static_cast<unsigned char*>(std::calloc((limit + 3) / 4 * 3 + 1, 1));
  if (out == nullptr) return nullptr;

  unsigned char* o = out;
  unsigned int bits = 0;
  int held = 0;
  for (size_t i = 0; i < limit; ++i) {
    const unsigned char value = kDecode.value[static_cast<unsigned char>(input[i])];
    if (value == kSkip) continue;
    bits = (bits << 6) | value;
    if (++held == 4) {
      *o++ = static_cast<unsigned char>(bits >> 16);
      *o++ = static_cast<unsigned char>(bits >> 8);
      *o++ = static_cast<unsigned char>(bits);
      bits = 0;
      held = 0;
    }
  }
  size_t data = static_cast<size_t>(o - out);
  if (held > 0) {
    // An unfinished group is completed with zero values.
    bits <<= 6 * (4 - held);
    *o++ = static_cast<unsigned char>(bits >> 16);
    *o++ = static_cast<unsigned char>(bits >> 8);
    *o++ = static_cast<unsigned char>(bits);
    // Two leftover characters carry one whole byte and three carry two, so data counts only those,
    // although three bytes are written.
    data += held == 1 ? 1 : static_cast<size_t>(held - 1);
  }
  if (bufsize != nullptr) *bufsize = static_cast<int>(data);
  return out;
}
