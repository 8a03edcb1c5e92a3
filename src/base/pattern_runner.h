// Runs compiled PCRE2 patterns within the system's bounds on one match, so
// that no pattern and no text can hang a worker or exhaust its memory. One
// runner per thread holds the match data, the limits and the JIT stack.
#pragma once

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include <cstddef>
#include <cstdint>

class PatternRunner {
public:
  // Offset pairs kept per match: the whole match and 9 groups.
  static constexpr uint32_t kPairs = 10;

  static PatternRunner& ForThisThread();

  PatternRunner();
  ~PatternRunner();
  PatternRunner(const PatternRunner&) = delete;
  PatternRunner& operator=(const PatternRunner&) = delete;

  // Runs the pattern once from offset 0; PCRE2's result code.
  int Match(const pcre2_code* code, const char* subject, size_t length);
  // The same through the JIT's direct entry, for code the JIT compiled and
  // that does not use UTF (the entry checks neither).
  int MatchJitted(const pcre2_code* code, const char* subject, size_t length);
  // The offsets of the last Match.
  const PCRE2_SIZE* Offsets() const { return pcre2_get_ovector_pointer(match_data_); }

private:
  pcre2_match_data* match_data_;
  pcre2_match_context* context_;
  pcre2_jit_stack* jit_stack_;
};
