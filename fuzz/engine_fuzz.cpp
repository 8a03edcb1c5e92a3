// libFuzzer target over preprocessing and loading (built by tools/fuzz engine).
#include "engine_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine_fuzz::run_once(data, size);
  return 0;
}
