/*
 * Builds the answer to one parsed web request. The URL becomes a page name and a lower-case
 * extension. A script page is run through a fresh interpreter, a page ending in htmch is refused
 * with a 404, and any other page is read from the document root and served whole. Each answer
 * lands in conn.risposta as a header from CreateHeaderRes, followed by the body unless the script
 * redirects, and res_code keeps the status for the worker's log line. The root is fetched under
 * m_root_lock for every request, so a SetRoot on another thread applies from the next request on.
 */
#include "servers/web/web_site.h"

#include <memory>
#include <string>

#include "bindings/stdafx.h"
#include "script/call_bindings.h"
#include "script/interpreter.h"
#include "script/script_stop.h"
#include "servers/web/vx_web_script.h"
#include "servers/web/web_clientconn.h"
#include "servers/web/web_files.h"
#include "servers/web/web_request.h"
#include "servers/web/web_response.h"

namespace {

// Source and function names attached to every log line written from this file.
constexpr const char* kLogFile = "serverweb";
constexpr const char* kLogFunction = "CServerWEB::CServerWEB";

// The query is cut off only when both the name and the query are non-empty. So "/a.htm?x=1" gives
// "/a.htm", but "/a.htm?" and "?x" are decoded whole, with their '?'.
String PageOfUrl(const String& url) {
  if (url == "/") return String("index.htmcc");
  const std::string text = WebText(url);
  const size_t question = text.find('?');
  // "^(.+?)\?(.+?)$": a non-empty name and a non-empty query.
  if (question != std::string::npos && question > 0 && question + 1 < text.size())
    return WebUrlDecode(std::string_view(text).substr(0, question));
  return WebUrlDecode(text);
}

// Takes the text after the last dot, lower-cased, so "/Page.HTMCC" gives "htmcc" and the script
// check ignores case; a name without a dot gives an empty extension.
String ExtensionOf(const String& page) {
  const std::string text = WebText(page);
  const size_t dot = text.rfind('.');
  String ext(dot == std::string::npos ? "" : text.substr(dot + 1).c_str());
  ext.MakeLower();
  return ext;
}

// Writes a level-1 log line and a 500 page whose text comes from WebErrorDetail, and records 500
// as the status.
void ScriptError(ClientConn& conn, CLogSimple& log, const char* logged, const char* detail) {
  String message("WEB Script Error: ");
  message += logged;
  log.LogS(1, message.GetData(), kLogFile, kLogFunction, "WEB", 0);
  GetPageError(conn.risposta, 500, conn.keep_alive, WebErrorDetail(detail).GetData());
  conn.res_code = 500;
}

}  // namespace

// m_mime is filled only here and is only read afterwards, through MimeTypes and SendRespose.
CWebSite::CWebSite(CFileINI* config) : m_config(config) { FillWebMimeTypes(m_mime); }

// Returns a copy made under the lock, so the caller's text stays valid even if SetRoot replaces
// the root meanwhile.
String CWebSite::GetRoot() const {
  std::lock_guard<std::mutex> hold(m_root_lock);
  return m_HomeDir;
}

// A null root is stored as an empty one.
void CWebSite::SetRoot(const char* root) {
  std::lock_guard<std::mutex> hold(m_root_lock);
  m_HomeDir = root != nullptr ? root : "";
}

String CWebSite::GetFileOpen(const char* page) const { return WebPagePath(WebText(GetRoot()), page); }

