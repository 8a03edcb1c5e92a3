/*
 * Computes MD5 digests in three steps on one context. MD5Init sets the starting state. MD5Update
 * passes bytes through the context's 64-byte buffer and compresses each full block with
 * TransformBytes. MD5Final pads the data, appends the bit length and writes the 16 digest bytes.
 * MD5Final wipes the context, so it must be initialised again before reuse. MD5 and MD5Thread run
 * the whole sequence over a NUL-terminated text and print the digest as 32 lower-case hex digits:
 * MD5 into a per-thread buffer, MD5Thread appended to the caller's text.
 */
#include "base/checksum_md5.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

// Reads four bytes as a little-endian word, so the same bytes give the same word on any host.
uint32_t LoadLittleEndian(const unsigned char* p) {
  uint32_t word;
  // On little-endian hosts the bytes are already in word order; memcpy also avoids an unaligned
  // 32-bit read from a block pointer that may point anywhere in the caller's data.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, p, 4);
  } else {
    word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  return word;
}

// Writes the low byte first, whatever the host's order, so digests and length fields come out the
// same on every host.
void StoreLittleEndian(unsigned char* p, uint32_t word) {
  p[0] = static_cast<unsigned char>(word);
  p[1] = static_cast<unsigned char>(word >> 8);
  p[2] = static_cast<unsigned char>(word >> 16);
  p[3] = static_cast<unsigned char>(word >> 24);
}

// The four round functions, in the forms that need the fewest operations.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// One MD5 step: mixes b, c and d with the round function, adds the message word and the step
// constant, rotates, and adds b. Only a changes, so each call passes the four words in a new
// order.
template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, uint32_t constant, int shift) {
  a = b + std::rotl(a + Fn(b, c, d) + word + constant, shift);
}

