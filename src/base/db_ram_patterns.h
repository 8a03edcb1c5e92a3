// The stored keys of a record store compiled as case-insensitive patterns,
// kept per record: a pattern lookup compiles each key once, not at every
// call (the per-thread cache of String::eq cannot hold a whole store). The
// compiled forms stay within a byte budget; a key beyond it is matched
// through String::eq, with the same result.
//
// Not locked: the store guards it. Compile changes it (one thread at a time,
// no Matches meanwhile); Matches only reads, so many threads may match at
// once. The store forgets each record here before freeing it.
#pragma once

#include <cstddef>
#include <unordered_map>

#include "base/pattern_runner.h"

class RecordPatterns {
public:
  static constexpr size_t kBudgetBytes = 32 * 1024 * 1024;

  RecordPatterns() = default;
  ~RecordPatterns() { Clear(); }
  RecordPatterns(const RecordPatterns&) = delete;
  RecordPatterns& operator=(const RecordPatterns&) = delete;

  // Compiles the key of record, unless it is already or the budget is spent.
  void Compile(const void* record, const char* key);
  // True when subject (length bytes, no NUL) matches the key of record
  // taken as a case-insensitive pattern, as String(subject).eq(key, 1) says.
  bool Matches(const void* record, const char* key, const char* subject, size_t length) const;
  void Forget(const void* record);
  void Clear();

private:
  struct Compiled {
    pcre2_code* code;  // null: the key is no valid pattern
    size_t bytes;
  };

  std::unordered_map<const void*, Compiled> m_compiled;
  size_t m_bytes = 0;
};
