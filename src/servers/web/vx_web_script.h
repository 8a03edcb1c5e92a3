// The script class of the web pages: a page reads its request, writes its
// output and shapes its answer through it. A page makes its object with
// `new VX_WEB_SCRIPT($_this)`; without an instance every method does
// nothing and gives "".
#pragma once

#include "base/logsimple.h"
#include "base/str.h"
#include "bindings/creeq.h"
#include "bindings/vx_inconde.h"
#include "bindings/vx_string.h"
#include "bindings/vx_tempo.h"
#include "script/call_bindings.h"

class CFileINI;
class Interpreter;
class VX_Array;
struct ClientConn;

// One page run: the connection it answers and what the page may reach.
class VX_WEB_INSTANCE {
public:
  virtual ~VX_WEB_INSTANCE() = default;

  ClientConn* m_cli = nullptr;      // not owned
  Interpreter* m_script = nullptr;  // not owned
  String m_root;                    // the document root of this run
  CFileINI* m_config = nullptr;     // not owned; may be null
};

class VX_WEB_SCRIPT : public CREeq, public VX_Tempo, public VX_InConde, public VX_String {
public:
  static constexpr const char* kScriptName = "VX_WEB_SCRIPT";
  // Longest Location or Content-Type value a page may set.
  static constexpr int kMaxHeaderValue = 2048;

  explicit VX_WEB_SCRIPT(VX_WEB_INSTANCE* instance) : m_instance(instance) {}
  ~VX_WEB_SCRIPT() override = default;

  const char* CGI_GET_VAR(const char* name);
  const char* CGI_POST_VAR(const char* name);
  const char* CGI_COOKIE_VAR(const char* name);
  void CGI_TO_ARRAY(VX_Array* array, const char* kind);
  const char* GETENV(const char* name);
  void echo(const char* text);
  const char* includeHTML(const char* file, int to_output);
  void SetCookie(const char* name, const char* value, int expire, const char* path, const char* domain, int secure);
  void ServerHeader(const char* lines);
  void ServerHeaderRedirect(const char* url);
  void ServerHeaderType(const char* type);
  const char* Format(ExtraArgs& args, const char* str);
  const char* GetConfig(const char* var, const char* key);
  void Exit();

private:
  ClientConn* Conn() const;
  // A refused call leaves an item in the page's log: the page answers 500.
  void Refuse(const char* what);

  VX_WEB_INSTANCE* m_instance;
  String m_buffer_include;
  String m_buffer_format;
  String m_res;
};

// Registers the class (its 15 methods, then the 44 shared names) and the
// session functions on a page's interpreter.
void RegisterWebScript(Interpreter* interp);
