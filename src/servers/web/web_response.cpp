/*
 * Builds the text of HTTP/1.0 answers: a table from file extension to content type, the header
 * block, and the built-in error pages. GetPageError first writes its header through
 * CreateHeaderRes into the caller's String, then appends the page, so that String ends up holding
 * one whole answer. WebErrorDetail makes the HTML-safe detail that such a 500 page may carry. Each
 * builder fills or extends the String it is given and returns that String's data.
 */
#include "servers/web/web_response.h"

#include <string>

#include "bindings/vx_tempo.h"

void FillWebMimeTypes(Map<String, String>& table) {
  // Rows are applied in order, so an extension listed twice keeps its last row: "arj" ends as
  // application/x-compressed and "rtf" as text/richtext.
  static const char* const kRows[][2] = {
      {"doc", "application/msword"},
      {"bin", "application/octet-stream"},
      {"dll", "application/octet-stream"},
      {"exe", "application/octet-stream"},
      {"pdf", "application/pdf"},
      {"p7c", "application/pkcs7-mime"},
      {"ai", "application/postscript"},
      {"eps", "application/postscript"},
      {"ps", "application/postscript"},
      {"rtf", "application/rtf"},
      {"fdf", "application/vnd.fdf"},
      {"arj", "application/x-arj"},
      {"arj", "application/x-compressed"},
      {"cab", "application/x-compressed"},
      {"gz", "application/x-gzip"},
      {"class", "application/x-java-class"},
      {"js", "application/x-javascript"},
      {"lzh", "application/x-lzh"},
      {"lnk", "application/x-ms-shortcut"},
      {"tar", "application/x-tar"},
      {"hlp", "application/x-winhelp"},
      {"cert", "application/x-x509-ca-cert"},
      {"zip", "application/zip"},
      {"swf", "application/x-shockwave-flash"},
      {"aif", "audio/aiff"},
      {"aifc", "audio/aiff"},
      {"aiff", "audio/aiff"},
      {"au", "audio/basic"},
      {"snd", "audio/basic"},
      {"mid", "audio/midi"},
      {"rmi", "audio/midi"},
      {"mp3", "audio/mpeg"},
      {"vox", "audio/voxware"},
      {"wav", "audio/wav"},
      {"ra", "audio/x-pn-realaudio"},
      {"ram", "audio/x-pn-realaudio"},
      {"bmp", "image/bmp"},
      {"gif", "image/gif"},
      {"png", "image/png"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"xbm", "image/xbm"},
      {"wrl", "model/vrml"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"htmcc", "text/html"},
      {"c", "text/plain"},
      {"cpp", "text/plain"},
      {"def", "text/plain"},
      {"h", "text/plain"},
      {"txt", "text/plain"},
      {"rtf", "text/richtext"},
      {"rtx", "text/richtext"},
      {"java", "text/x-java-source"},
      {"css", "text/css"},
      {"mpeg", "video/mpeg"},
      {"mpg", "video/mpeg"},
      {"mpe", "video/mpeg"},
      {"avi", "video/msvideo"},
      {"mov", "video/quicktime"},
      {"qt", "video/quicktime"},
  };
  // This assigns rather than inserts, so it overwrites any same-named entries already in the table
  // and leaves all other keys alone.
  for (const auto& row : kRows) table[String(row[0])] = String(row[1]);
}

String WebMimeType(const Map<String, String>& table, const char* ext) {
  // A null or empty extension skips the lookup. Such a file is served as application/octet-stream,
  // the same as an extension the table lacks.
  if (ext != nullptr && *ext != '\0') {
    auto found = table.find(String(ext));
    if (found != table.end()) return found->data;
  }
  return String("application/octet-stream");
}

const char* CreateHeaderRes(String& out, const char* status, int content_length, bool keep_alive,
                            const char* content_type, const char* extra, const char* redirect, bool no_cache) {
  // A redirect overrides the caller's length and keep-alive: its answer has no body and announces
  // Connection: close.
  if (redirect != nullptr) {
    content_length = 0;
    keep_alive = false;
  }
  VX_Tempo clock;
  // Pieces are joined whole: none is cut, so a long value never leaves a
  // header line without its end.
  std::string header =
      redirect != nullptr ? "HTTP/1.0 302 move\r\n" : "HTTP/1.0 " + std::string(status ? status : "") + "\r\n";
  header += "Date: " + std::string(clock.DateTimeFormat("%a, %d %b %Y %H:%M:%S GMT", 0)) + "\r\n";
  header += "Server: Brevant Antispam WebServer 2.1.3\r\n";
  header += "Accept-Ranges: bytes\r\n";
  header += "Content-Length: " + std::to_string(content_length) + "\r\n";
  header += std::string("Connection: ") + (keep_alive ? "Keep-Alive" : "close") + "\r\n";
  if (no_cache) header += "Cache-Control: no-cache, must-revalidate\r\nExpires: Sat, 26 Jul 1997 05:00:00 GMT\r\n";
  if (extra != nullptr) header += extra;
  // Only one of Location and Content-Type is written. Whichever one it is also carries the blank
  // line that ends the header, so `extra` always sits inside the header block.
  if (redirect != nullptr)
    header += "Location: " + std::string(redirect) + "\r\n\r\n";
  else
    header += "Content-Type: " + std::string(content_type ? content_type : "") + "\r\n\r\n";
  // SetBuffer replaces what out held, so a body must be appended after this call, as GetPageError
  // does.
  out.SetBuffer(header.data(), static_cast<int>(header.size()));
  return out.GetData();
}

const char* GetPageError(String& out, int code, bool keep_alive, const char* detail) {
  // Every code except 404 gets the 500 title, so 403 gives the status "403 Internal Server Error".
  // The detail is added only for 500.
  std::string title = code == 404 ? "Not found" : "Internal Server Error";
  std::string page = "<html><body><h1>" + title + "</h1>";
  if (code == 500 && detail != nullptr) page += detail;
  page += "</body></html>\n";
  const std::string status = std::to_string(code) + " " + title;
  // The page is built before the header so that its byte size can be passed as Content-Length and
  // match the body appended next.
  CreateHeaderRes(out, status.c_str(), static_cast<int>(page.size()), keep_alive, "text/html", nullptr, nullptr, false);
  out.AppendBuffer(page.data(), static_cast<int>(page.size()));
  return out.GetData();
}

String WebErrorDetail(const char* text) {
  std::string detail;
  // A null text gives an empty detail. Newlines become <br> in the same pass that escapes the
  // other characters, so the inserted tags are never escaped themselves: "a<b\n" becomes
  // "a&lt;b<br>".
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    switch (*p) {
      case '&': detail += "&amp;"; break;
      case '<': detail += "&lt;"; break;
      case '>': detail += "&gt;"; break;
      case '"': detail += "&quot;"; break;
      case '\'': detail += "&#39;"; break;
      case '\n': detail += "<br>"; break;
      default: detail += *p;
    }
  }
  return String(detail.c_str());
}
