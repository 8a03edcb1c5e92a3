// Reading an HTTP/1.0 request out of the bytes a connection received.
#pragma once

#include <string_view>

#include "base/map.h"
#include "base/str.h"
#include "servers/web/web_clientconn.h"

namespace web_limits {
// A connection whose received bytes reach this many is dropped.
constexpr int kMaxBuffer = 11048577;
// The header block (before its empty line), in bytes and in lines.
constexpr int kMaxHeaderBytes = 64 * 1024;
constexpr int kMaxHeaderLines = 100;
// The longest request URL that is answered.
constexpr int kMaxUrl = 2048;
}  // namespace web_limits

enum class WebRequestState {
  kIncomplete,  // wait for more bytes
  kComplete,    // a GET or POST request, its fields filled
  kDrop,        // close without an answer
};

// Looks at conn.ric_buffer and fills the request fields of conn once a whole
// GET or POST request is there. A complete header with another method, a
// header block over its limits, a Content-Length that cannot fit under the
// buffer limit, or a URL over kMaxUrl characters gives kDrop.
WebRequestState ParseWebRequest(ClientConn& conn);

// The variables of a query or form body: fields between "&" (the scan stops
// at the first empty field), name before the first "=", value up to the
// second; both URL-decoded; empty names skipped; later names win.
void ParseWebQuery(std::string_view text, Map<String, String>& into);

// The cookies of a Cookie header value.
void ParseWebCookies(std::string_view text, Map<String, String>& into);

// The named parts of a multipart form body; values are raw bytes.
void ParseWebMultipart(std::string_view body, std::string_view boundary, Map<String, String>& into);

// URL decoding of a text as the script class does it ("+" is a blank, %00
// gives nothing).
String WebUrlDecode(std::string_view text);
