// libFuzzer target over command recognition and message holding (built by
// tools/fuzz smtp_session). The fuzzed worker is given an event sink that
// listens to nothing and has no core, so no script and no engine runs.
#include "fuzz/smtp_session_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  smtp_session_fuzz::run_once(data, size);
  return 0;
}
