// libFuzzer target over command recognition and message holding (built by
// tools/fuzz smtp_session with the worker's session sources). The fuzzed
// worker never has scripts of its own, so the script host stays out of the
// build: its three entry points are empty here. Its core is an empty one
// (no engine built), so the core's own sources stay out too.
#include "core/brevantcore.h"
#include "smtp_session_fuzz_body.h"

std::unique_ptr<CSessionEvents> CLauchAntispam::MakeScriptEvents(CLauchAntispam*) { return nullptr; }
void CLauchAntispam::DeleteScripts() {}
void CLauchAntispam::InitScript() {}
CBrevantCore::~CBrevantCore() {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  smtp_session_fuzz::run_once(data, size);
  return 0;
}
