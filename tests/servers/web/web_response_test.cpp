/*
 * Checks the web response helpers against exact bytes: MIME lookup by file extension with its
 * fallback, response headers from CreateHeaderRes, whole error pages from GetPageError, and the
 * escaping of error detail text. The Date header changes on each run, so every header comparison
 * goes through Masked first. Bytes reads each String up to its real buffer size, so a whole
 * answer, body included, is compared.
 */
#include "servers/web/web_response.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

// A null buffer reads as an empty string; otherwise exactly GetRealBufferSize bytes are taken.
std::string Bytes(const String& s) { return std::string(s.GetData() ? s.GetData() : "", s.GetRealBufferSize()); }

// The header with its Date value masked.
std::string Masked(const std::string& header) {
  // Only a value after "Date: " is replaced, so the fixed Expires line in cached headers is still
  // compared in full.
  return std::regex_replace(
      header, std::regex("Date: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT"), "Date: *");
}

TEST(WebMime, TableAndFallback) {
  Map<String, String> table;
  FillWebMimeTypes(table);
  // The filled table has 61 entries.
  EXPECT_EQ(table.size(), 61);
  struct Case {
    const char* ext;
    const char* type;
  } cases[] = {{"png", "image/png"},
               {"arj", "application/x-compressed"},
               {"rtf", "text/richtext"},
               {"htmcc", "text/html"},
               {"js", "application/x-javascript"},
               {"mpe", "video/mpeg"},
               {"xyz", "application/octet-stream"},
               {"", "application/octet-stream"},
               {"PNG", "application/octet-stream"}};
  // Streaming the extension names the failing case in the test output.
  for (const Case& c : cases) EXPECT_STREQ(WebMimeType(table, c.ext).GetData(), c.type) << c.ext;
}

TEST(WebHeader, LinesInOrder) {
  String out;
  // With keep-alive true and the last flag false, the header carries Connection: Keep-Alive and no
  // cache lines.
  CreateHeaderRes(out, "200 OK", 12, true, "text/css", nullptr, nullptr, false);
  EXPECT_EQ(Masked(Bytes(out)),
            "HTTP/1.0 200 OK\r\nDate: *\r\nServer: Brevant Antispam WebServer 2.1.3\r\nAccept-Ranges: bytes\r\n"
            "Content-Length: 12\r\nConnection: Keep-Alive\r\nContent-Type: text/css\r\n\r\n");
  // The last flag adds Cache-Control and Expires. The extra header text goes in verbatim, just
  // before Content-Type.
  CreateHeaderRes(out, "200 OK", 5, true, "text/html", "Set-Cookie: a=b\r\n", nullptr, true);
  EXPECT_EQ(Masked(Bytes(out)),
            "HTTP/1.0 200 OK\r\nDate: *\r\nServer: Brevant Antispam WebServer 2.1.3\r\nAccept-Ranges: bytes\r\n"
            "Content-Length: 5\r\nConnection: Keep-Alive\r\nCache-Control: no-cache, must-revalidate\r\n"
            "Expires: Sat, 26 Jul 1997 05:00:00 GMT\r\nSet-Cookie: a=b\r\nContent-Type: text/html\r\n\r\n");
  // A location turns the answer into a 302 with Content-Length 0 and Connection: close, and drops
  // Content-Type, even though keep-alive and a length of 5 were passed.
  CreateHeaderRes(out, "200 OK", 5, true, "text/html", nullptr, "/login.htmcc", true);
  EXPECT_EQ(Masked(Bytes(out)),
            "HTTP/1.0 302 move\r\nDate: *\r\nServer: Brevant Antispam WebServer 2.1.3\r\nAccept-Ranges: bytes\r\n"
            "Content-Length: 0\r\nConnection: close\r\nCache-Control: no-cache, must-revalidate\r\n"
            "Expires: Sat, 26 Jul 1997 05:00:00 GMT\r\nLocation: /login.htmcc\r\n\r\n");
}

TEST(WebHeader, LongPiecesAreNotCut) {
  // Checks that a 6000-character extra header comes out whole, followed directly by Content-Type.
  const std::string extra = "X-Long: " + std::string(6000, 'v') + "\r\n";
  String out;
  CreateHeaderRes(out, "200 OK", 0, false, "text/plain", extra.c_str(), nullptr, false);
  EXPECT_NE(Bytes(out).find(extra + "Content-Type: text/plain\r\n\r\n"), std::string::npos);
}

TEST(WebErrorPages, ByteExact) {
  String out;
  // The length counts the body bytes exactly: 6 + 6 + 4 + 9 + 5 + 7 + 7 + 1 newline = 45 for "Not
  // found". The 500 page is 57, since its title has 21 characters instead of 9.
  GetPageError(out, 404, false, nullptr);
  EXPECT_EQ(Masked(Bytes(out)),
            "HTTP/1.0 404 Not found\r\nDate: *\r\nServer: Brevant Antispam WebServer 2.1.3\r\nAccept-Ranges: bytes\r\n"
            "Content-Length: 45\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n"
            "<html><body><h1>Not found</h1></body></html>\n");
  GetPageError(out, 500, true, nullptr);
  EXPECT_EQ(Masked(Bytes(out)),
            "HTTP/1.0 500 Internal Server Error\r\nDate: *\r\nServer: Brevant Antispam WebServer 2.1.3\r\n"
            "Accept-Ranges: bytes\r\nContent-Length: 57\r\nConnection: Keep-Alive\r\nContent-Type: text/html\r\n\r\n"
            "<html><body><h1>Internal Server Error</h1></body></html>\n");
  // Detail text given here is placed after the heading as it stands, and Content-Length grows with
  // it.
  GetPageError(out, 500, false, "d<br>");
  const std::string page = "<html><body><h1>Internal Server Error</h1>d<br></body></html>\n";
  EXPECT_TRUE(Bytes(out).ends_with("Content-Length: " + std::to_string(page.size()) +
                                   "\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n" + page));
}

TEST(WebErrorPages, DetailIsEscapedBeforeLineBreaks) {
  // The five characters & < > ' " are escaped first and each newline becomes <br> after that, so
  // the inserted <br> tags stay unescaped.
  EXPECT_STREQ(WebErrorDetail("a <script>x&'\"</script>\nline 2\n").GetData(),
               "a &lt;script&gt;x&amp;&#39;&quot;&lt;/script&gt;<br>line 2<br>");
}

}  // namespace
