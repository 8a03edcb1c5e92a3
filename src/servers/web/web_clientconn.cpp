/*
 * Clears a connection between requests. ResetCall empties the request fields, and ResetRes empties
 * the response fields, the three form maps and parse_GET. The Free pair does the same and then
 * releases each String's spare storage. ric_buffer, res_code and the connection's flags are left
 * as they are.
 */
#include "servers/web/web_clientconn.h"

void ClientConn::ResetCall() {
  for (String* text : {&header, &lingua, &host, &metodo, &request_url, &body, &boundary, &content_type, &agent})
    text->Empty();
  content_length = 0;
}

void ClientConn::ResetRes() {
  for (String* text : {&risposta, &res_mime_type, &res_page, &res_ext, &res_header_optinal, &res_redirect_url,
                       &m_buffer_out_script, &m_temp})
    text->Empty();
  FORM_QUERY.clear();
  FORM_POST.clear();
  FORM_COOKIES.clear();
  parse_GET = false;
}

void ClientConn::FreeCall() {
  ResetCall();
  for (String* text : {&header, &lingua, &host, &metodo, &request_url, &body, &boundary, &content_type, &agent})
    text->FreeExtra();
}

void ClientConn::FreeRes() {
  ResetRes();
  for (String* text : {&risposta, &res_mime_type, &res_page, &res_ext, &res_header_optinal, &res_redirect_url,
                       &m_buffer_out_script, &m_temp})
    text->FreeExtra();
}
