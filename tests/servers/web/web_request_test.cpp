/*
 * Checks the request parser: query and cookie splitting into maps, header field extraction, the
 * states ParseWebRequest returns for complete, partial and refused input, and POST and multipart
 * body handling. Feed appends bytes to a connection's receive buffer and parses again, so a
 * request can arrive in pieces. Text and Dump turn the parser's String maps into plain text for
 * comparison.
 */
#include "servers/web/web_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string Text(const String& s) {
  // Takes the larger of the two sizes, whichever the String was filled through, and treats null
  // data as empty.
  return std::string(s.GetData() ? s.GetData() : "", std::max(s.GetRealBufferSize(), s.GetLength()));
}

std::string Dump(Map<String, String>& map) {
  std::string out;
  // Pairs are written in the map's iteration order.
  for (auto it = map.begin(); it != map.end(); ++it) out += Text(it->key) + "=" + Text(it->data) + ";";
  return out;
}

WebRequestState Feed(ClientConn& conn, const std::string& bytes) {
  // Bytes accumulate in ric_buffer, and each call parses the whole buffer so far.
  conn.ric_buffer.AppendBuffer(bytes.data(), static_cast<int>(bytes.size()));
  return ParseWebRequest(conn);
}

TEST(WebQuery, FieldsAndValues) {
  struct Case {
    const char* query;
    const char* expected;
  } cases[] = {
      {"a=1&b=x%20y", "a=1;b=x y;"},
      {"a=1&&b=2", "a=1;"},  // the scan stops at the first empty field
      {"a=b=c", "a=b;"},
      {"=x&y=1", "y=1;"},
      {"flag", "flag=;"},
      {"a=1&a=2", "a=2;"},
      {"n%41me=%2541", "nAme=%41;"},  // decoded once only
      {"a=%00b", "a=b;"},
      {"", ""},
  };
  for (const Case& c : cases) {
    Map<String, String> map;
    ParseWebQuery(c.query, map);
    EXPECT_EQ(Dump(map), c.expected) << c.query;
  }
}

TEST(WebCookies, PairsAndTrimming) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"a=1; b=2", "a=1;b=2;"}, {"a=1;;b=2", "a=1;"},
      {"t=x=y", "t=x=y;"},      {" a=1", " a=1;"},  // one pair is taken untrimmed
      {"a=; =b; c=3", "c=3;"},  {"s%20id=a%20b", "s id=a b;"},
  };
  for (const Case& c : cases) {
    Map<String, String> map;
    ParseWebCookies(c.text, map);
    EXPECT_EQ(Dump(map), c.expected) << c.text;
  }
}

TEST(WebRequest, GetRequestFields) {
  ClientConn conn;
  ASSERT_EQ(Feed(conn,
                 "get /index.htmcc?x=1&y=%41 HTTP/1.0\r\nUser-Agent: ua 1\r\nACCEPT-LANGUAGE: it\r\n"
                 "Host: h:1\r\nX-Forwarded-Host: evil\r\nCookie: a=1; b=2\r\nConnection: keep-alive\r\n\r\n"),
            WebRequestState::kComplete);
  EXPECT_EQ(Text(conn.metodo), "GET");
  EXPECT_EQ(Text(conn.request_url), "/index.htmcc?x=1&y=%41");
  EXPECT_EQ(Text(conn.agent), "ua 1");
  EXPECT_EQ(Text(conn.lingua), "it");
  EXPECT_EQ(Text(conn.host), "h:1");
  EXPECT_TRUE(conn.keep_alive);
  EXPECT_EQ(Dump(conn.FORM_QUERY), "x=1;y=A;");
  EXPECT_EQ(Dump(conn.FORM_COOKIES), "a=1;b=2;");
  // header keeps the whole request head, up to its blank line.
  EXPECT_TRUE(Text(conn.header).ends_with("keep-alive\r\n\r\n"));
}

TEST(WebRequest, HeaderFieldsOnlyAtLineStart) {
  ClientConn conn;
  // X-Host and X-Connection must not be read as Host or Connection.
  ASSERT_EQ(Feed(conn, "GET / HTTP/1.0\r\nX-Host: evil\r\nX-Connection: Keep-Alive\r\n\r\n"),
            WebRequestState::kComplete);
  EXPECT_EQ(Text(conn.host), "");
  EXPECT_FALSE(conn.keep_alive);
}

