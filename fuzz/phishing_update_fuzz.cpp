// libFuzzer target over the phishing update's checks of a received response
// (built by tools/fuzz phishing_update with the engine's, the client's and
// the mail parser's sources).
#include <cstdio>
#include <cstdlib>

#include "phishing_update_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failed = phishing_update_fuzz::run_once(data, size);
  if (!failed.empty()) {
    std::fprintf(stderr, "update check failed: %s\n", failed.c_str());
    std::abort();
  }
  return 0;
}
