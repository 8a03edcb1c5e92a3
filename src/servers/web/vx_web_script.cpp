/*
 * Gives page scripts their request and their answer. VX_WEB_SCRIPT reads what ParseWebRequest left
 * in the page's ClientConn, meaning the form maps and header fields. It writes back into the same
 * connection: page output into m_buffer_out_script, and header lines, redirect URL and content
 * type into its res_ fields. Values that become header text are checked first; a refused value
 * changes nothing and is only logged through Refuse. The session functions are free functions over
 * the shared session store, and their text results are kept per thread. Returned texts point into
 * the connection, the object's buffers or that per-thread result, and last until those are written
 * again or reset.
 */
#include "servers/web/vx_web_script.h"

#include <cstring>

#include "base/vx_array.h"
#include "bindings/class_binding.h"
#include "bindings/host_config.h"
#include "bindings/script_format.h"
#include "bindings/shared_names.h"
#include "script/interpreter.h"
#include "servers/web/web_clientconn.h"
#include "servers/web/web_files.h"
#include "servers/web/web_request.h"
#include "servers/web/web_sessions.h"

namespace {

// A null name, an absent key or a value with no storage all give "", so a script always gets text.
const char* Lookup(Map<String, String>& map, const char* name) {
  if (name == nullptr) return "";
  auto found = map.find(String(name));
  return found != map.end() && found->data.GetData() != nullptr ? found->data.GetData() : "";
}

// CR, LF and tab count too, so a value that passes stays on one header line.
bool HasControlByte(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p)
    if (*p < 0x20 || *p == 0x7f) return true;
  return false;
}

// Raw header lines may not hold a bare CR or LF, nor an empty line (which
// would end the header early).
bool AreHeaderLines(const char* lines) {
  // "A: 1\r\nB: 2" passes. "A: 1\nB" fails on the bare LF, a lone trailing "\r" fails for lack of
  // its LF, and "\r\nA: 1" fails on its empty first line.
  for (const char* p = lines; *p != '\0'; ++p) {
    if (*p == '\r' && p[1] != '\n') return false;
    if (*p == '\n' && (p == lines || p[-1] != '\r')) return false;
    // p == lines + 1 means the text opened with CRLF; a CRLF right after this LF is an empty line
    // inside the text.
    if (*p == '\n' && (p == lines + 1 || (p[1] == '\r' && p[2] == '\n'))) return false;
  }
  return true;
}

bool IsCookiePath(const char* path) {
  // An empty path fails on its first byte; ';', ',' and blanks would end or split the cookie
  // attribute.
  if (path[0] != '/') return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p != '\0'; ++p)
    if (*p == ';' || *p == ',' || *p == ' ' || *p < 0x20 || *p == 0x7f) return false;
  return true;
}

bool IsCookieDomain(const char* domain) {
  for (const char* p = domain; *p != '\0'; ++p) {
    const char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
      return false;
  }
  return true;
}

// The result texts of the session functions belong to the page run, which
// runs on one worker thread from start to end.
String& SessionResult() {
  // There is one buffer per thread, shared by CGINewSession and CGIGetSessionVar; each call
  // overwrites the text the previous one returned on that thread.
  thread_local String result;
  return result;
}

void CGIStartSession(const char* name, int time_expire) {
  if (CWebSessions* store = GetWebSessions(); store != nullptr && name != nullptr)
    store->StartSession(name, time_expire);
}

const char* CGINewSession(int time_expire) {
  CWebSessions* store = GetWebSessions();
  SessionResult() = store != nullptr ? store->NewSession(time_expire) : String("");
  return WebText(SessionResult());
}

void CGIDeleteSession(const char* name) {
  if (CWebSessions* store = GetWebSessions(); store != nullptr && name != nullptr) store->DeleteSession(name);
}

void CGIWriteSessionVar(const char* session_name, const char* var_name, const char* var_value) {
  if (CWebSessions* store = GetWebSessions(); store != nullptr)
    store->WriteSessionVar(session_name, var_name, var_value);
}

const char* CGIGetSessionVar(const char* session_name, const char* var_name) {
  String& result = SessionResult();
  // Emptied first so that, if GetSessionVar writes nothing, the page gets "" and not an earlier
  // value.
  result.Empty();
  CWebSessions* store = GetWebSessions();
  if (store == nullptr || session_name == nullptr || var_name == nullptr) return "";
  store->GetSessionVar(result, session_name, var_name);
  return WebText(result);
}

}  // namespace

// A non-null result also means m_instance is non-null, which GETENV and includeHTML rely on when
// they read m_instance->m_root.
ClientConn* VX_WEB_SCRIPT::Conn() const { return m_instance != nullptr ? m_instance->m_cli : nullptr; }

