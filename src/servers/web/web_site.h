// What the web workers answer from: the document root, the content types
// and the configuration the pages read. Builds the response of one request.
#pragma once

#include <mutex>

#include "base/logsimple.h"
#include "base/map.h"
#include "base/str.h"

class CFileINI;
class CScriptStop;
struct ClientConn;

class CWebSite {
public:
  // Largest static file that is served.
  static constexpr long kMaxFile = 11048575;

  explicit CWebSite(CFileINI* config = nullptr);

  // The document root; replaced by the main thread, read by the workers.
  String GetRoot() const;
  void SetRoot(const char* root);
  const Map<String, String>& MimeTypes() const { return m_mime; }

  // The page's file-system path as text (no check; see web_files.h).
  String GetFileOpen(const char* page) const;

  // Builds conn.risposta, res_code, res_page, res_ext and res_mime_type for
  // the parsed request; false when conn holds no parsed header. A script
  // page's interpreter is published in `running` (may be null) while it
  // runs, so that a stop can interrupt it; messages go to `log`.
  bool SendRespose(ClientConn& conn, CLogSimple& log, CScriptStop* running) const;

  // Runs the request's script page and builds its answer.
  bool RunScript(ClientConn& conn, CLogSimple& log, CScriptStop* running) const;

private:
  CFileINI* m_config;
  Map<String, String> m_mime;
  mutable std::mutex m_root_lock;
  String m_HomeDir;
};
