/*
 * Turns the bytes buffered on a ClientConn into its request fields and form maps, and tells the
 * caller whether to wait, answer or drop. ParseWebRequest can run on each arrival of bytes. It
 * waits for the blank line that ends the header and applies the header, line, URL and body limits.
 * It reads header fields only while conn.header is still empty, and for POST it waits for the
 * whole Content-Length body. The exported helpers decode query strings, cookies and form bodies
 * into maps, where a repeated name keeps its last value.
 */
#include "servers/web/web_request.h"

#include <algorithm>
#include <string>

#include "bindings/vx_inconde.h"

namespace {

constexpr std::string_view kEmptyLine = "\r\n\r\n";

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char a = text[i], b = prefix[i];
    if ((a >= 'A' && a <= 'Z' ? a + 32 : a) != (b >= 'A' && b <= 'Z' ? b + 32 : b)) return false;
  }
  return true;
}

size_t FindNoCase(std::string_view text, std::string_view what) {
  if (what.size() > text.size()) return std::string_view::npos;
  for (size_t i = 0; i + what.size() <= text.size(); ++i)
    if (StartsNoCase(text.substr(i), what)) return i;
  return std::string_view::npos;
}

String Bytes(std::string_view text) {
  String out;
  out.SetBuffer(text.data(), static_cast<int>(text.size()));
  return out;
}

String Lower(std::string_view text) {
  std::string low(text);
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return Bytes(low);
}

// The header block's lines, without their "\r\n"; the request line first.
// Fields are matched only at the start of a line.
class HeaderLines {
public:
  explicit HeaderLines(std::string_view block) : m_block(block) {}

  int Count() const {
    int lines = 1;
    // The count is one more than the number of CRLFs, since the block stops before the final empty
    // line; for example, "GET / HTTP/1.1\r\nHost: a" counts 2.
    for (size_t at = m_block.find("\r\n"); at != std::string_view::npos; at = m_block.find("\r\n", at + 2)) ++lines;
    return lines;
  }

  // The value of the first header line "Name: value" (the name without
  // regard to case, a non-empty value); false when there is none.
  bool Field(std::string_view name_colon_blank, std::string_view& value) const {
    size_t start = 0;
    while (start <= m_block.size()) {
      size_t end = m_block.find("\r\n", start);
      if (end == std::string_view::npos) end = m_block.size();
      std::string_view line = m_block.substr(start, end - start);
      // start > 0 skips the request line, and a line longer than the name guarantees a non-empty
      // value.
      if (start > 0 && line.size() > name_colon_blank.size() && StartsNoCase(line, name_colon_blank)) {
        value = line.substr(name_colon_blank.size());
        return true;
      }
      start = end + 2;
    }
    return false;
  }

private:
  std::string_view m_block;
};

// Content-Length read with a bound: false when it is absent; `too_big` when
// its digits cannot fit under the buffer limit.
bool ContentLength(const HeaderLines& lines, long long& length, bool& too_big) {
  std::string_view value;
  if (!lines.Field("Content-length: ", value)) return false;
  size_t digits = 0;
  length = 0;
  while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') {
    length = length * 10 + (value[digits] - '0');
    // Checked after each digit, so length cannot overflow; returning true tells the caller the
    // field was there but too large.
    if (length >= web_limits::kMaxBuffer) {
      too_big = true;
      return true;
    }
    ++digits;
  }
  // Digits end at the first other byte, so "12abc" reads 12 and "abc" counts as absent.
  return digits > 0;
}

void ReadHeaderFields(ClientConn& conn, const HeaderLines& lines) {
  std::string_view value;
  if (lines.Field("Connection: ", value) && StartsNoCase(value, "Keep-Alive")) conn.keep_alive = true;
  if (lines.Field("User-Agent: ", value)) conn.agent = Bytes(value);
  if (lines.Field("Accept-Language: ", value)) conn.lingua = Bytes(value);
  if (lines.Field("Host: ", value)) conn.host = Bytes(value);
  if (lines.Field("Content-Type: ", value)) {
    // "type; boundary=value": the type turned to lower case.
    const size_t at = value.size() > 1 ? FindNoCase(value.substr(1), "; boundary=") : std::string_view::npos;
    // at is found in value.substr(1), so its real offset is at + 1, and the boundary starts 11
    // bytes later (the length of "; boundary="). For "multipart/form-data; boundary=XYZ", at is
    // 18, the type is "multipart/form-data" and the boundary is "XYZ".
    const size_t rest = at == std::string_view::npos ? 0 : at + 1 + 11;
    if (at != std::string_view::npos && rest < value.size()) {
      conn.content_type = Lower(value.substr(0, at + 1));
      conn.boundary = Bytes(value.substr(rest));
    } else {
      conn.content_type = Bytes(value);
    }
  }
  if (lines.Field("Cookie: ", value)) ParseWebCookies(value, conn.FORM_COOKIES);
}

