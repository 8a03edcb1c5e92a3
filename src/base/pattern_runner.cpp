#include "base/pattern_runner.h"

#include <new>

namespace {

// Backtracking steps, nesting depth, the interpreter's heap (KiB) and the
// JIT stack of one match.
constexpr uint32_t kMatchLimit = 2'000'000;
constexpr uint32_t kDepthLimit = 50'000;
constexpr uint32_t kHeapLimitKiB = 32 * 1024;
constexpr size_t kJitStackMax = 1024 * 1024;

}  // namespace

PatternRunner& PatternRunner::ForThisThread() {
  thread_local PatternRunner runner;
  return runner;
}

PatternRunner::PatternRunner()
    : match_data_(pcre2_match_data_create(kPairs, nullptr)),
      context_(pcre2_match_context_create(nullptr)),
      jit_stack_(pcre2_jit_stack_create(32 * 1024, kJitStackMax, nullptr)) {
  if (!match_data_ || !context_) {
    pcre2_jit_stack_free(jit_stack_);
    pcre2_match_context_free(context_);
    pcre2_match_data_free(match_data_);
    throw std::bad_alloc();
  }
  pcre2_set_match_limit(context_, kMatchLimit);
  pcre2_set_depth_limit(context_, kDepthLimit);
  pcre2_set_heap_limit(context_, kHeapLimitKiB);
  if (jit_stack_) pcre2_jit_stack_assign(context_, nullptr, jit_stack_);
}

PatternRunner::~PatternRunner() {
  pcre2_jit_stack_free(jit_stack_);
  pcre2_match_context_free(context_);
  pcre2_match_data_free(match_data_);
}

int PatternRunner::Match(const pcre2_code* code, const char* subject, size_t length) {
  auto run = [&](uint32_t options) {
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject), length, 0, options, match_data_, context_);
  };
  int rc = run(0);
  // The interpreter gives the same answer within its own limits.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) rc = run(PCRE2_NO_JIT);
  return rc;
}

int PatternRunner::MatchJitted(const pcre2_code* code, const char* subject, size_t length) {
  const int rc = pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(subject), length, 0, 0, match_data_, context_);
  // Out of JIT stack, or no machine code after all: the checked path decides.
  return rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_JIT_BADOPTION ? Match(code, subject, length) : rc;
}
