// The HTTP client against real peers on loopback: a file server and a
// scripted peer that records the raw request and misbehaves on demand.
#include "engines/clients/http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/base/scratch_dir.h"
#include "tests/engines/clients/http_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
using http_test::FileServer;
using http_test::ScriptedPeer;

// The client puts this Accept line right after the request line of every request it sends.
const std::string kAccept =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-excel, application/msword, "
    "application/vnd.ms-powerpoint, */*\r\n";

// Copies by size, so embedded NULs survive (the "a\0b\0c" body below). An empty String gives ""
// without reading GetData.
std::string Str(const String& s) { return s.IsEmpty() ? "" : std::string(s.GetData(), s.size()); }

// In the accepted rows, scheme and host come back upper-cased and the path keeps its case. The
// port is 80 when none is given, https included, and a URL with no scheme gets HTTP.
TEST(HttpClientUrl, SplitsAsSentAndRefusesWhatWouldNotBe) {
  struct Case {
    const char* url;
    bool ok;
    const char* scheme;
    const char* host;
    const char* path;
    int port;
  };
  // Refused rows cover port 0, ports above 65535, empty or non-digit ports, an empty host, and a
  // path holding a space, CR, LF, DEL or tab. Their other fields go unchecked.
  const Case cases[] = {
      {"http://Example.org/A/b?Q=1", true, "HTTP", "EXAMPLE.ORG", "/A/b?Q=1", 80},
      {"example.org/path", true, "HTTP", "EXAMPLE.ORG", "/path", 80},
      {"hTTp://h.example:8080", true, "HTTP", "H.EXAMPLE", "", 8080},
      {"https://h.example/", true, "HTTPS", "H.EXAMPLE", "/", 80},
      {"http://h.example:65535/x", true, "HTTP", "H.EXAMPLE", "/x", 65535},
      {"http://h.example:0/", false, "", "", "", 0},
      {"http://h.example:65536/", false, "", "", "", 0},
      {"http://h.example:/", false, "", "", "", 0},
      {"http://h.example:8a/", false, "", "", "", 0},
      {"http:///path", false, "", "", "", 0},
      {"http://h.example/a b", false, "", "", "", 0},
      {"http://h.example/a\r\nX-Injected: 1", false, "", "", "", 0},
      {"http://h.example/a\nGET /", false, "", "", "", 0},
      {"http://h.example/\x7f", false, "", "", "", 0},
      {"http://h.example/\t", false, "", "", "", 0},
      {nullptr, false, "", "", "", 0},
  };
  for (const Case& c : cases) {
    CBrevantHTTPClient::URLParts parts;
    const bool ok = CBrevantHTTPClient::ParseURL(c.url, parts);
    EXPECT_EQ(ok, c.ok) << (c.url ? c.url : "<null>");
    // A row whose ok differs has already failed above, so its fields are not compared.
    if (!ok || !c.ok) continue;
    EXPECT_EQ(Str(parts.scheme), c.scheme) << c.url;
    EXPECT_EQ(Str(parts.host), c.host) << c.url;
    EXPECT_EQ(Str(parts.path), c.path) << c.url;
    EXPECT_EQ(parts.port, c.port) << c.url;
  }
  // Lengths: refused from the buffer sizes on, never cut.
  CBrevantHTTPClient::URLParts parts;
  // A 19-character scheme passes and 20 fails. A 255-character host passes and 256 fails. A path
  // of "/" plus 1022 characters (1023) passes and 1024 fails.
  EXPECT_TRUE(CBrevantHTTPClient::ParseURL(("h" + std::string(18, 's') + "://h/").c_str(), parts));
  EXPECT_FALSE(CBrevantHTTPClient::ParseURL(("h" + std::string(19, 's') + "://h/").c_str(), parts));
  EXPECT_TRUE(CBrevantHTTPClient::ParseURL(("http://" + std::string(255, 'h') + "/").c_str(), parts));
  EXPECT_FALSE(CBrevantHTTPClient::ParseURL(("http://" + std::string(256, 'h') + "/").c_str(), parts));
  EXPECT_TRUE(CBrevantHTTPClient::ParseURL(("http://h/" + std::string(1022, 'p')).c_str(), parts));
  EXPECT_FALSE(CBrevantHTTPClient::ParseURL(("http://h/" + std::string(1023, 'p')).c_str(), parts));
}

