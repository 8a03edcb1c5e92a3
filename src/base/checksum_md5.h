#pragma once

// MD5 digests as defined by RFC 1321; stores key their records by the 32
// lower-case hex digits of a digest.

// The running state of one digest.
struct MD5Context_t {
  unsigned int buf[4];   // state words A, B, C, D
  unsigned int bits[2];  // message length in bits, low word first
  unsigned char in[64];  // the block being filled
};

void MD5Init(MD5Context_t* ctx);
void MD5Update(MD5Context_t* ctx, const unsigned char* buf, unsigned int len);
// Pads the last block, writes the 16-byte digest and leaves ctx wiped.
void MD5Final(unsigned char* digest, MD5Context_t* ctx);
// Compresses one 64-byte block (sixteen little-endian words) into buf.
void MD5Transform(unsigned int* buf, const unsigned int* in);

// The 16 bytes as 32 lower-case hex digits, in a buffer of the calling
// thread that the thread's next call overwrites.
char* MD5_Print(unsigned char* hash);
// Digest of the text up to its NUL, printed by MD5_Print; null for null.
char* MD5(const char* dati);
// Appends the digest's 32 hex digits to the NUL-terminated text at res, which
// must have 33 free bytes behind it. Nothing for a null argument.
void MD5Thread(const char* dati, char* res);