bool CWebSite::SendRespose(ClientConn& conn, CLogSimple& log, CScriptStop* running) const {
  // Without a parsed header nothing is built; the false lets the caller end the connection.
  if (conn.header.IsEmpty()) return false;
  conn.res_page = PageOfUrl(conn.request_url);
  conn.res_ext = ExtensionOf(conn.res_page);
  // The MIME type is set before dispatch, so a script page starts from its extension's type in
  // res_mime_type, the value its header is later built with.
  conn.res_mime_type = WebMimeType(m_mime, WebText(conn.res_ext));
  if (conn.res_ext == "htmcc") return RunScript(conn, log, running);
  if (conn.res_ext == "htmch") {
    conn.res_code = 404;
    GetPageError(conn.risposta, 404, conn.keep_alive, nullptr);
    return true;
  }
  String file;
  // kMaxFile bounds the read: a file larger than that gets a 500, and a missing one gets a 404.
  switch (ReadWebFile(WebText(GetRoot()), WebText(conn.res_page), kMaxFile, file)) {
    case WebFileRead::kMissing:
      conn.res_code = 404;
      GetPageError(conn.risposta, 404, conn.keep_alive, nullptr);
      break;
    case WebFileRead::kTooLarge:
      conn.res_code = 500;
      GetPageError(conn.risposta, 500, conn.keep_alive, nullptr);
      break;
    case WebFileRead::kRead:
      // The length comes from the buffer's real size rather than a terminator, so binary files
      // that contain NUL bytes are sent in full.
      CreateHeaderRes(conn.risposta, "200 OK", file.GetRealBufferSize(), conn.keep_alive, WebText(conn.res_mime_type),
                      nullptr, nullptr, false);
      conn.risposta.AppendBuffer(file.GetData(), file.GetRealBufferSize());
      conn.res_code = 200;
      break;
  }
  return true;
}

bool CWebSite::RunScript(ClientConn& conn, CLogSimple& log, CScriptStop* running) const {
  // Declared in this order so that the interpreter (and the page's objects)
  // goes first, then the instance it points to.
  auto instance = std::make_unique<VX_WEB_INSTANCE>();
  // The script reaches the instance through the address of this local pointer, which is why it is
  // declared before the interpreter and so outlives it.
  VX_WEB_INSTANCE* instance_pointer = instance.get();
  auto script = std::make_unique<Interpreter>();
  instance->m_cli = &conn;
  instance->m_script = script.get();
  instance->m_root = GetRoot();
  instance->m_config = m_config;
  script->addExternVariable("$_this", new ExternVariable<VX_WEB_INSTANCE*>(&instance_pointer));
  RegisterWebScript(script.get());
  // From here to the return, `running` names this interpreter, so a stop from another thread can
  // interrupt the page.
  CScriptStop::Running published(running, script.get());

  String path;
  std::unique_ptr<const char[]> text;
  // A path that WebOpenablePath refuses leaves text null, so it gets the same 500 answer as a page
  // that fails to preprocess.
  if (WebOpenablePath(WebText(instance->m_root), WebText(conn.res_page), path))
    text.reset(script->PreProcessorRAM(path.GetData()));
  if (text == nullptr) {
    log.LogS(1, "WEB Script Error: parse return data null. [ script syntax error ]", kLogFile, kLogFunction, "WEB", 0);
    GetPageError(conn.risposta, 500, conn.keep_alive, "WEB Script Error: parse return data null");
    conn.res_code = 500;
    return true;
  }
  SetClassScript(script.get());
  script->loadbyram(text.get());
  text.reset();
  // The check below relies on BuildAllLog filling m_buffer_error from the interpreter's log, so
  // the buffer is emptied first.
  script->m_buffer_error.Empty();
  script->BuildAllLog();
  if (script->m_buffer_error.IsEmpty()) {
    // A run that does not return 1, with an empty log and a script that is not good, is reported
    // as having no html function; the second BuildAllLog turns that note into an error.
    if (script->run("html") != 1 && script->m_log.m_logs.GetSize() == 0 && !script->IsGoodScript())
      script->m_log.LogFormat("the page has no function html");
    script->m_buffer_error.Empty();
    script->BuildAllLog();
  }
  if (!script->m_buffer_error.IsEmpty()) {
    ScriptError(conn, log, WebText(script->m_buffer_error), WebText(script->m_buffer_error));
    return true;
  }
  // The script's output length goes into the header even on a redirect, whose body is then left
  // out.
  const int size = conn.m_buffer_out_script.GetRealBufferSize();
  const bool redirect = !conn.res_redirect_url.IsEmpty();
  CreateHeaderRes(conn.risposta, "200 OK", size, conn.keep_alive, WebText(conn.res_mime_type),
                  conn.res_header_optinal.IsEmpty() ? nullptr : WebText(conn.res_header_optinal),
                  redirect ? WebText(conn.res_redirect_url) : nullptr, true);
  // A redirect declares no body, so none is sent.
  if (!redirect) conn.risposta.AppendBuffer(conn.m_buffer_out_script.GetData(), size);
  conn.res_code = redirect ? 302 : 200;
  return true;
}
