// libFuzzer target over the lexical readers (built by tools/fuzz-readers).
#include "readers_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  readers_fuzz::run_once(data, size);
  return 0;
}
