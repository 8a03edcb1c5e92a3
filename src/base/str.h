// String: the one text type of the system. A NUL-terminated byte text that
// doubles as a raw byte buffer (real_buffer_size counts the raw bytes), with a
// scratch buffer for substring and formatting results and the capture texts of
// its last regular-expression match.
//
// Not locked: a String and every pointer it returned belong to one thread.
#pragma once

#include <cstdarg>

#include "base/win_compatible.h"

class String;
template <>
struct is_carray_relocatable<String> : std::true_type {};

class String {
public:
  String();
  String(const char* s);
  String(const String& s);
  String(char c);
  String(int n);
  String(float f);
  virtual ~String();

  String& operator=(const char* s);
  String& operator=(char c);
  String& operator=(const String& s);

  String operator+(char c) const;
  String operator+(const char* s) const;
  String operator+(const String& s) const;
  String& operator+=(char c);
  String& operator+=(const char* s);
  String& operator+=(const String& s);

  void append(char c);
  void append(const char* s);
  void append(const String& s);
  // The one place where the text grows; a null s or a negative count adds no
  // byte (but still gives a string without storage its storage).
  void append(const char* s, int s_length);

  // 0 when this string has no storage or the other side is null.
  int operator==(const char* s) const;
  int operator==(const String& s) const;
  int operator!=(const char* s) const;
  int operator!=(const String& s) const;
  // Unsigned byte order; a missing text counts as the empty text.
  int operator<(const char* s) const;
  int operator<(const String& s) const;
  int operator>(const char* s) const;
  int operator>(const String& s) const;
  // Folds only A-Z; -1, 0 or 1. Independent of the locale.
  static int MyCompare(const char* dst, const char* src);
  int CompareNoCase(const char* s) const;

  void clear();
  void Empty();
  void FreeExtra();
  void Allocate(int s_length);
  int GetCapacity() const;
  char* GetBuffer(int pos) const;
  char* GetData() const;
  operator const char*() const;
  operator const char*();
  String* GetPointer();
  void* GetPointerB() const;
  int size() const;
  int GetLength() const;
  bool IsEmpty() const;
  char& operator[](int i);
  // 0 outside the bytes the string holds (text or raw), so a script can
  // never read past the storage.
  char GetAt(int i) const;
  void SetLenAftherSetBuffer();
  void SetLenAftherSetBuffer(int n);
  void SetBuffer(const char* s, int s_length);
  void AppendBuffer(const char* s, int s_length);
  int GetRealBufferSize() const;

  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void vprintf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

  int Find(const char* search, int pos = 0) const;
  int FindInTheBuffer(const char* search, int pos = 0) const;
  static char* StringFindString(char* pszStart, const char* search);

  // Results live in the scratch buffer until the next substring or format
  // call on this object (or are the storage itself for the whole text).
  const char* Mid(int iFirst, int nCount);
  const char* MidBuffer(int iFirst, int nCount);
  const char* Left(int count);
  const char* Right(int count);

  int Insert(int iIndex, const char* ch);
  int Replace(const char* pszOld, const char* pszNew);
  void TrimRight();
  void TrimLeft();
  void Trim();
  const char* MakeUpper();
  const char* MakeLower();

  // 1 when the pattern matches the text; groups 1 onward go to m_result.
  // Options are the classic compile option numbers (see PatternOptions).
  int eq(const char* pattern, int options);
  int ReplaceRE(const char* pattern, const char* with, int options);

  // Capture texts of the last successful eq (group 1 at index 0).
  CArray<String, const String&> m_result;

private:
  bool Holds(const char* p) const;
  int RawSize() const;
  char* NewScratch(int size);
  void FormatIntoScratch(bool replace, const char* format, va_list args);
  const char* CopyToScratch(int first, int count, int total);

  char* data = nullptr;
  int length = 0;
  int capacity = 0;
  int real_buffer_size = 0;
  char* m_res = nullptr;
  int m_res_size = 0;  // bytes allocated at m_res, so it can be reused
};

// Translates the classic compile option numbers that callers, scripts and
// stored files use into PCRE2 compile options: 0x1 caseless, 0x2 multiline,
// 0x4 dot-all, 0x8 extended, 0x10 anchored, 0x20 dollar-end-only,
// 0x200 ungreedy, 0x800 UTF-8, 0x1000 no-auto-capture; other bits are ignored.
unsigned int PatternOptions(int classic);

// printf-style formatting into res (at most 1023 characters); returns its text.
const char* FORMAT(String& res, const char* text, ...) __attribute__((format(printf, 2, 3)));