// "^(get|post) (.+?) " without regard to case.
bool RequestLine(std::string_view header, String& method, String& url) {
  size_t word;
  // The method is stored in upper case whatever the request sent, and ParseWebRequest compares it
  // with "GET".
  if (StartsNoCase(header, "get ")) {
    method = "GET";
    word = 4;
  } else if (StartsNoCase(header, "post ")) {
    method = "POST";
    word = 5;
  } else {
    return false;
  }
  // Searching from word + 1 gives the URL at least one byte. For "GET /a?x=1 HTTP/1.1", blank is
  // 10 and the URL is "/a?x=1".
  const size_t blank = header.find(' ', word + 1);
  if (blank == std::string_view::npos) return false;
  url = Bytes(header.substr(word, blank - word));
  return true;
}

template <class Each>
void Fields(std::string_view text, char separator, Each each) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end == start) return;  // the scan stops at the first empty field
    each(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

void CookiePair(std::string_view pair, Map<String, String>& into) {
  const size_t eq = pair.find('=');
  // Both sides must be non-empty, so "a=" and "=1" are dropped.
  if (eq == std::string_view::npos || eq == 0 || eq + 1 >= pair.size()) return;
  into[WebUrlDecode(pair.substr(0, eq))] = WebUrlDecode(pair.substr(eq + 1));
}

}  // namespace

String WebUrlDecode(std::string_view text) {
  VX_InConde decoder;
  // The copy gives URLDecode the NUL-terminated text that its const char* argument needs.
  const std::string copy(text);
  return String(decoder.URLDecode(copy.c_str()));
}

void ParseWebQuery(std::string_view text, Map<String, String>& into) {
  // A field splits at its first '=', and its value stops at the next one. So "a=1=2" gives a =
  // "1", "a" gives a = "", and "a=1&&b=2" stops after a.
  Fields(text, '&', [&](std::string_view field) {
    const size_t eq = field.find('=');
    std::string_view name = field.substr(0, eq);
    std::string_view value;
    if (eq != std::string_view::npos) {
      value = field.substr(eq + 1);
      value = value.substr(0, value.find('='));
    }
    String decoded = WebUrlDecode(name);
    if (!decoded.IsEmpty()) into[decoded] = WebUrlDecode(value);
  });
}

void ParseWebCookies(std::string_view text, Map<String, String>& into) {
  // A lone pair is used as it stands; pairs split at ';' are trimmed, as in "a=1; b=2".
  if (text.find(';') == std::string_view::npos) {
    CookiePair(text, into);
    return;
  }
  Fields(text, ';', [&](std::string_view pair) { CookiePair(Trimmed(pair), into); });
}

void ParseWebMultipart(std::string_view body, std::string_view boundary, Map<String, String>& into) {
  if (boundary.empty()) return;
  constexpr std::string_view kName = "Content-Disposition: form-data; name=\"";
  // p + 1 wraps to 0, so the first search starts at byte 0.
  size_t p = std::string_view::npos;  // "-1"
  for (;;) {
    p = body.find(boundary, p + 1);
    if (p == std::string_view::npos) return;
    const size_t q = body.find(boundary, p + 1);
    if (q == std::string_view::npos) return;
    // The part runs q - p bytes from the end of boundary p, so it ends after the whole next
    // boundary, which the value search needs.
    std::string_view part = body.substr(p + boundary.size(), q - p);
    // The name pattern is matched on the part's text, up to its first NUL.
    const std::string_view text = part.substr(0, part.find('\0'));
    const size_t at = text.find(kName);
    if (at != std::string_view::npos) {
      const size_t name_start = at + kName.size();
      const size_t close = text.find('"', name_start + 1);
      const size_t line_end = text.find("\r\n", name_start);
      if (close != std::string_view::npos && (line_end == std::string_view::npos || close < line_end)) {
        std::string_view value;
        // The value runs from after the part's first empty line to 4 bytes before the next
        // boundary. With boundary "XYZ" and part "...\r\n\r\nhi\r\n--XYZ", the value is "hi". e -
        // h >= 8 keeps the length from going negative.
        const size_t h = part.find(kEmptyLine, 1);
        if (h != std::string_view::npos) {
          const size_t e = part.find(boundary, h);
          if (e != std::string_view::npos && e - h >= 8) value = part.substr(h + 4, e - h - 8);
        }
        // The name is taken as the raw bytes between the quotes, without URL-decoding.
        into[Bytes(text.substr(name_start, close - name_start))] = Bytes(value);
      }
    }
    p = q - 1;  // the search goes on from q (the next one starts at q + 1 - 1)
  }
}