void VX_WEB_SCRIPT::Refuse(const char* what) {
  // The text is passed as the argument of "%s", so a '%' in it is printed and not read as a
  // directive.
  if (m_instance != nullptr && m_instance->m_script != nullptr) m_instance->m_script->m_log.LogFormat("%s", what);
}

const char* VX_WEB_SCRIPT::CGI_GET_VAR(const char* name) {
  return Conn() != nullptr ? Lookup(Conn()->FORM_QUERY, name) : "";
}

const char* VX_WEB_SCRIPT::CGI_POST_VAR(const char* name) {
  return Conn() != nullptr ? Lookup(Conn()->FORM_POST, name) : "";
}

const char* VX_WEB_SCRIPT::CGI_COOKIE_VAR(const char* name) {
  return Conn() != nullptr ? Lookup(Conn()->FORM_COOKIES, name) : "";
}

void VX_WEB_SCRIPT::CGI_TO_ARRAY(VX_Array* array, const char* kind) {
  ClientConn* conn = Conn();
  if (conn == nullptr || array == nullptr || kind == nullptr) return;
  // kind is matched without regard to case, so "post" picks FORM_POST; any other kind leaves the
  // array untouched. Pairs are appended in the map's order.
  String upper(kind);
  upper.MakeUpper();
  Map<String, String>* map = upper == "GET"       ? &conn->FORM_QUERY
                             : upper == "POST"    ? &conn->FORM_POST
                             : upper == "COOKIES" ? &conn->FORM_COOKIES
                                                  : nullptr;
  if (map == nullptr) return;
  for (auto it = map->begin(); it != map->end(); ++it) array->AddValueS(WebText(it->key), WebText(it->data));
}

const char* VX_WEB_SCRIPT::GETENV(const char* name) {
  ClientConn* conn = Conn();
  if (conn == nullptr || name == nullptr) return "";
  // Only these six names are answered; any other name gives "".
  if (std::strcmp(name, "REMOTE_ADDR") == 0) return WebText(conn->ip);
  if (std::strcmp(name, "HTTP_ACCEPT_LANGUAGE") == 0) return WebText(conn->lingua);
  if (std::strcmp(name, "HTTP_USER_AGENT") == 0) return WebText(conn->agent);
  if (std::strcmp(name, "HTTP_HOST") == 0) return WebText(conn->host);
  if (std::strcmp(name, "REQUEST_METHOD") == 0) return WebText(conn->metodo);
  if (std::strcmp(name, "DOCUMENT_ROOT") == 0) {
    // Built into conn->m_temp so that the returned pointer stays valid after the call; the next
    // DOCUMENT_ROOT query or ResetRes replaces it.
    conn->m_temp = WebPagePath(WebText(m_instance->m_root), "");
    return WebText(conn->m_temp);
  }
  return "";
}

void VX_WEB_SCRIPT::echo(const char* text) {
  if (Conn() != nullptr && text != nullptr)
    Conn()->m_buffer_out_script.AppendBuffer(text, static_cast<int>(std::strlen(text)));
}

const char* VX_WEB_SCRIPT::includeHTML(const char* file, int to_output) {
  m_buffer_include.Empty();
  ClientConn* conn = Conn();
  if (conn == nullptr || file == nullptr) return "";
  // A file over kMaxBuffer - 2 bytes, a missing file or one refused by WebOpenablePath gives ""
  // and writes nothing.
  if (ReadWebFile(WebText(m_instance->m_root), file, web_limits::kMaxBuffer - 2, m_buffer_include) !=
      WebFileRead::kRead)
    return "";
  // Only 1 sends the file to the output. Any other value returns its text, which lasts until the
  // next includeHTML call.
  if (to_output == 1) {
    conn->m_buffer_out_script.AppendBuffer(m_buffer_include.GetData(), m_buffer_include.GetRealBufferSize());
    m_buffer_include.FreeExtra();
    return "";
  }
  return WebText(m_buffer_include);
}

void VX_WEB_SCRIPT::SetCookie(const char* name, const char* value, int expire, const char* path, const char* domain,
                              int /*secure: never written*/) {
  ClientConn* conn = Conn();
  if (conn == nullptr || name == nullptr) return;
  // The checks come before any text is built, so a refused path or domain adds no Set-Cookie line.
  if (path != nullptr && !IsCookiePath(path)) return Refuse("SetCookie: refused path");
  if (domain != nullptr && !IsCookieDomain(domain)) return Refuse("SetCookie: refused domain");
  // With name "sid", value "42", no path and no domain, the line reads "Set-Cookie: sid=42;
  // path=/; expires=<date>\r\n".
  String line("Set-Cookie: ");
  line += URLEncode(name);
  line += "=";
  line += URLEncode(value != nullptr ? value : "");
  line += "; path=";
  line += path != nullptr ? path : "/";
  line += ";";
  if (domain != nullptr) {
    line += " domain=";
    line += domain;
    line += ";";
  }
  line += " expires=";
  line += DateTimeFormat("%a, %d %b %Y %H:%M:%S GMT", expire);
  line += "\r\n";
  // Appended, so each SetCookie call adds a line; a later HeaderOption call replaces
  // res_header_optinal and drops them all.
  conn->res_header_optinal += line;
}

