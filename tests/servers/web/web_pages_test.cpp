/*
 * Runs the site's response builder in-process on hand-written requests: each request is parsed
 * into a ClientConn, CWebSite::SendRespose writes the full answer into the connection, and the
 * test compares that text with dates masked. The fixture gives every test a fresh scratch root, a
 * site pointing at it and a session store installed globally for the scripts' session calls,
 * removed again in TearDown. Tests cover static files and their types, the file size limit, script
 * output and environment, error pages, headers, cookies and redirects, refusal of header
 * injection, include paths and sessions. A final test runs pages on six threads against one shared
 * site.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/vx_array.h"
#include "servers/web/web_clientconn.h"
#include "servers/web/web_request.h"
#include "servers/web/web_sessions.h"
#include "servers/web/web_site.h"
#include "tests/base/scratch_dir.h"

namespace {

constexpr const char* kPrelude = "VX_WEB_SCRIPT w = new VX_WEB_SCRIPT($_this);\n";

// Uses the real buffer size so zero bytes survive, and a null buffer reads as empty.
std::string Bytes(const String& s) { return std::string(s.GetData() ? s.GetData() : "", s.GetRealBufferSize()); }

// Date headers and cookie expiry stamps change each second, so both are replaced by '*' to allow
// exact comparisons.
std::string Masked(const std::string& text) {
  return std::regex_replace(
      text, std::regex("(Date: |expires=)[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT"), "$1*");
}

class WebPages : public ::testing::Test {
protected:
  void SetUp() override {
    mkdir(dir.Path("root").c_str(), 0700);
    site.SetRoot(dir.Path("root/").c_str());
    // Scripts' CGI_SESSION calls reach the store through this global; TearDown clears it before
    // the fixture's store goes away.
    SetWebSessions(&sessions);
  }
  void TearDown() override { SetWebSessions(nullptr); }

  void Page(const std::string& name, const std::string& body) { dir.Put("root/" + name, kPrelude + body); }

  // The whole answer to a raw request, dates masked.
  std::string Answer(const std::string& request) {
    ClientConn conn;
    // The env case expects this address as REMOTE_ADDR.
    conn.ip = "127.0.0.9";
    conn.ric_buffer.SetBuffer(request.data(), static_cast<int>(request.size()));
    if (ParseWebRequest(conn) != WebRequestState::kComplete) return "<not complete>";
    if (!site.SendRespose(conn, log, nullptr)) return "<no response>";
    // The status is saved in the fixture so tests can check it after Get or Body.
    code = conn.res_code;
    return Masked(Bytes(conn.risposta));
  }
  std::string Get(const std::string& url, const std::string& extra = "") {
    return Answer("GET " + url + " HTTP/1.0\r\n" + extra + "\r\n");
  }
  // The body of a 200 answer, or the status line.
  std::string Body(const std::string& url, const std::string& extra = "") {
    const std::string answer = Get(url, extra);
    // rfind with position 0 is a prefix test; a non-200 answer yields only its status line.
    if (answer.rfind("HTTP/1.0 200 OK\r\n", 0) != 0) return answer.substr(0, answer.find("\r\n"));
    return answer.substr(answer.find("\r\n\r\n") + 4);
  }
  std::string Detail(const std::string& url) {
    const std::string answer = Get(url);
    const size_t at = answer.find("<h1>Internal Server Error</h1>");
    // 30 is the length of "<h1>Internal Server Error</h1>", so the result starts right after the
    // heading.
    return at == std::string::npos ? "<no error: " + answer + ">" : answer.substr(at + 30);
  }

  ScratchDir dir;
  CWebSite site;
  CWebSessions sessions;
  CLogSimple log;
  int code = 0;
};

TEST_F(WebPages, StaticFilesAndTypes) {
  mkdir(dir.Path("root/img").c_str(), 0700);
  dir.Put("root/img/Logo.PNG", "png!");
  dir.Put("root/README", "r");
  dir.Put("root/inc.htmch", "x");
  // The upper-case .PNG still maps to image/png, and a static answer keeps the connection open
  // when asked.
  EXPECT_EQ(Get("/img/Logo.PNG", "Connection: Keep-Alive\r\n"),
            "HTTP/1.0 200 OK\r\nDate: *\r\nServer: Brevant Antispam WebServer 2.1.3\r\nAccept-Ranges: bytes\r\n"
            "Content-Length: 4\r\nConnection: Keep-Alive\r\nContent-Type: image/png\r\n\r\npng!");
  // A file with no extension is sent as application/octet-stream.
  EXPECT_NE(Get("/README").find("Content-Type: application/octet-stream\r\n\r\nr"), std::string::npos);
  // .htmch fragments are never served directly, a query after a static file name makes it a miss,
  // and "/" has no index page in this test.
  for (const char* missing : {"/inc.htmch", "/missing.html", "/README?", "/?x=1"}) {
    EXPECT_NE(Get(missing).find("HTTP/1.0 404 Not found\r\n"), std::string::npos) << missing;
    EXPECT_EQ(code, 404);
  }
}

TEST_F(WebPages, StaticSizeLimit) {
  // A file of exactly kMaxFile bytes is served whole; one byte more gives 500.
  dir.Put("root/max.bin", std::string(CWebSite::kMaxFile, 'x'));
  const std::string served = Get("/max.bin");
  EXPECT_EQ(code, 200);
  EXPECT_EQ(served.size() - served.find("\r\n\r\n") - 4, static_cast<size_t>(CWebSite::kMaxFile));
  dir.Put("root/over.bin", std::string(CWebSite::kMaxFile + 1, 'x'));
  EXPECT_NE(Get("/over.bin").find("HTTP/1.0 500 Internal Server Error\r\n"), std::string::npos);
  EXPECT_EQ(code, 500);
}

TEST_F(WebPages, ScriptAnswers) {
  // Code outside html() runs first, so "/" (mapped to index.htmcc) answers "a" then "b": body
  // "ab", length 2.
  Page("index.htmcc", "w.echo(\"a\");\nint html() { w.Echo(\"b\" + w.CGI_GET_VAR(\"x\")); return 0; }\n");
  // Script answers carry no-cache headers and Connection: close.
  EXPECT_EQ(Get("/"),
            "HTTP/1.0 200 OK\r\nDate: *\r\nServer: Brevant Antispam WebServer 2.1.3\r\nAccept-Ranges: bytes\r\n"
            "Content-Length: 2\r\nConnection: close\r\nCache-Control: no-cache, must-revalidate\r\n"
            "Expires: Sat, 26 Jul 1997 05:00:00 GMT\r\nContent-Type: text/html\r\n\r\nab");
  EXPECT_EQ(Body("/index.htmcc?x=1"), "ab1");

  struct Case {
    const char* page;
    const char* body;
    const char* request_extra;
    const char* expected;
  } cases[] = {
      {"env",
       "w.echo(w.GETENV(\"REMOTE_ADDR\") + \"|\" + w.GETENV(\"remote_addr\") + \"|\" + w.GETENV(\"HTTP_HOST\") +"
       " \"|\" + w.GETENV(\"REQUEST_METHOD\") + \"|\" + w.GETENV(\"HTTP_USER_AGENT\"));",
       "Host: h\r\nUser-Agent: u\r\n", "127.0.0.9||h|GET|u"},
      {"cookie", "w.echo(w.CGI_COOKIE_VAR(\"t\") + w.CGI_POST_VAR(\"t\") + w.CGI_GET_VAR(0));", "Cookie: t=x=y\r\n",
       "x=y"},
      {"format", "w.echo(w.Format(\"%d-%s\", 5, \"x\"));", "", "5-x"},
      {"exit", "w.echo(\"1\"); w.Exit(); w.echo(\"2\");", "", "1"},
      {"exithtml", "int html() { w.echo(\"h\"); w.Exit(); w.echo(\"2\"); return 0; }", "", "h"},
      {"array",
       "HashArray a = new HashArray(); a.AddValueS(\"z\", \"old\"); a.AddValueS(\"b\", \"keep\");"
       "w.CGI_TO_ARRAY(a, \"get\"); w.CGI_TO_ARRAY(a, \"QUERY\");"
       "int i = 0; while (i < a.GetRecordCount()) { w.echo(a.GetKeyByIndex(i) + \"=\" + a.GetByIndexS(i) + \";\"); i = "
       "i + 1; }",
       "", "a=1;b=keep;z=new;"},
      {"none",
       "VX_WEB_SCRIPT n = new VX_WEB_SCRIPT(0); n.echo(\"lost\"); n.HeaderRedirect(\"/x\");"
       "w.echo(\"[\" + n.Format(\"%d\", 1) + n.GETENV(\"REMOTE_ADDR\") + n.CGI_GET_VAR(\"a\") + \"]\");",
       "", "[]"},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.page) + ".htmcc";
    std::string body = c.body;
    // Top-level cases get an empty html() appended so the page is valid.
    if (body.find("int html()") == std::string::npos) body += "\nint html() { return 0; }\n";
    if (std::string(c.page) == "array") body = "#import(class, HashArray)\n" + body;
    Page(name, body);
    // Every case is requested with ?z=new&a=1, which the array case reads.
    EXPECT_EQ(Body("/" + name + "?z=new&a=1", c.request_extra), c.expected) << c.page;
  }
}

TEST_F(WebPages, ScriptFailuresAnswer500WithEscapedDetail) {
  // No none.htmcc exists, so a missing script answers 500 with this fixed detail.
  EXPECT_EQ(Detail("/none.htmcc"), "WEB Script Error: parse return data null</body></html>\n");
  EXPECT_EQ(code, 500);
  // A script with no html() fails; the detail holds a line break as <br>.
  Page("nohtml.htmcc", "w.echo(\"x\");\n");
  EXPECT_NE(Detail("/nohtml.htmcc").find("<br>"), std::string::npos);
  Page("badformat.htmcc", "int html() { w.echo(w.Format(\"%q\")); return 0; }\n");
  EXPECT_NE(Detail("/badformat.htmcc").find("<br>"), std::string::npos);
  Page("xss.htmcc", "int html() { w.echo(w.Format(w.CGI_GET_VAR(\"f\"))); return 0; }\n");
  // The decoded query "<script>%q" is both the format and the failing text, so the detail must
  // show it escaped.
  const std::string detail = Detail("/xss.htmcc?f=%3Cscript%3E%25q");
  EXPECT_EQ(detail.find("<script>"), std::string::npos) << detail;
  EXPECT_NE(detail.find("&lt;script&gt;"), std::string::npos) << detail;
  Page("syntax.htmcc", "int html( { \n");
  EXPECT_NE(Get("/syntax.htmcc").find("HTTP/1.0 500"), std::string::npos);
}

TEST_F(WebPages, HeadersRedirectsAndCookies) {
  Page("redir.htmcc", "int html() { w.echo(\"body\"); w.HeaderRedirect(\"/login.htmcc\"); return 0; }");
  // The echoed body is dropped, Content-Length is 0 and the connection closes despite the
  // Keep-Alive request.
  const std::string redirect = Get("/redir.htmcc", "Connection: Keep-Alive\r\n");
  EXPECT_EQ(redirect,
            "HTTP/1.0 302 move\r\nDate: *\r\nServer: Brevant Antispam WebServer 2.1.3\r\nAccept-Ranges: bytes\r\n"
            "Content-Length: 0\r\nConnection: close\r\nCache-Control: no-cache, must-revalidate\r\n"
            "Expires: Sat, 26 Jul 1997 05:00:00 GMT\r\nLocation: /login.htmcc\r\n\r\n");
  EXPECT_EQ(code, 302);

  Page("type.htmcc",
       "int html() { w.HeaderContentType(\"text/plain\"); w.HeaderOption(\"X-A: 1\\r\\n\");"
       " w.HeaderOption(\"X-B: 2\\r\\n\"); return 0; }");
  // A second HeaderOption replaces the first, and the raw line sits just before Content-Type.
  const std::string typed = Get("/type.htmcc");
  EXPECT_NE(typed.find("\r\nX-B: 2\r\nContent-Type: text/plain\r\n\r\n"), std::string::npos) << typed;
  EXPECT_EQ(typed.find("X-A"), std::string::npos);

  Page("cookies.htmcc",
       "int html() { w.SetCookie(\"sid\", \"a b\", 0); w.SetCookie(\"p\", \"1\", 0, \"/adm\", \"a.b\", 1);"
       " return 0; }");
  // The space is sent as %20, the default path is "/", and the domain appears only when given.
  EXPECT_NE(Get("/cookies.htmcc")
                .find("\r\nSet-Cookie: sid=a%20b; path=/; expires=*\r\nSet-Cookie: p=1; path=/adm; domain=a.b;"
                      " expires=*\r\nContent-Type"),
            std::string::npos);
  // An empty HeaderOption also removes cookies set earlier on the page.
  Page("cookiesgone.htmcc", "int html() { w.SetCookie(\"a\", \"1\", 0); w.HeaderOption(\"\"); return 0; }");
  EXPECT_EQ(Get("/cookiesgone.htmcc").find("Set-Cookie"), std::string::npos);
}

TEST_F(WebPages, InjectionFromRequestDataIsRefused) {
  Page("inject.htmcc",
       "int html() { string v = w.CGI_GET_VAR(\"v\"); string k = w.CGI_GET_VAR(\"k\");\n"
       " if (k == \"redirect\") w.HeaderRedirect(v);\n"
       " if (k == \"type\") w.HeaderContentType(v);\n"
       " if (k == \"path\") w.SetCookie(\"a\", \"b\", 0, v);\n"
       " if (k == \"domain\") w.SetCookie(\"a\", \"b\", 0, \"/\", v);\n"
       " if (k == \"option\") w.HeaderOption(v);\n"
       " return 0; }");
  struct Case {
    const char* kind;
    const char* value;
  } cases[] = {
      {"redirect", "/x%0D%0AX-Evil:%201"},
      {"redirect", "/x%0AX-Evil:%201"},
      {"type", "text/html%0D%0AX-Evil:%201"},
      {"type", "a%09b"},
      {"path", "/x%0D%0AX-Evil:%201"},
      {"domain", "a.b%0D%0AX-Evil:%201"},
      // Raw lines are the page's own, but a bare line end or an empty line is refused.
      {"option", "X-A:%201%0AX-Evil:%201%0D%0A"},
      {"option", "X-A:%201%0DX-Evil:%201%0D%0A"},
      {"option", "X-A:%201%0D%0A%0D%0AX-Evil:%201%0D%0A"},
      {"option", "%0D%0AX-Evil:%201%0D%0A"},
  };
  // Each value decodes to text holding CR, LF, a tab or an empty line; the answer must be 500 with
  // no X-Evil line.
  for (const Case& c : cases) {
    const std::string answer = Get(std::string("/inject.htmcc?k=") + c.kind + "&v=" + c.value);
    EXPECT_EQ(answer.find("X-Evil"), std::string::npos) << c.kind << " " << c.value;
    EXPECT_EQ(code, 500) << c.kind << " " << c.value;
  }
  // A cookie path that does not start with '/' or contains ';', ',' or '+' drops the cookie.
  for (const char* bad : {"adm", "/a;b", "/a,b", "/a+b"}) {
    EXPECT_EQ(Get(std::string("/inject.htmcc?k=path&v=") + bad).find("Set-Cookie"), std::string::npos) << bad;
  }
  EXPECT_EQ(Get("/inject.htmcc?k=domain&v=a_b").find("Set-Cookie"), std::string::npos);
  // A redirect target of 2049 characters is refused, so no Location header is sent.
  EXPECT_EQ(Get("/inject.htmcc?k=redirect&v=/" + std::string(2048, 'a')).find("Location"), std::string::npos);
  // A single CR LF-terminated option line is accepted with a 200.
  Get("/inject.htmcc?k=option&v=X-Ok:%201%0D%0A");
  EXPECT_EQ(code, 200);
}

TEST_F(WebPages, IncludesStayUnderTheRoot) {
  dir.Put("secret.txt", "SECRET");
  dir.Put("outside.htmcc", std::string(kPrelude) + "int html() { w.echo(\"RAN\"); return 0; }");
  dir.Put("root/frag.htmch", std::string("frag\0ment", 9));
  Page("inc.htmcc",
       "int html() { w.echo(\"[\" + w.includeHTML(w.CGI_GET_VAR(\"f\"), 0) + \"]\");"
       " w.includeHTML(w.CGI_GET_VAR(\"f\")); return 0; }");
  // includeHTML with 0 returns text up to the zero byte ("frag"); the plain call writes all 9
  // bytes to the answer.
  EXPECT_EQ(Body("/inc.htmcc?f=frag.htmch"), "[frag]" + std::string("frag\0ment", 9));
  for (const char* page :
       {"../secret.txt", "....//secret.txt", "..%252fsecret.txt", "%2e%2e/secret.txt", "a/../../secret.txt", "", "/"}) {
    // Each path is decoded once from the query, so "..%252f" arrives as "..%2f"; all must read
    // nothing.
    EXPECT_EQ(Body(std::string("/inc.htmcc?f=") + page), "[]") << page;
  }
  for (const char* page : {"/../outside.htmcc", "/....//outside.htmcc", "/%2e%2e/outside.htmcc", "/..%2foutside.htmcc",
                           "/%252e%252e/outside.htmcc"}) {
    const std::string answer = Get(page);
    EXPECT_EQ(answer.find("RAN"), std::string::npos) << page;
    // Pages outside the root answer like a missing script, with 500.
    EXPECT_EQ(code, 500) << page;  // a refused page is a missing one
  }
}

TEST_F(WebPages, Sessions) {
  Page("s.htmcc",
       "int html() { string k = w.CGI_GET_VAR(\"k\");\n"
       " if (k == \"start\") { CGI_SESSION_START(\"s1\", w.Time() + 100); CGI_SESSION_WRITE_VAR(\"s1\", \"user\", "
       "\"bob\"); }\n"
       " if (k == \"restart\") CGI_SESSION_START(\"s1\", w.Time() + 100);\n"
       " if (k == \"stale\") CGI_SESSION_START(\"s1\");\n"
       " if (k == \"ghost\") CGI_SESSION_WRITE_VAR(\"ghost\", \"user\", \"x\");\n"
       " if (k == \"new\") { string n = CGI_SESSION_NEW(w.Time() + 100); CGI_SESSION_WRITE_VAR(n, \"u\", \"1\");"
       "   w.echo(n + \":\" + CGI_SESSION_VAR(n, \"u\")); return 0; }\n"
       " w.echo(CGI_SESSION_VAR(\"s1\", \"user\") + \"|\" + CGI_SESSION_VAR(\"ghost\", \"user\"));\n"
       " return 0; }");
  // start creates s1 and stores user bob; a plain request then still sees bob.
  EXPECT_EQ(Body("/s.htmcc?k=start"), "bob|");
  EXPECT_EQ(Body("/s.htmcc"), "bob|");
  // Starting an existing session again clears its values.
  EXPECT_EQ(Body("/s.htmcc?k=restart"), "|");
  EXPECT_EQ(Body("/s.htmcc?k=start"), "bob|");
  // Starting with no expiry leaves s1 without its user.
  EXPECT_EQ(Body("/s.htmcc?k=stale"), "|");
  // Writing to an unknown session does not create it, and s1 stays empty from the previous step.
  EXPECT_EQ(Body("/s.htmcc?k=ghost"), "|");
  const std::string fresh = Body("/s.htmcc?k=new");
  // A new session id is 32 lowercase hex characters and can be written and read in the same run.
  EXPECT_TRUE(std::regex_match(fresh, std::regex("[0-9a-f]{32}:1"))) << fresh;
}

}  // namespace

namespace {

// Pages run on several workers at once: each answer is whole and right.
TEST_F(WebPages, ConcurrentPageRuns) {
  Page("echo.htmcc", "int html() { w.echo(\"v=\" + w.CGI_GET_VAR(\"v\")); return 0; }");
  std::vector<std::thread> workers;
  std::atomic<int> wrong{0};
  // Six threads send 150 requests each with a value t*1000+i, so each value is unique and any
  // crossed answer shows.
  for (int t = 0; t < 6; ++t) {
    workers.emplace_back([&, t] {
      // Each thread has its own log and connection; only the site and the session store are
      // shared.
      CLogSimple own_log;
      for (int i = 0; i < 150; ++i) {
        ClientConn conn;
        const std::string value = std::to_string(t * 1000 + i);
        const std::string request = "GET /echo.htmcc?v=" + value + " HTTP/1.0\r\n\r\n";
        conn.ric_buffer.SetBuffer(request.data(), static_cast<int>(request.size()));
        if (ParseWebRequest(conn) != WebRequestState::kComplete || !site.SendRespose(conn, own_log, nullptr) ||
            conn.res_code != 200 || !Bytes(conn.risposta).ends_with("\r\n\r\nv=" + value)) {
          // Only the first wrong answer is reported, so a broken run prints one failure, not
          // hundreds.
          if (wrong++ == 0) ADD_FAILURE() << Bytes(conn.risposta);
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
