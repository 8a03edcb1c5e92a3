#pragma once

#include <cstring>

#include "base/str.h"

// Byte-exact helpers on String contents (session bytes may hold NUL).

// Offset of the first occurrence of `needle` at or after `from`, or -1.
inline int FindBytes(const String& text, const char* needle, int from = 0) {
  const int size = text.size();
  const int needle_size = static_cast<int>(std::strlen(needle));
  if (from < 0 || from > size || needle_size == 0 || text.GetData() == nullptr) return -1;
  const void* hit = memmem(text.GetData() + from, size - from, needle, needle_size);
  return hit ? static_cast<int>(static_cast<const char*>(hit) - text.GetData()) : -1;
}

// Removes the first `count` bytes.
inline void DropFront(String& text, int count) {
  if (count <= 0) return;
  if (count >= text.size()) {
    text.Empty();
    return;
  }
  String rest;
  rest.append(text.GetData() + count, text.size() - count);
  text = rest;
}

// Moves the first `count` bytes of `from` to the end of `to`.
inline void MoveFront(String& from, String& to, int count) {
  if (count > from.size()) count = from.size();
  if (count <= 0) return;
  to.append(from.GetData(), count);
  DropFront(from, count);
}

// Keeps only the first `count` bytes.
inline void DropBack(String& text, int count) {
  if (count >= text.size()) return;
  String kept;
  kept.append(text.GetData(), count < 0 ? 0 : count);
  text = kept;
}