void VX_WEB_SCRIPT::ServerHeader(const char* lines) {
  if (Conn() == nullptr || lines == nullptr) return;
  if (!AreHeaderLines(lines)) return Refuse("HeaderOption: refused header lines");
  Conn()->res_header_optinal = lines;
}

void VX_WEB_SCRIPT::ServerHeaderRedirect(const char* url) {
  if (Conn() == nullptr || url == nullptr) return;
  // A CR or LF would start a new header line, so any control byte refuses the URL, as does a
  // length over kMaxHeaderValue.
  if (HasControlByte(url) || std::strlen(url) > kMaxHeaderValue) return Refuse("HeaderRedirect: refused URL");
  Conn()->res_redirect_url = url;
}

void VX_WEB_SCRIPT::ServerHeaderType(const char* type) {
  if (Conn() == nullptr || type == nullptr) return;
  if (HasControlByte(type) || std::strlen(type) > kMaxHeaderValue)
    return Refuse("HeaderContentType: refused content type");
  Conn()->res_mime_type = type;
}

const char* VX_WEB_SCRIPT::Format(ExtraArgs& args, const char* str) {
  if (m_instance == nullptr || m_instance->m_script == nullptr) {
    m_buffer_format.Empty();
    return "";
  }
  return ScriptFormat(m_buffer_format, str, args, m_instance->m_script->m_log);
}

const char* VX_WEB_SCRIPT::GetConfig(const char* var, const char* key) {
  if (m_instance == nullptr) return "";
  return HostGetConfig(m_instance->m_config, m_res, var, key);
}

void VX_WEB_SCRIPT::Exit() {
  if (m_instance != nullptr && m_instance->m_script != nullptr) m_instance->m_script->exit();
}

void RegisterWebScript(Interpreter* interp) {
  using S = VX_WEB_SCRIPT;
  auto* cls = new ExternClass1<S, VX_WEB_INSTANCE*>("");
  Method(cls, "CGI_GET_VAR", &S::CGI_GET_VAR);
  Method(cls, "CGI_POST_VAR", &S::CGI_POST_VAR);
  Method(cls, "CGI_COOKIE_VAR", &S::CGI_COOKIE_VAR);
  Method(cls, "CGI_TO_ARRAY", &S::CGI_TO_ARRAY);
  Method(cls, "GETENV", &S::GETENV);
  Method(cls, "echo", &S::echo);
  // The same function is registered under a capitalised name, so pages may use either spelling.
  Method(cls, "Echo", &S::echo);
  Method(cls, "includeHTML", &S::includeHTML, ",1");
  Method(cls, "SetCookie", &S::SetCookie, ",0,0,0,0,0");
  Method(cls, "HeaderOption", &S::ServerHeader);
  Method(cls, "HeaderRedirect", &S::ServerHeaderRedirect);
  Method(cls, "HeaderContentType", &S::ServerHeaderType);
  cls->addClassFunction("Format",
                        new ExternClassRest<S, const char*, const char*>(
                            [](S* s, ExtraArgs& args, const char* str) { return s->Format(args, str); }, ",..."));
  Method(cls, "GetConfig", &S::GetConfig, ",0");
  Method(cls, "Exit", &S::Exit);
  AddSharedNames(cls);  // the 44 inherited names, SubStr to $5
  interp->addExternClass(S::kScriptName, cls);

  // The session functions are global script functions, not class methods, so a page can call them
  // without a VX_WEB_SCRIPT object.
  interp->addExternFunction("CGI_SESSION_START", new ExternFunction2<void, const char*, int>(&CGIStartSession, ",0"));
  interp->addExternFunction("CGI_SESSION_DELETE", new ExternFunction1<void, const char*>(&CGIDeleteSession, ""));
  interp->addExternFunction("CGI_SESSION_VAR",
                            new ExternFunction2<const char*, const char*, const char*>(&CGIGetSessionVar, ""));
  interp->addExternFunction("CGI_SESSION_WRITE_VAR",
                            new ExternFunction3<void, const char*, const char*, const char*>(&CGIWriteSessionVar, ""));
  interp->addExternFunction("CGI_SESSION_NEW", new ExternFunction1<const char*, int>(&CGINewSession, ""));
}
