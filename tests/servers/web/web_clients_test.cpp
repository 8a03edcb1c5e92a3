// Real clients against the web server: Python's http.client and curl.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/engines/command_output.h"
#include "tests/servers/web/web_server_fixture.h"

namespace {

// Drives the built web server with real HTTP clients: Python's http.client through a helper
// script, curl, ApacheBench and headless Chromium through Selenium, and checks what each one reads
// back. The fixture writes the script pages and data files into the server's www tree, sets a
// larger output chunk and calls Build before any test runs. Each test shells out through Run and
// compares only the client's output, so a test passes or fails on what the client saw on the wire.
// Tools that may be absent (ab, chromedriver, selenium) skip their test instead of failing it.
constexpr const char* kPrelude = "VX_WEB_SCRIPT w = new VX_WEB_SCRIPT($_this);\n";

class WebClients : public WebServerFixture {
protected:
  void SetUp() override {
    WebServerFixture::SetUp();
    // echo.htmcc prints the method and each GET, POST and cookie value between fixed labels, so
    // one string shows which source fed which field and an absent field shows as an empty slot.
    Page("echo.htmcc",
         "int html() { w.echo(w.GETENV(\"REQUEST_METHOD\") + \"|a=\" + w.CGI_GET_VAR(\"a\") + \"|b=\" +"
         " w.CGI_GET_VAR(\"b\") + \"|c=\" + w.CGI_GET_VAR(\"c\") + \"|p=\" + w.CGI_POST_VAR(\"p\") + \"|k=\" +"
         " w.CGI_COOKIE_VAR(\"k\")); return 0; }");
    Page("upload.htmcc",
         "int html() { w.echo(w.CGI_POST_VAR(\"user\") + \"|\" + w.CGI_POST_VAR(\"up\") + \"|\" +"
         " w.CGI_POST_VAR(\"last\")); return 0; }");
    // The page echoes a body before redirecting; the curl test expects the answer to end at the
    // blank line, so the body is dropped.
    Page("redirect.htmcc", "int html() { w.echo(\"gone\"); w.HeaderRedirect(\"/login.htmcc\"); return 0; }");
    // The redirect target comes straight from the query, so a CR LF in it tests header splitting.
    Page("inject.htmcc", "int html() { w.HeaderRedirect(w.CGI_GET_VAR(\"to\")); return 0; }");
    Page("cookie.htmcc", "int html() { w.SetCookie(\"sid\", \"a b\", w.Time() + 3600, \"/adm\"); return 0; }");
    // The query text becomes the format string, so a bad directive forces an error whose detail
    // holds request text.
    Page("error.htmcc", "int html() { w.echo(w.Format(w.CGI_GET_VAR(\"f\"))); return 0; }");
    mkdir(dir.Path("www/inc").c_str(), 0700);
    dir.Put("www/inc/menu.htmch", "menu");
    // The two sizes differ by one byte and straddle the server's file limit, as the 200 and 500
    // answers in the curl test require.
    dir.Put("www/max.bin", std::string(11048575, 'm'));
    dir.Put("www/over.bin", std::string(11048576, 'o'));
    // The send threads write one chunk per connection every 10 ms: with the
    // default 1024 bytes the largest file would take two minutes.
    Set("buffer_out", "65536");
    Build();
  }
  void Page(const std::string& name, const std::string& body) { dir.Put("www/" + name, kPrelude + body); }
  // The exit status is ignored; tests judge only the printed output.
  std::string Run(const std::string& command) {
    int status = 0;
    std::string out = Output(command, status);
    return out;
  }
  // Single quotes keep the shell from acting on '?' and '&' in query strings.
  std::string Url(const std::string& path) { return "'http://127.0.0.1:" + port.Port() + path + "'"; }
};

TEST_F(WebClients, PythonHttpClient) {
  // The helper script prints exactly "ALL OK" and a newline only when every check it runs passes.
  EXPECT_EQ(Run("python3 " + SourceRoot() + "/tests/servers/web/web_clients.py " + port.Port()), "ALL OK\n");
}

TEST_F(WebClients, Curl) {
  // Status, length and body as curl reads them; curl refuses a header line
  // without a field name, so a readable answer also checks the header.
  const std::string format = " -s -o /dev/null -w '%{http_code} %{size_download}' ";
  // The -w format prints status and body size, so a 404 for a missing page must carry a 45-byte
  // body.
  EXPECT_EQ(Run("curl" + format + Url("/missing.html")), "404 45");
  EXPECT_EQ(Run("curl" + format + Url("/over.bin")), "500 57");
  // Exactly 11048575 bytes arrive, so the largest allowed file is sent whole.
  EXPECT_EQ(Run("curl" + format + Url("/max.bin")), "200 11048575");
  // %20 in the query reaches the script decoded as a space; unset fields stay empty.
  EXPECT_EQ(Run("curl -s " + Url("/echo.htmcc?a=1&b=x%20y")), "GET|a=1|b=x y|c=|p=|k=");
  // In a url-encoded POST body '+' decodes to a space.
  EXPECT_EQ(Run("curl -s -d 'p=a+b' " + Url("/echo.htmcc")), "POST|a=|b=|c=|p=a b|k=");
  EXPECT_EQ(Run("curl -s -b 'k=v' " + Url("/echo.htmcc")), "GET|a=|b=|c=|p=|k=v");
  // The uploaded file is menu.htmch, whose content is "menu", so the part is read as its file
  // bytes between two plain fields.
  EXPECT_EQ(
      Run("curl -s -F user=bob -F 'up=@" + dir.Path("www/inc/menu.htmch") + "' -F last=L " + Url("/upload.htmcc")),
      "bob|menu|L");
  // Keep-alive: the second request reuses the connection.
  const std::string both =
      Run("curl -s -v -H 'Connection: Keep-Alive' " + Url("/echo.htmcc?a=1") + " " + Url("/echo.htmcc?a=2") + " 2>&1");
  // curl -v prints this phrase on stderr, merged by 2>&1, only when the second URL rides the first
  // connection.
  EXPECT_NE(both.find("Re-using existing connection"), std::string::npos) << both;
  const std::string cookie = Run("curl -s -D - -o /dev/null " + Url("/cookie.htmcc"));
  // The space in the value is sent percent-encoded and the explicit path /adm is kept.
  EXPECT_NE(cookie.find("Set-Cookie: sid=a%20b; path=/adm; expires="), std::string::npos) << cookie;
  const std::string redirect = Run("curl -s -D - " + Url("/redirect.htmcc"));
  // The reason phrase is "move" and the protocol is HTTP/1.0.
  EXPECT_NE(redirect.find("HTTP/1.0 302 move\r\n"), std::string::npos);
  EXPECT_NE(redirect.find("Location: /login.htmcc\r\n"), std::string::npos);
  EXPECT_TRUE(redirect.ends_with("\r\n\r\n")) << redirect;
  // Request data never becomes a header line, and an error's detail is text.
  const std::string injected = Run("curl -s -D - " + Url("/inject.htmcc?to=/x%0D%0AX-Evil:%201"));
  EXPECT_EQ(injected.find("X-Evil"), std::string::npos);
  EXPECT_NE(injected.find("HTTP/1.0 500 Internal Server Error"), std::string::npos);
  // The decoded query is "<script>alert(1)</script>%q"; the trailing %q makes Format fail, so the
  // tag text lands in the error detail and must come back HTML-escaped.
  const std::string error = Run("curl -s " + Url("/error.htmcc?f=%3Cscript%3Ealert(1)%3C/script%3E%25q"));
  EXPECT_EQ(error.find("<script>"), std::string::npos) << error;
  EXPECT_NE(error.find("&lt;script&gt;"), std::string::npos) << error;
}

TEST_F(WebClients, ApacheBenchKeepAliveFraming) {
  // command -v prints nothing when ab is not on the path.
  if (Run("command -v ab").empty()) GTEST_SKIP() << "ab (apache2-utils) is not installed";
  dir.Put("www/k.txt", std::string(700, 'k'));
  // Every answer read as framed by its Content-Length, on reused connections.
  const std::string report = Run("ab -k -q -n 10000 -c 8 " + Url("/k.txt") + " 2>&1");
  EXPECT_NE(report.find("Complete requests:      10000"), std::string::npos) << report;
  EXPECT_NE(report.find("Failed requests:        0"), std::string::npos) << report;
  EXPECT_NE(report.find("Keep-Alive requests:    10000"), std::string::npos) << report;
  EXPECT_EQ(report.find("Non-2xx"), std::string::npos) << report;
}

TEST_F(WebClients, HeadlessChromium) {
  // The import prints nothing when selenium loads; any error text on stdout or stderr means it is
  // absent.
  if (Run("command -v chromedriver").empty() || Run("/usr/bin/python3 -c 'import selenium' 2>&1") != "")
    GTEST_SKIP() << "chromium-driver and python3-selenium are not installed";
  // login.htmcc shows a form on GET; on POST it opens a session for an hour, stores the user, sets
  // the sid cookie and redirects to home.htmcc.
  Page("login.htmcc",
       "int html() {\n"
       " if (w.GETENV(\"REQUEST_METHOD\") == \"POST\") {\n"
       "  string sid = CGI_SESSION_NEW(w.Time() + 3600);\n"
       "  CGI_SESSION_WRITE_VAR(sid, \"user\", w.CGI_POST_VAR(\"user\"));\n"
       "  w.SetCookie(\"sid\", sid, w.Time() + 3600);\n"
       "  w.HeaderRedirect(\"/home.htmcc\");\n"
       "  return 0; }\n"
       " w.echo(\"<html><body><form method='post' action='/login.htmcc'><input name='user'>\");\n"
       " w.echo(\"<button id='go' type='submit'>go</button></form></body></html>\");\n"
       " return 0; }");
  // home.htmcc and other.htmcc read the user back through the sid cookie; other.htmcc also prints
  // the sid itself.
  Page("home.htmcc",
       "int html() { w.echo(\"<html><body><p id='who'>\" +"
       " CGI_SESSION_VAR(w.CGI_COOKIE_VAR(\"sid\"), \"user\") + \"</p></body></html>\"); return 0; }");
  Page("other.htmcc",
       "int html() { string sid = w.CGI_COOKIE_VAR(\"sid\"); w.echo(\"<html><body><p id='again'>\" +"
       " CGI_SESSION_VAR(sid, \"user\") + \" \" + sid + \"</p></body></html>\"); return 0; }");
  mkdir(dir.Path("www/adm").c_str(), 0700);
  // A cookie scoped to /adm, set from a page under /adm.
  dir.Put("www/adm/set.htmcc", std::string(kPrelude) +
                                   "int html() { w.SetCookie(\"admc\", \"1\", w.Time() + 3600, \"/adm\");"
                                   " w.echo(\"<html><body>set</body></html>\"); return 0; }");
  // Output from the browser script goes through 2>&1, so any stray message also fails the match.
  EXPECT_EQ(Run("/usr/bin/python3 " + SourceRoot() + "/tests/servers/web/web_browser.py " + port.Port() + " 2>&1"),
            "ALL OK\n");
}

// The secret and a page sit beside www, and links inside www point to the secret and to the parent
// directory.
TEST_F(WebClients, TraversalAsFileScriptAndInclude) {
  dir.Put("secret.txt", "SECRET");
  dir.Put("outside.htmcc", std::string(kPrelude) + "int html() { w.echo(\"RAN\"); return 0; }");
  symlink(dir.Path("secret.txt").c_str(), dir.Path("www/link.txt").c_str());
  symlink(dir.Root().c_str(), dir.Path("www/up").c_str());
  Page("inc.htmcc", "int html() { w.echo(\"[\" + w.includeHTML(w.CGI_GET_VAR(\"f\"), 0) + \"]\"); return 0; }");
  const std::string long_name = "/" + std::string(300, 'a');
  for (const std::string& path :
       {std::string("/../secret.txt"), std::string("/....//secret.txt"), std::string("/..%2fsecret.txt"),
        std::string("/%2e%2e/secret.txt"), std::string("/%252e%252e/secret.txt"), std::string("/a/../../secret.txt"),
        std::string("/link.txt"), std::string("/up/secret.txt"), std::string("/inc"), std::string("/"), long_name}) {
    // --path-as-is stops curl from folding ".." segments before sending.
    const std::string as_file = Run("curl -s --path-as-is " + Url(path));
    EXPECT_EQ(as_file.find("SECRET"), std::string::npos) << path;
    std::string script = path;
    // "secret.txt" is 10 characters, so "/../secret.txt" becomes "/../outside.htmcc" and each path
    // form is also tried as a script.
    if (script.ends_with("secret.txt")) script.replace(script.size() - 10, 10, "outside.htmcc");
    const std::string as_script = Run("curl -s --path-as-is " + Url(script));
    EXPECT_EQ(as_script.find("RAN"), std::string::npos) << script;
    std::string encoded;  // the path as a query value
    // Only '%' is escaped, so one decode of the query hands includeHTML the path as written;
    // "/%2e%2e/secret.txt" travels as "/%252e%252e/secret.txt".
    for (char c : path) encoded += c == '%' ? std::string("%25") : std::string(1, c);
    // includeHTML with 0 returns the file text, so "[]" means nothing was read for the refused
    // path.
    EXPECT_EQ(Run("curl -s " + Url("/inc.htmcc?f=" + encoded)), "[]") << path;
  }
}

}  // namespace
