/*
 * A one-shot HTTP/1.0 client. SendRequest first runs PrepareRequest, which calls ParseURL, checks
 * the scheme and the agent name, and then BuildRequest. It connects a socket of its own, sends the
 * text once and calls Receive, which gathers bytes until a size limit, an overall deadline, the
 * peer closing or one silent wait. SplitResponse then fills the status line, header and body from
 * that scratch buffer, which is emptied afterwards. The setters clamp time-out and buffer limit
 * into fixed ranges.
 */
#include "engines/clients/http_client.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/socketcomm.h"

namespace {

// Bytes asked for in each receive call.
constexpr int kChunk = 1024;

int64_t NowMs() {
  // A steady clock, so a change of the wall clock moves no deadline.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool HasControl(const char* text, bool blank_too) {
  // Stops at the first NUL byte; a null text holds no control byte.
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (IsControl(c) || (blank_too && c == ' ')) return true;
  }
  return false;
}

// A port of 1-5 decimal digits in 1..65535, else 0.
int PortOf(const char* text) {
  // At most 5 digits keeps the sum within int: "99999" becomes 99999 and is then refused above
  // 65535. "0" and "" also give 0, which callers treat as refused.
  const size_t n = std::strlen(text);
  if (n == 0 || n > 5) return 0;
  int port = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    port = port * 10 + (text[i] - '0');
  }
  return port <= 65535 ? port : 0;
}

}  // namespace

// The defaults are 5000 ms and 524288 bytes (512 KB).
CBrevantHTTPClient::CBrevantHTTPClient() : m_agent("Simple HTTPClient"), m_timeout(5000), m_max_buffer_len(524288) {}

void CBrevantHTTPClient::SetTimeOut(int ms) { m_timeout = std::clamp(ms, kMinTimeout, kMaxTimeout); }

void CBrevantHTTPClient::SetTimeOutVx(int seconds) {
  // Multiplied in 64 bits, so a huge number of seconds clamps to one hour instead of overflowing.
  const int64_t ms = static_cast<int64_t>(seconds) * 1000;
  m_timeout = static_cast<int>(std::clamp<int64_t>(ms, kMinTimeout, kMaxTimeout));
}

void CBrevantHTTPClient::SetMaxBufferLen(int kb) {
  const int64_t bytes = static_cast<int64_t>(kb) * 1024;
  // For example, 0 KB gives the 1024-byte floor and 100000 KB the 64 MB ceiling.
  m_max_buffer_len = static_cast<int>(std::clamp<int64_t>(bytes, kMinBuffer, kMaxBuffer));
}

void CBrevantHTTPClient::SetIPAdatper(const char* addr) {
  m_ipadatper.Empty();
  // A null address leaves the adapter empty, which later means no adapter is passed to the
  // connect.
  if (addr != nullptr) m_ipadatper = addr;
}

void CBrevantHTTPClient::SetAgentName(const char* name) {
  m_agent.Empty();
  if (name != nullptr) m_agent = name;
}

bool CBrevantHTTPClient::ValidHostChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

bool CBrevantHTTPClient::ParseURL(const char* url, URLParts& parts) {
  parts = URLParts();
  if (url == nullptr) return false;
  const size_t length = std::strlen(url);
  const char* colon = std::strchr(url, ':');
  size_t at = 0;
  if (colon == nullptr) {
    // Without any colon the whole text starts as the host.
    parts.scheme = "HTTP";
  } else {
    const size_t scheme_length = static_cast<size_t>(colon - url);
    if (scheme_length >= kSchemeMax) return false;
    parts.scheme.append(url, static_cast<int>(scheme_length));
    parts.scheme.MakeUpper();
    at = scheme_length + 1;
    // The "//" after the scheme is optional.
    if (std::strncmp(url + at, "//", 2) == 0) at += 2;
  }
  size_t end = at;
  while (end < length && ValidHostChar(url[end])) ++end;
  // A host of 256 bytes or more, or a path of 1024 bytes or more, is refused.
  if (end - at >= kHostMax || length - end >= kPathMax) return false;
  String host;
  host.append(url + at, static_cast<int>(end - at));
  host.MakeUpper();
  parts.path.append(url + end, static_cast<int>(length - end));
  // Blanks and control bytes in the path would break the request line, so they refuse the URL.
  if (HasControl(parts.path.GetData(), true)) return false;
  const char* host_text = host.IsEmpty() ? "" : host.GetData();
  // The port is what follows the first colon of the host part: "HOST:" and "HOST:1:2" both give 0
  // and are refused.
  if (const char* port = std::strchr(host_text, ':')) {
    parts.port = PortOf(port + 1);
    if (parts.port == 0) return false;
    parts.host.append(host_text, static_cast<int>(port - host_text));
  } else {
    parts.host = host;
  }
  return !parts.host.IsEmpty();
}

