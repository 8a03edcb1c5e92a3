#pragma once

#include "base/str.h"

// Reads a list value of the form "first|second" (a plug-in's identifier and
// folder, an antispam script's order and file) the way every reader of
// these lists does: the shortest non-empty first part followed by "|" and a
// non-empty rest. False, with both texts untouched, for any other value.
bool SplitPipePair(const char* value, String& first, String& second);
