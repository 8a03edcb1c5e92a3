#pragma once

#include "base/logsimple.h"
#include "base/str.h"
#include "script/call_bindings.h"

// The Format function of the host script classes: a printf-like text built
// from `str` and the values the call passed after it (`args`), one per
// conversion from left to right. The format never reaches printf as it is:
// each conversion is parsed here, its width and precision capped, and only
// a rebuilt single conversion is handed to snprintf for a bounded piece of
// at most kMaxPiece bytes. Faults of the format (an unknown conversion
// letter, "%n" among them; a format ending inside a conversion; a missing
// value) go into `log` as items of the calling script.
//
// Returns out's text; "" for a null `str`.
namespace script_format {
constexpr int kMaxPiece = 1023;
}

const char* ScriptFormat(String& out, const char* str, ExtraArgs& args, CLogSimple& log);
