// libFuzzer target over URL splitting and request building of the HTTP
// client (built by tools/fuzz http_request with the client's sources).
#include <cstdio>
#include <cstdlib>

#include "http_request_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failed = http_request_fuzz::run_once(data, size);
  if (!failed.empty()) {
    std::fprintf(stderr, "request check failed: %s\n", failed.c_str());
    std::abort();
  }
  return 0;
}
