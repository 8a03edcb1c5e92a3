// One fuzz input through the phishing update's checks: arbitrary bytes as a
// received response are split into status line, header and body (the split
// gives back the bytes it was given) and verified. A response that passes
// is a complete 200 without NUL and a newer "firm"; loaded as the database,
// its rules check a message naming its domains as the plain reference does.
// Shared by the libFuzzer target and the unit test that replays inputs in
// every build.
//
// Input: one byte of settings (bit 7: the peer did not close, bits 0-1: the
// local "firm"), then the received bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "engines/clients/http_client.h"
#include "engines/scoring/phishing_update.h"
#include "phishing_fuzz_engine.h"

namespace phishing_update_fuzz {

constexpr int kMaxCount = 40;

inline std::string Text(const String& s) { return s.IsEmpty() ? std::string() : std::string(s.GetData(), s.size()); }

// A message that names every other domain of the set (the second, the
// fourth, ...) in the places its rules look at, with a link elsewhere: a rule
// that matches without the name shows on the others.
inline std::string MessageNaming(const Cphishing::Set& set) {
  std::string text = "Subject: notice\r\n";
  for (size_t i = 1; i < set.domains.size() && i < 8; i += 2) text += "From: someone@" + Text(set.domains[i]) + "\r\n";
  text += "\r\n";
  for (size_t i = 1; i < set.domains.size() && i < 8; i += 2) {
    const std::string d = Text(set.domains[i]);
    text += "<a href=\"http://login-" + d + ".evil.example/\">" + d + "</a> http://www." + d + "/ \r\n";
  }
  return text + "http://elsewhere.example/ end\r\n";
}

// "" when the input kept every promise, else what failed.
inline std::string run_once(const uint8_t* data, size_t size) {
  if (size == 0) return "";
  const bool complete = (data[0] & 0x80) == 0;
  const int old_firm = data[0] & 3;
  const std::string received(reinterpret_cast<const char*>(data) + 1, size - 1);

  String status_line, header, body;
  CBrevantHTTPClient::SplitResponse(received.data(), static_cast<int>(received.size()), status_line, header, body);
  const std::string status = Text(status_line);
  if (status.find('\n') != std::string::npos || received.compare(0, status.size(), status) != 0) {
    return "status line is not the first line";
  }
  if (!header.IsEmpty() && Text(header) + "\r\n\r\n" + Text(body) != received) return "header and body lost bytes";

  CFileINI down;
  if (!phishing_update::Verify(status_line, header, body, complete, old_firm, kMaxCount, down)) return "";
  const std::string text = Text(body);
  if (!complete || status.compare(0, 7, "HTTP/1.") != 0 || status.find(" 200") == std::string::npos) {
    return "an incomplete or non-200 response passed";
  }
  if (text.empty() || text.find('\0') != std::string::npos) return "an empty body or one with NUL passed";
  if (down.GetInt("SETTING", "firm", 0) <= old_firm) return "an older firm passed";

  phishing_fuzz::EngineOnFile engine(text);
  if (!engine.Loaded()) return "";
  CParseMail mail;
  mail.LoadMail(MessageNaming(*engine.Engine().CurrentSet()).c_str());
  mail.Parse();
  for (const bool heuristic : {true, false}) {
    const std::string failed = phishing_fuzz::CompareWithReference(engine.Engine(), mail, 4, nullptr, heuristic);
    if (!failed.empty()) return "check of a verified set: " + failed;
  }
  return "";
}

}  // namespace phishing_update_fuzz