// Defaults are 5000 ms and 524288 bytes. SetTimeOutVx takes seconds and SetMaxBufferLen takes
// units of 1024 bytes. Both clamp their results instead of wrapping.
TEST(HttpClientSettings, ClampedAndComputedWide) {
  CBrevantHTTPClient client;
  EXPECT_EQ(client.GetTimeOut(), 5000);
  EXPECT_EQ(client.GetMaxBufferLen(), 524288);
  client.SetTimeOutVx(3);
  EXPECT_EQ(client.GetTimeOut(), 3000);
  // 3000000 s is 3e9 ms, past 2^31-1, yet the result is the one-hour cap and not a wrapped value.
  client.SetTimeOutVx(3000000);  // overflows 32 bits as milliseconds
  EXPECT_EQ(client.GetTimeOut(), 3600 * 1000);
  client.SetTimeOutVx(-1);
  EXPECT_EQ(client.GetTimeOut(), 1);
  // SetTimeOut takes milliseconds as given, and 0 is raised to the 1 ms minimum.
  client.SetTimeOut(0);
  EXPECT_EQ(client.GetTimeOut(), 1);
  // 1 unit is 1024 bytes, and 0 is raised to that same minimum.
  client.SetMaxBufferLen(1);
  EXPECT_EQ(client.GetMaxBufferLen(), 1024);
  client.SetMaxBufferLen(0);
  EXPECT_EQ(client.GetMaxBufferLen(), 1024);
  client.SetMaxBufferLen(4194304);  // 4 GB as bytes
  EXPECT_EQ(client.GetMaxBufferLen(), 64 * 1024 * 1024);
}

// Each test gets a fresh peer, which stays silent until Answer, and a fresh client with default
// settings.
class HttpClientPeer : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(peer.Ready()); }
  ScriptedPeer peer;
  CBrevantHTTPClient client;
};

// The expected request is the request line, then the head, then a Host line without the URL's
// port, then the tail. An empty path goes out as "/".
TEST_F(HttpClientPeer, RequestBytes) {
  struct Case {
    int type;
    const char* path;
    const char* data;
    std::string expected_head;  // after the request line
    std::string expected_tail;  // after Host
  };
  const std::string agent = "User-Agent: Simple HTTPClient\r\n";
  // Type 2 is sent as POST, the same as type 1. A POST with empty or null data carries neither
  // Content-Length nor Content-Type.
  const Case cases[] = {
      {0, "/Get/Me?X=1", nullptr, kAccept + "Accept-Language: en-us\r\n" + agent, "\r\n"},
      {0, "", nullptr, kAccept + "Accept-Language: en-us\r\n" + agent, "\r\n"},
      {1, "/post", "a=1&b=2", kAccept + "Accept-Language: en-us\r\n" + agent + "Content-Length: 7\r\n",
       "Content-Type: application/x-www-form-urlencoded\r\n\r\na=1&b=2"},
      {1, "/post", "", kAccept + "Accept-Language: en-us\r\n" + agent, "\r\n"},
      {2, "/two", nullptr, kAccept + "Accept-Language: en-us\r\n" + agent, "\r\n"},
  };
  peer.Answer("HTTP/1.0 200 OK\r\n\r\nok");
  int n = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(client.SendRequest(c.type, peer.Url(c.path).c_str(), c.data), 1);
    const std::string line = std::string(c.type == 0 ? "GET " : "POST ") + (*c.path ? c.path : "/") + " HTTP/1.0\r\n";
    EXPECT_EQ(peer.Request(++n), line + c.expected_head + "Host: 127.0.0.1\r\n" + c.expected_tail) << c.path;
  }
  // The agent name stays set for later requests on the same client.
  client.SetAgentName("Agent/2");
  ASSERT_EQ(client.SendRequest(0, peer.Url("/").c_str(), nullptr), 1);
  EXPECT_NE(peer.Request(++n).find("\r\nUser-Agent: Agent/2\r\n"), std::string::npos);
}

