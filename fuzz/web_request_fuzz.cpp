// Arbitrary bytes through the web server's request parser in random pieces,
// and every complete request through the response builder over a small
// document root. A secret file and a page lie beside the root, and a link
// in it points out: no answer may ever carry the secret or the outside
// page's output. The first byte seeds the split points.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "base/logsimple.h"
#include "servers/web/web_clientconn.h"
#include "servers/web/web_request.h"
#include "servers/web/web_sessions.h"
#include "servers/web/web_site.h"

namespace {

constexpr std::string_view kSecret = "OUTSIDE-SECRET";
constexpr std::string_view kOutsidePage = "OUTSIDE-PAGE-RAN";

void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The scratch tree, made once per process.
const std::string& Root() {
  static const std::string root = [] {
    char pattern[] = "/tmp/brevant-webfuzz-XXXXXX";
    const std::string base = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    mkdir((base + "/www").c_str(), 0700);
    mkdir((base + "/www/a").c_str(), 0700);
    Put(base + "/secret.txt", std::string(kSecret));
    const std::string prelude = "VX_WEB_SCRIPT w = new VX_WEB_SCRIPT($_this);\n";
    Put(base + "/outside.htmcc", prelude + "int html() { w.echo(\"" + std::string(kOutsidePage) + "\"); return 0; }\n");
    Put(base + "/www/a.txt", "inside");
    Put(base + "/www/a/b.css", "css");
    Put(base + "/www/index.htmcc",
        prelude +
            "int html() { w.echo(w.CGI_GET_VAR(\"x\") + w.CGI_POST_VAR(\"y\") + w.CGI_COOKIE_VAR(\"z\"));"
            " w.includeHTML(w.CGI_GET_VAR(\"f\")); w.includeHTML(w.CGI_POST_VAR(\"f\"));"
            " w.HeaderRedirect(w.CGI_GET_VAR(\"r\")); w.HeaderContentType(w.CGI_GET_VAR(\"t\"));"
            " w.SetCookie(w.CGI_GET_VAR(\"cn\"), w.CGI_GET_VAR(\"cv\"), 0, w.CGI_GET_VAR(\"cp\"));"
            " return 0; }\n");
    [[maybe_unused]] int linked = symlink((base + "/secret.txt").c_str(), (base + "/www/link.txt").c_str());
    linked = symlink(base.c_str(), (base + "/www/up").c_str());
    return base + "/www/";
  }();
  return root;
}

void CheckAnswer(const ClientConn& conn) {
  const std::string_view answer(conn.risposta.GetData() != nullptr ? conn.risposta.GetData() : "",
                                static_cast<size_t>(conn.risposta.GetRealBufferSize()));
  if (answer.substr(0, 9) != "HTTP/1.0 ") std::abort();
  if (answer.find(kSecret) != std::string_view::npos || answer.find(kOutsidePage) != std::string_view::npos)
    std::abort();
  // The header is one block of lines, each ended by CR LF, closed by one empty line.
  const size_t end = answer.find("\r\n\r\n");
  if (end == std::string_view::npos) std::abort();
  const std::string_view header = answer.substr(0, end + 2);
  for (size_t i = 0; i < header.size(); ++i) {
    if (header[i] == '\n' && (i == 0 || header[i - 1] != '\r')) std::abort();
    if (header[i] == '\r' && (i + 1 >= header.size() || header[i + 1] != '\n')) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CWebSite site;
  static CWebSessions sessions;
  static const bool ready = [] {
    site.SetRoot(Root().c_str());
    SetWebSessions(&sessions);
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  const unsigned seed = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  ClientConn conn;
  CLogSimple log;
  for (size_t at = 0; at < bytes.size();) {
    size_t len = seed == 0 ? bytes.size() : 1 + (seed * (at + 7)) % 61;
    if (len > bytes.size() - at) len = bytes.size() - at;
    conn.ric_buffer.AppendBuffer(bytes.data() + at, static_cast<int>(len));
    at += len;
    const WebRequestState state = ParseWebRequest(conn);
    if (state == WebRequestState::kDrop) break;
    if (state == WebRequestState::kComplete) {
      if (conn.request_url.GetLength() > web_limits::kMaxUrl) std::abort();
      conn.ric_buffer.Empty();
      if (!site.SendRespose(conn, log, nullptr)) std::abort();
      CheckAnswer(conn);
      conn.ResetCall();
      conn.ResetRes();
      log.m_logs.RemoveAll();
    }
  }
  return 0;
}
