#pragma once

#include "base/fileini.h"
#include "base/str.h"

// GetConfig of the host script classes: with `section` null, the value of
// the first entry named `name` in any section of the file held in memory;
// otherwise the value of `name` in `section`. "" when there is none, when
// `name` is null or without a file. The value is copied into res.
const char* HostGetConfig(CFileINI* ini, String& res, const char* name, const char* section);