TEST(WebRequest, MethodsAndStates) {
  struct Case {
    std::string bytes;
    WebRequestState state;
  } cases[] = {
      {"GET / HTTP/1.0\r\n", WebRequestState::kIncomplete},
      {"GET / HTTP/1.0\r\n\r\n", WebRequestState::kComplete},
      {"HEAD / HTTP/1.0\r\n\r\n", WebRequestState::kDrop},
      {"PUT / HTTP/1.0\r\n\r\n", WebRequestState::kDrop},
      {"GET /\r\n\r\n", WebRequestState::kDrop},  // no blank after the URL
      {"GET /" + std::string(2047, 'a') + " HTTP/1.0\r\n\r\n", WebRequestState::kComplete},
      {"GET /" + std::string(2048, 'a') + " HTTP/1.0\r\n\r\n", WebRequestState::kDrop},
      {"GET / HTTP/1.0\r\n" + std::string(70000, 'x'), WebRequestState::kDrop},
      {"GET / HTTP/1.0\r\nX: " + std::string(65536, 'x') + "\r\n\r\n", WebRequestState::kDrop},
      {"POST / HTTP/1.0\r\nContent-Length: 99999999999999999999\r\n\r\n", WebRequestState::kDrop},
      {"POST / HTTP/1.0\r\nContent-Length: 11048577\r\n\r\n", WebRequestState::kDrop},
      {"POST / HTTP/1.0\r\nContent-Length: 11048500\r\n\r\n", WebRequestState::kIncomplete},
      {"POST / HTTP/1.0\r\n\r\nbody", WebRequestState::kComplete},
  };
  for (const Case& c : cases) {
    ClientConn conn;
    EXPECT_EQ(Feed(conn, c.bytes), c.state) << c.bytes.substr(0, 60);
  }
  std::string lines = "GET / HTTP/1.0\r\n";
  for (int i = 1; i < 100; ++i) lines += "X: 1\r\n";
  ClientConn hundred;
  // The request line plus 99 header lines passes; one more line is dropped.
  EXPECT_EQ(Feed(hundred, lines + "\r\n"), WebRequestState::kComplete);
  ClientConn more;
  EXPECT_EQ(Feed(more, lines + "X: 1\r\n\r\n"), WebRequestState::kDrop);
}

TEST(WebRequest, PostBodyIsAwaitedThenCut) {
  ClientConn conn;
  EXPECT_EQ(Feed(conn,
                 "POST /f.htmcc HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                 "content-length: 10\r\n\r\na=1&"),
            WebRequestState::kIncomplete);
  // The body is cut at Content-Length 10, so "EXTRA" is discarded before the form is parsed.
  EXPECT_EQ(Feed(conn, "b=2345EXTRA"), WebRequestState::kComplete);
  EXPECT_EQ(conn.content_length, 10);
  EXPECT_EQ(Text(conn.body), "a=1&b=2345");
  EXPECT_EQ(Dump(conn.FORM_POST), "a=1;b=2345;");
  // The length is read from the header only, never from the body.
  ClientConn body_only;
  EXPECT_EQ(Feed(body_only, "POST / HTTP/1.0\r\n\r\nContent-Length: 5\r\n"), WebRequestState::kComplete);
  EXPECT_EQ(body_only.content_length, 0);
  EXPECT_EQ(Text(body_only.body), "");
}

TEST(WebRequest, MultipartKeepsEveryPartAndItsBytes) {
  // The file bytes hold zero bytes and 0xff, so parts must be taken by length, not as C strings.
  const std::string file("GIF\0\x01\xff\0end", 10);
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"user\"\r\n\r\nbob\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"up\"; filename=\"a.gif\"\r\n"
      "Content-Type: image/gif\r\n\r\n" +
      file + "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"third\"\r\n\r\n3\r\n--XyZ--\r\n";
  ClientConn conn;
  ASSERT_EQ(Feed(conn,
                 "POST /u.htmcc HTTP/1.0\r\nContent-Type: Multipart/Form-Data; boundary=XyZ\r\n"
                 "Content-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body),
            WebRequestState::kComplete);
  // The content type is lower-cased and the boundary is taken from its parameter.
  EXPECT_EQ(Text(conn.content_type), "multipart/form-data");
  EXPECT_EQ(Text(conn.boundary), "XyZ");
  // All three parts are kept, with the file part's exact bytes, listed in the map's order.
  EXPECT_EQ(Dump(conn.FORM_POST), "third=3;up=" + file + ";user=bob;");
}

}  // namespace
