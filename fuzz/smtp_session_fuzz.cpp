// libFuzzer target over command recognition and message holding (built by
// tools/fuzz smtp_session with the core's worker sources).
#include "smtp_session_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  smtp_session_fuzz::run_once(data, size);
  return 0;
}
