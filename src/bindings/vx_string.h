#pragma once

#include "base/str.h"

// Small text and number conversions that every host script class inherits.
// Comparisons and case changes are by byte, ASCII only; a space is the byte
// 0x20 only. A null text argument counts as the empty text. Each text result
// lives in the method's own buffer until the same method runs again.
class VX_String {
public:
  VX_String() = default;
  virtual ~VX_String() = default;

  // Up to `end` bytes (a length, not an end index) from index `start`.
  const char* SubStr(const char* str, int start, int end);
  const char* Trim(const char* dati);
  const char* TrimLeft(const char* dati);
  const char* TrimRight(const char* dati);
  // Runs of spaces become one space; trailing spaces go.
  const char* TrimInternal(const char* dati);
  const char* Lc(const char* str);
  const char* Uc(const char* str);
  // Field `pos` (from 0) of `dati` cut at `separatore`; a separator of code 0
  // counts as absent.
  const char* Split(const char* dati, char separatore, int pos);
  const char* Replace(const char* dati, const char* search, const char* newdati);
  int StrLen(const char* dati);
  char Chr(int v);
  int Ord(char v);
  float CharToFloat(const char* v);
  int CharToInt(const char* v);
  const char* FloatToChar(float v);
  const char* IntToChar(int v);
  // Truncated toward zero; out-of-range values saturate and NaN gives 0.
  int FloatToInt(float v);
  float IntToFloat(int v);
  int CompareStringNoCase(const char* dst, const char* src);

private:
  String m_buf_substr;
  String m_buf_trim;
  String m_buf_trim_left;
  String m_buf_trim_right;
  String m_buf_trim_internal;
  String m_buf_trim_lc;
  String m_buf_trim_uc;
  String m_buf_split;
  String m_buf_replace;
  String m_buf_chr;
  String m_buf_ftoc;
  String m_buf_itoc;
};

// Base64 (RFC 4648 alphabet) with CR LF after every 76 characters of full
// groups. The result is a zero-terminated buffer from malloc; the caller
// frees it. A negative size or null input encodes nothing.
char* _Encode64(const unsigned char* input, int bufsize);

// Decodes at most *bufsize characters of input, stopping at the first "=";
// bytes outside the alphabet are skipped. The result is a zero-filled buffer
// from malloc holding the bytes and at least one zero byte; the caller frees
// it. *bufsize receives the count of decoded data bytes. A null bufsize reads
// up to the end of the text.
unsigned char* _Decode64(const char* input, int* bufsize);
