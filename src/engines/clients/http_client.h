// CBrevantHTTPClient: one plain HTTP/1.0 GET or POST over a connection of its
// own (no TLS, no redirects, no chunked decoding); the response is split
// into header and body. Each object belongs to one thread.
//
// URLs that would not be sent as written are refused before connecting:
// control bytes or blanks in the path (they would add headers or a second
// request), an over-long scheme, host or path, a bad port. Every wait is
// bounded, and so is the whole exchange (ten times the time-out), so a peer
// that trickles bytes cannot hold the caller.
#pragma once

#include <cstdint>

#include "base/str.h"

class CSocketComm;

class CBrevantHTTPClient {
public:
  // How the last receive ended.
  enum class ReadEnd { kNone, kPeerClosed, kSilence, kLimit, kDeadline, kFailed };

  struct URLParts {
    String scheme;  // upper case
    String host;    // upper case, without the port
    String path;    // in its own letter case
    int port = 80;
  };

  static constexpr int kSchemeMax = 20;  // lengths from these on are refused
  static constexpr int kHostMax = 256;
  static constexpr int kPathMax = 1024;
  static constexpr int kMinTimeout = 1;
  static constexpr int kMaxTimeout = 3600 * 1000;
  static constexpr int64_t kMinBuffer = 1024;
  static constexpr int64_t kMaxBuffer = 64 * 1024 * 1024;
  static constexpr int kDeadlineFactor = 10;

  CBrevantHTTPClient();
  CBrevantHTTPClient(const CBrevantHTTPClient&) = delete;
  CBrevantHTTPClient& operator=(const CBrevantHTTPClient&) = delete;

  // Milliseconds for the connect and for each send and receive wait,
  // kept within 1 ms .. 1 h.
  void SetTimeOut(int ms);
  void SetTimeOutVx(int seconds);
  // Receive limit in KB, kept within 1 KB .. 64 MB.
  void SetMaxBufferLen(int kb);
  void SetIPAdatper(const char* addr);
  void SetAgentName(const char* name);

  // 1 after a completed exchange (whatever the status), 0 for a refused URL
  // or agent name, a scheme other than HTTP or a failed connection. type 0
  // sends GET, any other POST.
  int SendRequest(int type, const char* url, const char* postdata);

  // Header and body of the last response; null when empty.
  const char* GetHeader() const { return m_header.IsEmpty() ? nullptr : m_header.GetData(); }
  const char* GetResult() const { return m_html.IsEmpty() ? nullptr : m_html.GetData(); }
  // The same as byte strings (a body may hold NUL bytes).
  const String& Header() const { return m_header; }
  const String& Body() const { return m_html; }
  // The first line of the last response ("" without one) and how its
  // reading ended.
  const String& StatusLine() const { return m_status_line; }
  ReadEnd LastReadEnd() const { return m_read_end; }

  int GetTimeOut() const { return m_timeout; }
  int GetMaxBufferLen() const { return m_max_buffer_len; }

  // Splits url; false for a URL refused as above.
  static bool ParseURL(const char* url, URLParts& parts);
  static bool ValidHostChar(char c);
  // The request text for type, the split URL, the agent and the data.
  static String BuildRequest(int type, const URLParts& parts, const char* agent, const char* postdata);
  // What SendRequest sends for these: false for what it refuses before
  // connecting (the URL, an agent name with a control byte, a scheme other
  // than HTTP); else parts holds the split URL and request the text.
  static bool PrepareRequest(int type, const char* url, const char* agent, const char* postdata, URLParts& parts,
                             String& request);
  // Splits received bytes into the first line (without its line end), the
  // header (up to the first blank line) and the body behind it; without a
  // blank line header and body stay empty.
  static void SplitResponse(const char* data, int length, String& status_line, String& header, String& body);

private:
  void Receive(CSocketComm& socket, int64_t deadline_ms);

  String m_header;
  String m_html;
  String m_ipadatper;
  String m_agent;
  String m_dati;
  int m_timeout;
  int m_max_buffer_len;
  String m_status_line;
  ReadEnd m_read_end = ReadEnd::kNone;
};
