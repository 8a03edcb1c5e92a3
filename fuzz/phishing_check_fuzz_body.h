// One fuzz input through the phishing check: arbitrary message text against
// two fixed databases, one whose rules let the check skip domains the
// message does not name and one whose rules do not. The verdict and the
// imitated domain must be those of the plain reference. Shared by the
// libFuzzer target and the unit test that replays inputs in every build.
//
// Input: one byte of settings (bit 0 heuristic off, bit 1 SPF pass, bit 2
// the second database, the rest picks the sender's domain), then the
// message (a NUL ends it, as for any message text).
#pragma once

#include <cstdint>
#include <string>

#include "phishing_fuzz_engine.h"

namespace phishing_check_fuzz {

inline const char* const kDomains[] = {
    "bank.example", "pay-pal.test",         "a.b",  "x.co", "bank.example.net", "BANK.example", "mail.bank.example",
    "b-2.org",      "long-name-for-a.bank", "q.io",
};

inline std::string Database(bool literal) {
  std::string db = "[DOMAIN]\r\n";
  int i = 0;
  for (const char* d : kDomains) db += "D" + std::to_string(i++) + "=" + d + "\r\n";
  db += "count=" + std::to_string(i) + "\r\n";
  if (literal) {
    db +=
        "[VERIFY_TXT]\r\ncount=2\r\nR0=From:[^\\r\\n]*@#D#\r\nR0n=1\r\nR0e=i\r\n"
        "R1=^Reply-To: .*#D#$\r\nR1n=1\r\nR1e=m\r\n";
  } else {
    db += "[VERIFY_TXT]\r\ncount=2\r\nR0=(?:From|Sender):.*#D#\r\nR0n=1\r\nR0e=i\r\nR1=@#D#>\r\n";
  }
  db +=
      "[VERIFY_HTML]\r\ncount=2\r\nR0=href=\"([^\"]*)\"[^>]*>[^<]*#D#\r\nR0c=1\r\nR0n=1\r\nR0e=is\r\n"
      "R1=<b>(#D#)(x)?</b>\r\nR1c=2\r\nR1n=1\r\n"
      "[FAKE_HTML]\r\ncount=1\r\nR0=^https?://(?![^/]*#D#)\r\nR0n=1\r\nR0e=i\r\n"
      "[FAKE_TXT]\r\ncount=2\r\nR0=login-#D#\r\nR0n=1\r\nR0e=i\r\nR1=#D#\\.evil\r\nR1n=1\r\n"
      "[SETTING]\r\nfirm=1\r\n";
  return db;
}

inline phishing_fuzz::EngineOnFile& Engine(bool literal) {
  static phishing_fuzz::EngineOnFile with_shortcut(Database(true));
  static phishing_fuzz::EngineOnFile without_shortcut(Database(false));
  return literal ? with_shortcut : without_shortcut;
}

// "" when the check agreed with the reference, else what differed.
inline std::string run_once(const uint8_t* data, size_t size) {
  if (size == 0) return "";
  const uint8_t settings = data[0];
  const bool heuristic = (settings & 1) == 0;
  const int spf = (settings & 2) != 0 ? 0 : 4;
  phishing_fuzz::EngineOnFile& engine = Engine((settings & 4) == 0);
  if (!engine.Loaded()) return "the fixed database did not load";
  const std::string sender = std::string("User@") + kDomains[(settings >> 3) % std::size(kDomains)];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  CParseMail mail;
  mail.LoadMail(text.c_str());
  mail.Parse();
  return phishing_fuzz::CompareWithReference(engine.Engine(), mail, spf, sender.c_str(), heuristic);
}

}  // namespace phishing_check_fuzz
