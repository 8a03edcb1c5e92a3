#pragma once

#include "base/str.h"

// Fills a reply text from the configuration (as "421 <%s> Service not
// available"): out = templ with its first "%s" replaced by value. The text is
// never used as a printf format, so any other "%" in it stays as it is.
// Returns out's text ("" for a null templ; a null value counts as "").
const char* FillReplyTemplate(String& out, const char* templ, const char* value);