// Each URL here is refused with 0 before any connection is made. That includes https, which
// ParseURL itself accepts, a path longer than the limit and port 99999.
TEST_F(HttpClientPeer, RefusedBeforeConnecting) {
  const std::vector<std::string> urls = {
      "https://127.0.0.1:" + peer.Port() + "/",
      "ftp://127.0.0.1:" + peer.Port() + "/",
      peer.Url("/a\r\nX: 1"),
      peer.Url("/a b"),
      peer.Url("/" + std::string(1100, 'p')),
      "http://127.0.0.1:99999/",
  };
  for (const std::string& url : urls) EXPECT_EQ(client.SendRequest(0, url.c_str(), nullptr), 0) << url;
  // An agent name holding CR LF refuses the request as well.
  client.SetAgentName("bad\r\nX-Injected: 1");
  EXPECT_EQ(client.SendRequest(0, peer.Url("/").c_str(), nullptr), 0);
  // No request file was ever counted, so every refusal happened before connecting.
  EXPECT_EQ(peer.Requests(), 0);
}

// The header is the text before the first blank line, without it, and GetHeader is null when there
// is none. The status line is the first line. The body is whatever followed, whatever
// Content-Length says.
TEST_F(HttpClientPeer, ResponsesOfEveryShape) {
  struct Case {
    std::string answer;
    const char* header;  // null: no header
    std::string body;
    const char* status;
  };
  // The 24-byte answer is the 19-byte head plus "a\0b\0c".
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.0 200 OK\r\nContent-Length: 5", "hello",
       "HTTP/1.0 200 OK"},
      // Lengths are not checked: what came is what is kept.
      {"HTTP/1.0 200 OK\r\nContent-Length: 50\r\n\r\nshort", "HTTP/1.0 200 OK\r\nContent-Length: 50", "short",
       "HTTP/1.0 200 OK"},
      {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nlonger", "HTTP/1.0 200 OK\r\nContent-Length: 2", "longer",
       "HTTP/1.0 200 OK"},
      {"HTTP/1.0 404 Not Found\r\n\r\nmissing", "HTTP/1.0 404 Not Found", "missing", "HTTP/1.0 404 Not Found"},
      {"HTTP/1.0 200 OK\r\nno blank line", nullptr, "", "HTTP/1.0 200 OK"},
      {std::string("HTTP/1.0 200 OK\r\n\r\na\0b\0c", 24), "HTTP/1.0 200 OK", std::string("a\0b\0c", 5),
       "HTTP/1.0 200 OK"},
      {"\r\n\r\nat the start", nullptr, "", ""},
      {"", nullptr, "", ""},
  };
  for (const Case& c : cases) {
    peer.Answer(c.answer);
    ASSERT_EQ(client.SendRequest(0, peer.Url().c_str(), nullptr), 1);
    if (c.header == nullptr) {
      EXPECT_EQ(client.GetHeader(), nullptr) << c.answer;
    } else {
      EXPECT_STREQ(client.GetHeader(), c.header);
    }
    EXPECT_EQ(Str(client.Body()), c.body) << c.answer;
    EXPECT_EQ(Str(client.StatusLine()), c.status) << c.answer;
    // The peer closes after answering, so every read ends with kPeerClosed.
    EXPECT_EQ(client.LastReadEnd(), CBrevantHTTPClient::ReadEnd::kPeerClosed) << c.answer;
  }
}

// A 302 is returned as it came, body and all, and the Location peer is never contacted.
TEST_F(HttpClientPeer, RedirectIsNotFollowed) {
  ScriptedPeer second;
  ASSERT_TRUE(second.Ready());
  second.Answer("HTTP/1.0 200 OK\r\n\r\nsecond");
  peer.Answer("HTTP/1.0 302 Found\r\nLocation: " + second.Url("/") + "\r\n\r\nmoved");
  ASSERT_EQ(client.SendRequest(0, peer.Url().c_str(), nullptr), 1);
  EXPECT_EQ(Str(client.StatusLine()), "HTTP/1.0 302 Found");
  EXPECT_STREQ(client.GetResult(), "moved");
  EXPECT_EQ(second.Requests(), 0);
}

