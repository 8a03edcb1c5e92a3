// libFuzzer target over the phishing check (built by tools/fuzz
// phishing_check with the engine's and the mail parser's sources).
#include <cstdio>
#include <cstdlib>

#include "phishing_check_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failed = phishing_check_fuzz::run_once(data, size);
  if (!failed.empty()) {
    std::fprintf(stderr, "check differs from the reference: %s\n", failed.c_str());
    std::abort();
  }
  return 0;
}
