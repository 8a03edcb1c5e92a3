// libFuzzer target over the built-in script classes and the shared names
// (built by tools/fuzz classes with the bindings in FUZZ_SOURCES).
#include "classes_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  classes_fuzz::run_once(data, size);
  return 0;
}
