// One HTTP connection of a web worker: what was received, the request taken
// from it and the response being built for it.
#pragma once

#include "base/map.h"
#include "base/str.h"

class CSender;
class CSocketComm;

// A String's text, "" when it has no storage.
inline const char* WebText(const String& text) { return text.GetData() != nullptr ? text.GetData() : ""; }

struct ClientConn {
  CSender* sender = nullptr;   // not owned
  CSocketComm* con = nullptr;  // not owned: a slot of the listener's pool
  long id_conn = 0;
  long last_time = 0;  // seconds: handed over or last answered
  String ric_buffer;   // binary: bytes not yet taken as a request
  String ip;
  bool webdone = false;     // a response was queued; stays set
  bool keep_alive = false;  // a request asked for keep-alive; stays set
  // The last queued answer said "Connection: close": the connection ends
  // once it is sent, whatever keep_alive says.
  bool close_after_send = false;
  // Bytes the sender had written when that count last moved, and when.
  long long sent_seen = 0;
  long sent_time = 0;

  // Request, filled by ParseWebRequest.
  String header;
  String lingua;
  String agent;
  String host;
  String metodo;
  String request_url;
  int content_length = 0;
  String body;  // binary
  String boundary;
  String content_type;

  // Response, filled by the response builder and the page script.
  int res_code = 0;
  String risposta;  // binary: header and body
  String res_mime_type;
  String res_page;
  String res_ext;
  String res_header_optinal;
  String res_redirect_url;

  Map<String, String> FORM_QUERY;
  bool parse_GET = false;
  Map<String, String> FORM_POST;
  Map<String, String> FORM_COOKIES;
  String m_buffer_out_script;  // binary: what a script page wrote
  String m_temp;

  void ResetCall();
  void ResetRes();
  void FreeCall();
  void FreeRes();
};
