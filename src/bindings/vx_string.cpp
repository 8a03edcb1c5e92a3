/*
 * Text and number helpers inherited by script classes. Each method rebuilds its own member buffer
 * from the argument and returns that buffer's text, so methods never share a result buffer. The
 * local helpers treat only the byte 0x20 as a space and change case by ASCII arithmetic, leaving
 * every other byte as it is.
 */
#include "bindings/vx_string.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/textnum.h"
#include "base/utility.h"

namespace {

const char* Safe(const char* text) { return text != nullptr ? text : ""; }

// Replaces buf by count bytes of text and returns its text.
const char* Keep(String& buf, const char* text, size_t count) {
  // Emptied first, so the result never carries text from an earlier call.
  buf = "";
  buf.append(text, static_cast<int>(count));
  return buf.GetData();
}

const char* SkipSpaces(const char* text) {
  while (*text == ' ') ++text;
  return text;
}

// Length of text without its trailing spaces.
size_t LengthWithoutTrailingSpaces(const char* text) {
  size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

const char* MapBytes(String& buf, const char* text, char (*map)(char)) {
  buf = "";
  for (text = Safe(text); *text != '\0'; ++text) buf.append(map(*text));
  return buf.GetData();
}

}  // namespace

const char* VX_String::SubStr(const char* str, int start, int end) {
  str = Safe(str);
  const size_t length = std::strlen(str);
  // Example: SubStr("hello", 1, 3) gives "ell", and a start of 9 gives "". A negative start counts
  // as 0, a negative end as 0 bytes, and a count past the end is cut there.
  const size_t first = start < 0 ? 0 : static_cast<size_t>(start);
  if (first >= length) return Keep(m_buf_substr, "", 0);
  size_t count = end < 0 ? 0 : static_cast<size_t>(end);
  if (count > length - first) count = length - first;
  return Keep(m_buf_substr, str + first, count);
}

const char* VX_String::Trim(const char* dati) {
  const char* text = SkipSpaces(Safe(dati));
  return Keep(m_buf_trim, text, LengthWithoutTrailingSpaces(text));
}

const char* VX_String::TrimLeft(const char* dati) {
  const char* text = SkipSpaces(Safe(dati));
  return Keep(m_buf_trim_left, text, std::strlen(text));
}

const char* VX_String::TrimRight(const char* dati) {
  const char* text = Safe(dati);
  return Keep(m_buf_trim_right, text, LengthWithoutTrailingSpaces(text));
}

const char* VX_String::TrimInternal(const char* dati) {
  m_buf_trim_internal = "";
  bool pendingSpace = false;
  // A leading run also becomes one space, because the pending space is written before the next
  // byte. Example: "  a  b  " gives " a b".
  for (const char* text = Safe(dati); *text != '\0'; ++text) {
    if (*text == ' ') {
      pendingSpace = true;
      continue;
    }
    if (pendingSpace) m_buf_trim_internal.append(' ');
    pendingSpace = false;
    m_buf_trim_internal.append(*text);
  }
  return m_buf_trim_internal.GetData();
}

const char* VX_String::Lc(const char* str) { return MapBytes(m_buf_trim_lc, str, AsciiLower); }

const char* VX_String::Uc(const char* str) { return MapBytes(m_buf_trim_uc, str, AsciiUpper); }

const char* VX_String::Split(const char* dati, char separatore, int pos) {
  const char* text = Safe(dati);
  if (separatore == '\0') {
    // Without a separator the whole text is field 0 (a search for the NUL
    // would find the terminator and read past it).
    return pos == 0 ? Keep(m_buf_split, text, std::strlen(text)) : Keep(m_buf_split, "", 0);
  }
  String field;
  // field receives the text of one field, and its length, not a zero search, bounds the copy
  // below.
  SubString(field, text, pos, separatore);
  return Keep(m_buf_split, Safe(field.GetData()), static_cast<size_t>(field.GetLength()));
}

const char* VX_String::Replace(const char* dati, const char* search, const char* newdati) {
  // The text is copied first and replaced inside the member buffer, so the argument is never
  // changed. A null or empty search, or a null newdati, leaves the copy as it is.
  Keep(m_buf_replace, Safe(dati), std::strlen(Safe(dati)));
  if (search != nullptr && *search != '\0' && newdati != nullptr) {
    m_buf_replace.Replace(search, newdati);
  }
  return m_buf_replace.GetData();
}

int VX_String::StrLen(const char* dati) { return static_cast<int>(std::strlen(Safe(dati))); }

char VX_String::Chr(int v) {
  // Only the low 8 bits count, so 321 gives 65, the byte 'A'. The byte is also kept in m_buf_chr.
  const char c = static_cast<char>(static_cast<unsigned char>(v & 0xff));
  m_buf_chr = "";
  m_buf_chr.append(c);
  return c;
}

// The byte is read as signed, so 0xE9 gives -23, not 233.
int VX_String::Ord(char v) { return static_cast<signed char>(v); }

float VX_String::CharToFloat(const char* v) { return TextToFloat(Safe(v)); }

int VX_String::CharToInt(const char* v) { return TextToInt(Safe(v)); }

const char* VX_String::FloatToChar(float v) {
  // With %g, 0.5 gives "0.5" and 10000000 gives "1e+07".
  m_buf_ftoc.Format("%g", static_cast<double>(v));
  return m_buf_ftoc.GetData();
}

const char* VX_String::IntToChar(int v) {
  m_buf_itoc.Format("%d", v);
  return m_buf_itoc.GetData();
}

int VX_String::FloatToInt(float v) {
  if (std::isnan(v)) return 0;
  // 2147483648 is 2^31, which a float holds exactly while INT_MAX it does not, so any float at or
  // above 2^31 is out of range. The lower bound -2^31 equals INT_MIN exactly. Inside the range,
  // 3.9 gives 3 and -3.9 gives -3.
  if (v >= 2147483648.0f) return INT_MAX;
  if (v <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(v);
}

float VX_String::IntToFloat(int v) { return static_cast<float>(v); }

int VX_String::CompareStringNoCase(const char* dst, const char* src) {
  // A null on either side gives 0 without calling MyCompare.
  if (dst == nullptr || src == nullptr) return 0;
  return String::MyCompare(dst, src);
}