String CBrevantHTTPClient::BuildRequest(int type, const URLParts& parts, const char* agent, const char* postdata) {
  // A POST with null or empty data sends neither Content-Length nor Content-Type.
  const bool with_data = type != 0 && postdata != nullptr && *postdata != '\0';
  String request(type == 0 ? "GET " : "POST ");
  // An empty path is sent as "/".
  request.append(parts.path.IsEmpty() ? "/" : parts.path.GetData());
  request.append(" HTTP/1.0\r\n");
  request.append(
      "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-excel, application/msword, "
      "application/vnd.ms-powerpoint, */*\r\n");
  request.append("Accept-Language: en-us\r\n");
  request.append("User-Agent: ");
  request.append(agent != nullptr ? agent : "");
  request.append("\r\n");
  if (with_data) {
    String line;
    // The length is taken with strlen, so the data ends at its first NUL byte, in the count as in
    // the body.
    line.Format("Content-Length: %ld\r\n", static_cast<long>(std::strlen(postdata)));
    request.append(line);
  }
  request.append("Host: ");
  // The Host line carries the upper-cased host without its port.
  request.append(parts.host);
  request.append("\r\n");
  if (with_data) request.append("Content-Type: application/x-www-form-urlencoded\r\n");
  request.append("\r\n");
  if (with_data) request.append(postdata);
  return request;
}

bool CBrevantHTTPClient::PrepareRequest(int type, const char* url, const char* agent, const char* postdata,
                                        URLParts& parts, String& request) {
  // Blanks are allowed in the agent name, but control bytes, which would end the User-Agent line,
  // are not. The scheme compares against upper-case "HTTP" because ParseURL upper-cases it, so
  // "Http:" passes.
  if (!ParseURL(url, parts) || !(parts.scheme == "HTTP") || HasControl(agent, false)) return false;
  request = BuildRequest(type, parts, agent, postdata);
  return true;
}

int CBrevantHTTPClient::SendRequest(int type, const char* url, const char* postdata) {
  URLParts parts;
  String request;
  if (!PrepareRequest(type, url, m_agent.GetData(), postdata, parts, request)) return 0;
  // Set before connecting, so the connect counts toward the ten-fold bound: 5000 ms gives 50 s for
  // the whole exchange.
  const int64_t deadline = NowMs() + static_cast<int64_t>(m_timeout) * kDeadlineFactor;
  CSocketComm socket;
  String port;
  port.Format("%d", parts.port);
  if (!socket.ConnectTo(parts.host.GetData(), port.GetData(), AF_INET, SOCK_STREAM,
                        m_ipadatper.IsEmpty() ? nullptr : m_ipadatper.GetData(), m_timeout)) {
    // A failed connect returns before any result field is touched, so the previous response stays
    // readable.
    return 0;
  }
  // One send of the whole text, as a short request fits the socket buffer;
  // what the peer does not take within the wait is not sent.
  socket.Send(request.GetData(), request.size(), m_timeout);
  Receive(socket, deadline);
  socket.CloseComm();
  // The split runs whatever ended the reading, so a response cut at the limit or deadline is split
  // as it stands.
  SplitResponse(m_dati.GetData(), m_dati.size(), m_status_line, m_header, m_html);
  m_dati.Empty();
  return 1;
}

void CBrevantHTTPClient::Receive(CSocketComm& socket, int64_t deadline_ms) {
  m_dati.Empty();
  char chunk[kChunk];
  for (;;) {
    // Checked before each read, so the buffer can pass the limit by less than one chunk.
    if (m_dati.size() >= m_max_buffer_len) {
      m_read_end = ReadEnd::kLimit;
      return;
    }
    const int64_t left = deadline_ms - NowMs();
    if (left <= 0) {
      m_read_end = ReadEnd::kDeadline;
      return;
    }
    // Each wait is the shorter of the time-out and what remains of the deadline.
    const int wait = static_cast<int>(std::min<int64_t>(left, m_timeout));
    const int got = socket.Riceve(chunk, kChunk, wait);
    if (got > 0) {
      m_dati.append(chunk, got);
      continue;
    }
    if (got < 0) {
      // Any negative result ends the reading as a closed peer.
      m_read_end = ReadEnd::kPeerClosed;
    } else {
      // One wait with no byte ends the reading; it counts as the deadline only when the deadline
      // has also passed. kNone and kFailed are never set here.
      m_read_end = NowMs() >= deadline_ms ? ReadEnd::kDeadline : ReadEnd::kSilence;
    }
    return;
  }
}

void CBrevantHTTPClient::SplitResponse(const char* data, int length, String& status_line, String& header,
                                       String& body) {
  header.Empty();
  body.Empty();
  status_line.Empty();
  if (data == nullptr || length <= 0) return;
  const char* line_end = static_cast<const char*>(std::memchr(data, '\n', static_cast<size_t>(length)));
  // The status line runs to the first LF, or over all the data when there is none, and a CR before
  // that LF is dropped.
  int line = line_end != nullptr ? static_cast<int>(line_end - data) : length;
  if (line > 0 && data[line - 1] == '\r') --line;
  status_line.append(data, line);
  const std::string_view all(data, static_cast<size_t>(length));
  const size_t blank = all.find("\r\n\r\n");
  // Data that starts with the blank line gives no header and no body.
  if (blank != std::string_view::npos && blank > 0) {
    header.append(data, static_cast<int>(blank));
    // Copied with an explicit length, so NUL bytes in the body are kept.
    body.append(data + blank + 4, static_cast<int>(length - blank - 4));
  }
}
