// libFuzzer target over the compilers (built by tools/fuzz-compiler).
#include "compiler_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  compiler_fuzz::run_once(data, size);
  return 0;
}