// One compression of a 64-byte block given as bytes, so whole blocks of the
// caller's data need no copy.
void TransformBytes(uint32_t* state, const unsigned char* block) {
  // The 16 words are taken from the block once, then picked in a different order in each round.
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLittleEndian(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // Four rounds of 16 steps each. The argument order rotates a, d, c, b so every state word is
  // updated four times per round.
  Step<F>(a, b, c, d, x[0], 0xd76aa478, 7);
  Step<F>(d, a, b, c, x[1], 0xe8c7b756, 12);
  Step<F>(c, d, a, b, x[2], 0x242070db, 17);
  Step<F>(b, c, d, a, x[3], 0xc1bdceee, 22);
  Step<F>(a, b, c, d, x[4], 0xf57c0faf, 7);
  Step<F>(d, a, b, c, x[5], 0x4787c62a, 12);
  Step<F>(c, d, a, b, x[6], 0xa8304613, 17);
  Step<F>(b, c, d, a, x[7], 0xfd469501, 22);
  Step<F>(a, b, c, d, x[8], 0x698098d8, 7);
  Step<F>(d, a, b, c, x[9], 0x8b44f7af, 12);
  Step<F>(c, d, a, b, x[10], 0xffff5bb1, 17);
  Step<F>(b, c, d, a, x[11], 0x895cd7be, 22);
  Step<F>(a, b, c, d, x[12], 0x6b901122, 7);
  Step<F>(d, a, b, c, x[13], 0xfd987193, 12);
  Step<F>(c, d, a, b, x[14], 0xa679438e, 17);
  Step<F>(b, c, d, a, x[15], 0x49b40821, 22);

  Step<G>(a, b, c, d, x[1], 0xf61e2562, 5);
  Step<G>(d, a, b, c, x[6], 0xc040b340, 9);
  Step<G>(c, d, a, b, x[11], 0x265e5a51, 14);
  Step<G>(b, c, d, a, x[0], 0xe9b6c7aa, 20);
  Step<G>(a, b, c, d, x[5], 0xd62f105d, 5);
  Step<G>(d, a, b, c, x[10], 0x02441453, 9);
  Step<G>(c, d, a, b, x[15], 0xd8a1e681, 14);
  Step<G>(b, c, d, a, x[4], 0xe7d3fbc8, 20);
  Step<G>(a, b, c, d, x[9], 0x21e1cde6, 5);
  Step<G>(d, a, b, c, x[14], 0xc33707d6, 9);
  Step<G>(c, d, a, b, x[3], 0xf4d50d87, 14);
  Step<G>(b, c, d, a, x[8], 0x455a14ed, 20);
  Step<G>(a, b, c, d, x[13], 0xa9e3e905, 5);
  Step<G>(d, a, b, c, x[2], 0xfcefa3f8, 9);
  Step<G>(c, d, a, b, x[7], 0x676f02d9, 14);
  Step<G>(b, c, d, a, x[12], 0x8d2a4c8a, 20);

  Step<H>(a, b, c, d, x[5], 0xfffa3942, 4);
  Step<H>(d, a, b, c, x[8], 0x8771f681, 11);
  Step<H>(c, d, a, b, x[11], 0x6d9d6122, 16);
  Step<H>(b, c, d, a, x[14], 0xfde5380c, 23);
  Step<H>(a, b, c, d, x[1], 0xa4beea44, 4);
  Step<H>(d, a, b, c, x[4], 0x4bdecfa9, 11);
  Step<H>(c, d, a, b, x[7], 0xf6bb4b60, 16);
  Step<H>(b, c, d, a, x[10], 0xbebfbc70, 23);
  Step<H>(a, b, c, d, x[13], 0x289b7ec6, 4);
  Step<H>(d, a, b, c, x[0], 0xeaa127fa, 11);
  Step<H>(c, d, a, b, x[3], 0xd4ef3085, 16);
  Step<H>(b, c, d, a, x[6], 0x04881d05, 23);
  Step<H>(a, b, c, d, x[9], 0xd9d4d039, 4);
  Step<H>(d, a, b, c, x[12], 0xe6db99e5, 11);
  Step<H>(c, d, a, b, x[15], 0x1fa27cf8, 16);
  Step<H>(b, c, d, a, x[2], 0xc4ac5665, 23);

  Step<I>(a, b, c, d, x[0], 0xf4292244, 6);
  Step<I>(d, a, b, c, x[7], 0x432aff97, 10);
  Step<I>(c, d, a, b, x[14], 0xab9423a7, 15);
  Step<I>(b, c, d, a, x[5], 0xfc93a039, 21);
  Step<I>(a, b, c, d, x[12], 0x655b59c3, 6);
  Step<I>(d, a, b, c, x[3], 0x8f0ccc92, 10);
  Step<I>(c, d, a, b, x[10], 0xffeff47d, 15);
  Step<I>(b, c, d, a, x[1], 0x85845dd1, 21);
  Step<I>(a, b, c, d, x[8], 0x6fa87e4f, 6);
  Step<I>(d, a, b, c, x[15], 0xfe2ce6e0, 10);
  Step<I>(c, d, a, b, x[6], 0xa3014314, 15);
  Step<I>(b, c, d, a, x[13], 0x4e0811a1, 21);
  Step<I>(a, b, c, d, x[4], 0xf7537e82, 6);
  Step<I>(d, a, b, c, x[11], 0xbd3af235, 10);
  Step<I>(c, d, a, b, x[2], 0x2ad7d2bb, 15);
  Step<I>(b, c, d, a, x[9], 0xeb86d391, 21);

  // Adds the block's result to the previous state rather than replacing it, so each block depends
  // on all the blocks before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// out needs 33 bytes. Each byte gives two digits, high nibble first: 0x3c prints as "3c".
void PrintHex(const unsigned char* digest, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 15];
  }
  out[32] = '\0';
}

void DigestText(const char* text, unsigned char* digest) {
  MD5Context_t ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const unsigned char*>(text), static_cast<unsigned int>(std::strlen(text)));
  MD5Final(digest, &ctx);
}

}  // namespace

