/*
 * Maps each record pointer to its key compiled by PCRE2, charging the compiled size plus a fixed
 * overhead against the budget. Matches falls back to String::eq for any record not in the map, and
 * Forget and Clear free the compiled code.
 */
#include "base/db_ram_patterns.h"

#include "base/str.h"

namespace {

constexpr size_t kEntryOverhead = 64;  // map node and bookkeeping

size_t CodeSize(const pcre2_code* code) {
  size_t size = 0;
  if (code != nullptr) pcre2_pattern_info(code, PCRE2_INFO_SIZE, &size);
  return size;
}

}  // namespace

void RecordPatterns::Compile(const void* record, const char* key) {
  // The budget is checked before compiling, so the last compile may carry m_bytes past
  // kBudgetBytes by one entry.
  if (m_bytes >= kBudgetBytes || m_compiled.count(record) != 0) return;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(key), PCRE2_ZERO_TERMINATED, PatternOptions(1), &error,
                                   &offset, nullptr);
  // A failed compile is stored too, with null code and the overhead charged, so the key is not
  // compiled again and Matches answers false for it.
  const Compiled compiled{code, CodeSize(code) + kEntryOverhead};
  m_bytes += compiled.bytes;
  m_compiled.emplace(record, compiled);
}

bool RecordPatterns::Matches(const void* record, const char* key, const char* subject, size_t length) const {
  if (length == 0) return false;  // eq matches nothing in an empty text
  const auto found = m_compiled.find(record);
  if (found == m_compiled.end()) {
    String text(subject);
    return text.eq(key, 1) == 1;
  }
  const pcre2_code* code = found->second.code;
  return code != nullptr && PatternRunner::ForThisThread().Match(code, subject, length) >= 0;
}

void RecordPatterns::Forget(const void* record) {
  auto found = m_compiled.find(record);
  if (found == m_compiled.end()) return;
  // The entry's charge is given back, so its bytes are free for later compiles.
  m_bytes -= found->second.bytes;
  pcre2_code_free(found->second.code);
  m_compiled.erase(found);
}

void RecordPatterns::Clear() {
  for (auto& [record, compiled] : m_compiled) pcre2_code_free(compiled.code);
  m_compiled.clear();
  m_bytes = 0;
}
