// One fuzz input through the HTTP client's URL splitting and request
// building: the request is sent only for a URL split within its bounds, and
// its head holds no CR or LF but the line ends, so nothing in a URL, an agent
// name or the data can add a header line or a second request. Shared by the
// libFuzzer target and the unit test that replays inputs in every build.
//
// Input: one byte of request type (odd: POST), then URL, agent name and data
// separated by NUL bytes (a missing agent or data is null).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engines/clients/http_client.h"

namespace http_request_fuzz {

inline std::string Text(const String& s) { return s.IsEmpty() ? std::string() : std::string(s.GetData(), s.size()); }

inline bool Upper(const std::string& text) {
  for (char c : text) {
    if (c >= 'a' && c <= 'z') return false;
  }
  return true;
}

// What is wrong with the split URL, or "".
inline std::string CheckParts(const CBrevantHTTPClient::URLParts& parts) {
  const std::string scheme = Text(parts.scheme), host = Text(parts.host), path = Text(parts.path);
  if (scheme != "HTTP") return "scheme " + scheme;
  if (host.empty() || host.size() >= CBrevantHTTPClient::kHostMax || !Upper(host)) return "host " + host;
  for (char c : host) {
    if (!CBrevantHTTPClient::ValidHostChar(c) || c == ':') return "host character in " + host;
  }
  if (path.size() >= CBrevantHTTPClient::kPathMax) return "path length";
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f || c == ' ') return "control or blank in the path";
  }
  if (parts.port < 1 || parts.port > 65535) return "port";
  return "";
}

// What is wrong with the request text, or "".
inline std::string CheckRequest(int type, const CBrevantHTTPClient::URLParts& parts, const char* agent,
                                const char* postdata, const std::string& request) {
  const bool with_data = type != 0 && postdata != nullptr && *postdata != '\0';
  const size_t blank = request.find("\r\n\r\n");
  if (blank == std::string::npos) return "no blank line";
  const std::string_view head(request.data(), blank + 2);
  // Every CR starts a line end and every LF ends one.
  size_t lines = 0;
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\r' && (i + 1 == head.size() || head[i + 1] != '\n')) return "CR inside a line";
    if (head[i] == '\n') {
      if (i == 0 || head[i - 1] != '\r') return "LF inside a line";
      ++lines;
    }
  }
  if (lines != (with_data ? 7u : 5u)) return "head of " + std::to_string(lines) + " lines";
  const std::string path = parts.path.IsEmpty() ? "/" : Text(parts.path);
  const std::string first = std::string(type == 0 ? "GET " : "POST ") + path + " HTTP/1.0\r\n";
  if (head.substr(0, first.size()) != first) return "request line";
  const std::string agent_line = "\r\nUser-Agent: " + std::string(agent != nullptr ? agent : "") + "\r\n";
  if (head.find(agent_line) == std::string_view::npos) return "agent line";
  if (head.find("\r\nHost: " + Text(parts.host) + "\r\n") == std::string_view::npos) return "host line";
  const std::string body = request.substr(blank + 4);
  if (!with_data) return body.empty() ? "" : "body without data";
  if (body != postdata) return "body differs from the data";
  if (head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") == std::string_view::npos) {
    return "content length";
  }
  return "";
}

// "" when the input kept every promise, else what failed.
inline std::string run_once(const uint8_t* data, size_t size) {
  if (size == 0) return "";
  const int type = data[0] & 1;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t first_nul = rest.find('\0');
  const std::string url = rest.substr(0, first_nul);
  std::string agent_text, data_text;
  bool has_agent = false, has_data = false;
  if (first_nul != std::string::npos) {
    has_agent = true;
    const size_t second_nul = rest.find('\0', first_nul + 1);
    agent_text =
        rest.substr(first_nul + 1, second_nul == std::string::npos ? std::string::npos : second_nul - first_nul - 1);
    if (second_nul != std::string::npos) {
      has_data = true;
      data_text = rest.substr(second_nul + 1);
      data_text = data_text.substr(0, data_text.find('\0'));
    }
  }
  const char* agent = has_agent ? agent_text.c_str() : nullptr;
  const char* postdata = has_data ? data_text.c_str() : nullptr;

  CBrevantHTTPClient::URLParts split;
  const bool url_ok = CBrevantHTTPClient::ParseURL(url.c_str(), split);
  CBrevantHTTPClient::URLParts parts;
  String request;
  if (!CBrevantHTTPClient::PrepareRequest(type, url.c_str(), agent, postdata, parts, request)) return "";
  if (!url_ok) return "a refused URL was prepared";
  std::string failed = CheckParts(parts);
  if (failed.empty()) failed = CheckRequest(type, parts, agent, postdata, Text(request));
  return failed;
}

}  // namespace http_request_fuzz