WebRequestState ParseWebRequest(ClientConn& conn) {
  const std::string_view received(conn.ric_buffer.GetData() != nullptr ? conn.ric_buffer.GetData() : "",
                                  static_cast<size_t>(std::max(conn.ric_buffer.GetRealBufferSize(), 0)));
  const size_t end = received.find(kEmptyLine);
  // Without the header's end, a buffer already over kMaxHeaderBytes is dropped rather than waited
  // on.
  if (end == std::string_view::npos)
    return received.size() > static_cast<size_t>(web_limits::kMaxHeaderBytes) ? WebRequestState::kDrop
                                                                              : WebRequestState::kIncomplete;
  if (end > static_cast<size_t>(web_limits::kMaxHeaderBytes)) return WebRequestState::kDrop;
  const std::string_view block = received.substr(0, end);
  const HeaderLines lines(block);
  if (lines.Count() > web_limits::kMaxHeaderLines) return WebRequestState::kDrop;

  // Header fields are read only on the first call for a request; ResetCall empties header before
  // the next request.
  if (conn.header.IsEmpty()) {
    conn.header = Bytes(received.substr(0, end + kEmptyLine.size()));
    ReadHeaderFields(conn, lines);
  }
  if (!RequestLine(block, conn.metodo, conn.request_url)) return WebRequestState::kDrop;
  if (conn.request_url.GetLength() > web_limits::kMaxUrl) return WebRequestState::kDrop;

  if (conn.metodo == "GET") {
    // parse_GET stops repeat calls from parsing the query again until ResetRes clears it.
    if (!conn.parse_GET) {
      const std::string_view url(conn.request_url.GetData(), static_cast<size_t>(conn.request_url.GetLength()));
      const size_t question = url.find('?');
      if (question != std::string_view::npos) ParseWebQuery(url.substr(question + 1), conn.FORM_QUERY);
      conn.parse_GET = true;
    }
    return WebRequestState::kComplete;
  }

  long long length = 0;
  bool too_big = false;
  if (!ContentLength(lines, length, too_big)) length = 0;
  const size_t body_start = end + kEmptyLine.size();
  // The header block, its empty line and the body together must stay under kMaxBuffer.
  if (too_big || static_cast<long long>(body_start) + length >= web_limits::kMaxBuffer) return WebRequestState::kDrop;
  conn.content_length = static_cast<int>(length);
  // Waits until all length bytes after the header have arrived; any bytes past them stay out of
  // body.
  if (length > 0 && static_cast<size_t>(length) > received.size() - body_start) return WebRequestState::kIncomplete;
  const std::string_view body = received.substr(body_start, static_cast<size_t>(length));
  conn.body.SetBuffer(body.data(), static_cast<int>(body.size()));
  const std::string_view type(conn.content_type.GetData() != nullptr ? conn.content_type.GetData() : "",
                              static_cast<size_t>(conn.content_type.GetLength()));
  if (FindNoCase(type, "application/x-www-form-urlencoded") != std::string_view::npos)
    ParseWebQuery(body.substr(0, body.find('\0')), conn.FORM_POST);
  if (FindNoCase(type, "multipart/form-data") != std::string_view::npos && !conn.boundary.IsEmpty())
    ParseWebMultipart(body, std::string_view(conn.boundary.GetData(), conn.boundary.GetLength()), conn.FORM_POST);
  return WebRequestState::kComplete;
}