TEST_F(HttpClientPeer, BodyOverTheLimitIsCutAfterTheChunk) {
  // 2 units is a 2048-byte limit, set against a 100000-byte body.
  client.SetMaxBufferLen(2);  // 2048 bytes
  peer.Answer("HTTP/1.0 200 OK\r\n\r\n" + std::string(100000, 'x'));
  ASSERT_EQ(client.SendRequest(0, peer.Url().c_str(), nullptr), 1);
  EXPECT_EQ(client.LastReadEnd(), CBrevantHTTPClient::ReadEnd::kLimit);
  // What was kept is the header, the 4-byte blank line and the body. Reading stops after the chunk
  // that reaches 2048, so the total lands between 2048 and 3071.
  const int received = static_cast<int>(client.Header().size() + 4 + client.Body().size());
  EXPECT_GE(received, 2048);
  EXPECT_LT(received, 2048 + 1024);
}

// In silence mode the peer sends nothing, so a single 300 ms wait runs out. The read ends as
// kSilence with no header, and SendRequest still returns 1.
TEST_F(HttpClientPeer, SilenceAndTrickleAreBounded) {
  client.SetTimeOut(300);
  peer.SetMode("silence");
  auto start = Clock::now();
  ASSERT_EQ(client.SendRequest(0, peer.Url().c_str(), nullptr), 1);
  EXPECT_EQ(client.LastReadEnd(), CBrevantHTTPClient::ReadEnd::kSilence);
  EXPECT_EQ(client.GetHeader(), nullptr);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));

  // A byte every 100 ms never lets one 300 ms wait run out; the whole
  // exchange still ends after ten time-outs.
  peer.SetMode("trickle");
  start = Clock::now();
  ASSERT_EQ(client.SendRequest(0, peer.Url().c_str(), nullptr), 1);
  const auto took = Clock::now() - start;
  // The overall bound is ten time-outs, 10 × 300 = 3000 ms, so at least 2900 ms must pass.
  EXPECT_EQ(client.LastReadEnd(), CBrevantHTTPClient::ReadEnd::kDeadline);
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::seconds(8));
}

// SetTimeOut also bounds connecting: an unanswered connect must give 0 well within 3 s.
TEST(HttpClientConnect, RefusedAndUnansweredConnections) {
  CBrevantHTTPClient client;
  client.SetTimeOut(300);
  // A listener whose accept queue is full: further connects get no answer.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
  // A backlog of 0 lets the four non-blocking connects below fill the queue.
  ASSERT_EQ(listen(listener, 0), 0);
  // Binding port 0 let the kernel choose, and getsockname reads the port it got.
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
    fillers.push_back(fd);
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  const auto start = Clock::now();
  EXPECT_EQ(client.SendRequest(0, url.c_str(), nullptr), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  for (int fd : fillers) close(fd);
  close(listener);

  // A closed port fails at once.
  EXPECT_EQ(client.SendRequest(0, "http://127.0.0.1:1/", nullptr), 0);
}

// The default limit (512 × 1024 bytes) fits small.txt. The 1024-unit limit (1048576 bytes) fits
// big.txt, about 229000 bytes, in full.
TEST(HttpClientFiles, FetchesFromAFileServer) {
  ScratchDir files;
  std::string big;
  for (int i = 0; i < 40000; ++i) big += std::to_string(i) + "\n";
  files.Put("big.txt", big);
  files.Put("small.txt", "small file\n");
  FileServer server(files.Root());
  ASSERT_TRUE(server.Ready());
  CBrevantHTTPClient client;
  ASSERT_EQ(client.SendRequest(0, server.Url("/small.txt").c_str(), nullptr), 1);
  EXPECT_STREQ(client.GetResult(), "small file\n");
  EXPECT_EQ(Str(client.StatusLine()).substr(0, 12), "HTTP/1.0 200");
  client.SetMaxBufferLen(1024);
  ASSERT_EQ(client.SendRequest(0, server.Url("/big.txt").c_str(), nullptr), 1);
  EXPECT_EQ(Str(client.Body()), big);
  // A 404 still returns 1, since SendRequest reports the exchange and not the status.
  ASSERT_EQ(client.SendRequest(0, server.Url("/absent.txt").c_str(), nullptr), 1);
  EXPECT_EQ(Str(client.StatusLine()).substr(0, 12), "HTTP/1.0 404");
}

}  // namespace
