#pragma once

#include "base/str.h"

// Edits of a held message's header block (the text up to the first empty
// line, or the whole held text when no empty line has arrived yet). The body
// is never touched.

// Adds `line` (without its CR LF) as the last header line.
void AppendHeaderLine(String& message, const char* line);

// Puts `tag` in front of the value of the first Subject header line; an
// empty subject becomes the tag alone; without a Subject line one is added
// at the start.
void TagSubjectLine(String& message, const char* tag);
