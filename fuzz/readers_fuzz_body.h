// One fuzz input through every lexical reader, checking what any reader must
// hold whatever the text: the consumed count stays inside the text, a copy
// stays inside its buffer and ends with a NUL, and a failure is an engine
// text, never a crash. Shared by the libFuzzer target and the unit test that
// replays generated inputs in every build.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "script/interpreter.h"

namespace readers_fuzz {

inline void require(bool condition) {
  if (!condition) std::abort();
}

// Runs one reader call; a thrown engine text is an allowed outcome.
template <class Read>
void check_call(const char* text, char* buf, int size, Read read) {
  try {
    int consumed = read(text, buf, size);
    require(consumed >= 0 && static_cast<size_t>(consumed) <= std::strlen(text));
    if (buf) require(std::memchr(buf, '\0', static_cast<size_t>(size)) != nullptr);
  } catch (const char*) {
  }
}

// Input layout: byte 0 picks the buffer size, byte 1 the delimiter pair,
// the rest is the text (cut at its first NUL, as a C text is).
inline void run_once(const uint8_t* data, size_t size) {
  if (size < 2) return;
  static const char kPairs[][2] = {{'(', ')'}, {'[', ']'}, {'{', '}'}, {'"', '"'}, {0, ','}, {0, ';'}, {0, '\n'}};
  const int buf_size = data[0] % 48;
  const char open = kPairs[data[1] % 7][0], close = kPairs[data[1] % 7][1];
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  const size_t length = std::strlen(text.c_str());

  Interpreter engine;
  // Exactly buf_size bytes on the heap, so a write past them is caught.
  std::vector<char> storage(static_cast<size_t>(buf_size > 0 ? buf_size : 1));
  for (size_t start = 0; start <= length && start < 16; ++start) {
    const char* s = text.c_str() + start;
    for (char* buf : {buf_size > 0 ? storage.data() : nullptr, static_cast<char*>(nullptr)}) {
      check_call(s, buf, buf_size, [&](const char* t, char* b, int n) { return engine.read_token(t, b, n, nullptr); });
      check_call(s, buf, buf_size, [&](const char* t, char* b, int n) { return engine.read_token(t, b, n, "<=>!&|"); });
      check_call(s, buf, buf_size, [&](const char* t, char* b, int n) { return engine.read_name(t, b, n); });
      check_call(s, buf, buf_size, [&](const char* t, char* b, int n) { return engine.read_digit(t, b, n); });
      check_call(s, buf, buf_size,
                 [&](const char* t, char* b, int n) { return engine.read_block(t, b, n, open, close); });
      check_call(s, buf, buf_size, [&](const char* t, char* b, int n) { return engine.read_area(t, b, n); });
      check_call(s, buf, buf_size, [&](const char* t, char* b, int n) { return engine.read_line(t, b, n); });
    }
    check_call(s, nullptr, 0, [&](const char* t, char*, int) { return engine.skip_spaces(t); });
    check_call(s, nullptr, 0, [&](const char* t, char*, int) { return engine.expect_symbol(t, close) > 0 ? 0 : 0; });
    check_call(s, nullptr, 0, [&](const char* t, char*, int) { return engine.get_symbol(t, ";,)") ? 0 : 0; });
    check_call(s, nullptr, 0, [&](const char* t, char*, int) { return engine.expect_token(t, "else"); });
  }
}

}  // namespace readers_fuzz