// Fixed starting words defined by MD5, and a message length of zero.
void MD5Init(MD5Context_t* ctx) {
  ctx->buf[0] = 0x67452301;
  ctx->buf[1] = 0xefcdab89;
  ctx->buf[2] = 0x98badcfe;
  ctx->buf[3] = 0x10325476;
  ctx->bits[0] = 0;
  ctx->bits[1] = 0;
}

void MD5Transform(unsigned int* buf, const unsigned int* in) {
  // The words are little-endian in memory, whatever the host's order.
  TransformBytes(buf, reinterpret_cast<const unsigned char*>(in));
}

void MD5Update(MD5Context_t* ctx, const unsigned char* buf, unsigned int len) {
  // The bit count modulo 512, in bytes, is how much of a partial block is waiting. After 70 bytes,
  // bits[0] is 560, 560 >> 3 is 70, and 70 & 63 is 6.
  uint32_t used = (ctx->bits[0] >> 3) & 63;  // bytes already in ctx->in
  // The bit count is kept in two 32-bit words. len << 3 drops len's top three bits, and a wrap of
  // the low word shows as low becoming smaller than before.
  uint32_t low = ctx->bits[0] + (len << 3);
  if (low < ctx->bits[0]) ++ctx->bits[1];
  ctx->bits[0] = low;
  // Carries the top three bits of len into the high word. For len = 0x20000000, len << 3 is 0 and
  // len >> 29 is 1, so the total stays exact.
  ctx->bits[1] += len >> 29;

  // A partial block must be filled and compressed first; the new bytes cannot be compressed in
  // place while older ones are waiting.
  if (used != 0) {
    uint32_t room = 64 - used;
    if (len < room) {
      std::memcpy(ctx->in + used, buf, len);
      return;
    }
    std::memcpy(ctx->in + used, buf, room);
    TransformBytes(ctx->buf, ctx->in);
    buf += room;
    len -= room;
  }
  // Whole blocks are compressed straight from the caller's buffer; only the tail of under 64 bytes
  // is copied into ctx->in.
  for (; len >= 64; buf += 64, len -= 64) TransformBytes(ctx->buf, buf);
  std::memcpy(ctx->in, buf, len);
}

void MD5Final(unsigned char* digest, MD5Context_t* ctx) {
  uint32_t used = (ctx->bits[0] >> 3) & 63;
  // used is at most 63 here, so the 0x80 marker always fits.
  ctx->in[used++] = 0x80;
  // The last 8 bytes of the final block hold the length. When the marker leaves more than 56 bytes
  // used (used was 56 to 63), the padding runs into an extra block. With 55 bytes used, the marker
  // makes 56 and one block is enough.
  if (used > 56) {
    std::memset(ctx->in + used, 0, 64 - used);
    TransformBytes(ctx->buf, ctx->in);
    used = 0;
  }
  std::memset(ctx->in + used, 0, 56 - used);
  StoreLittleEndian(ctx->in + 56, ctx->bits[0]);
  StoreLittleEndian(ctx->in + 60, ctx->bits[1]);
  TransformBytes(ctx->buf, ctx->in);
  for (int i = 0; i < 4; ++i) StoreLittleEndian(digest + 4 * i, ctx->buf[i]);
  std::memset(ctx, 0, sizeof(*ctx));  // no trace of the data left behind
}

char* MD5_Print(unsigned char* hash) {
  // Per thread, so concurrent callers never see each other's digests.
  thread_local char szReturn[33];
  PrintHex(hash, szReturn);
  return szReturn;
}

// Returns null for null input; otherwise returns the per-thread text that MD5_Print overwrites on
// the thread's next call.
char* MD5(const char* dati) {
  if (dati == nullptr) return nullptr;
  unsigned char digest[16];
  DigestText(dati, digest);
  return MD5_Print(digest);
}

void MD5Thread(const char* dati, char* res) {
  if (dati == nullptr || res == nullptr) return;
  unsigned char digest[16];
  DigestText(dati, digest);
  // Writes after the text's current end, so res must already be NUL-terminated.
  PrintHex(digest, res + std::strlen(res));
}
