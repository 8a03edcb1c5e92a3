// The pieces of an HTTP/1.0 answer: content types by extension, the header
// and the built-in error pages.
#pragma once

#include "base/map.h"
#include "base/str.h"

// Extension (lower case, no dot) to content type.
void FillWebMimeTypes(Map<String, String>& table);
// The table's type, "application/octet-stream" for an empty or unknown one.
String WebMimeType(const Map<String, String>& table, const char* ext);

// Writes a whole response header into out (replacing it) and returns its
// text. A redirect makes the status "302 move", the length 0 and the
// connection "close", and replaces Content-Type by Location. `extra` lines
// bring their own "\r\n".
const char* CreateHeaderRes(String& out, const char* status, int content_length, bool keep_alive,
                            const char* content_type, const char* extra, const char* redirect, bool no_cache);

// A whole error answer (404, or 500 with an optional detail, taken as HTML
// as it is) into out; its binary length is set.
const char* GetPageError(String& out, int code, bool keep_alive, const char* detail);

// The 500 detail of a script failure: HTML-escaped, then every "\n" made
// "<br>".
String WebErrorDetail(const char* text);
