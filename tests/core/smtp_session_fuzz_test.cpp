// Replays generated client inputs through the session fuzz body in every
// build, so the sanitizer build checks command recognition and holding.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fuzz/smtp_session_fuzz_body.h"

namespace {

// Each of the 2000 inputs is a separate run of the fuzz body. Joining whole SMTP commands with
// lone dots, CRs, LFs and a NUL reaches states such as a DATA followed by bare line ends, which
// uniformly random bytes would seldom build.
TEST(SmtpSessionFuzz, GeneratedClientBytesKeepTheWorkerInBounds) {
  // SMTP words and the bytes that matter around line and data ends.
  static const std::vector<std::string> kPieces = {"HELO a\r\n",
                                                   "EHLO [1.2.3.4]\r\n",
                                                   "MAIL FROM:<a@b.example>\r\n",
                                                   "RCPT TO:<@x:c@d.example>\r\n",
                                                   "DATA\r\n",
                                                   "BDAT 7 LAST\r\n",
                                                   "\r\n.\r\n",
                                                   "\n.\n",
                                                   ".",
                                                   "\r",
                                                   "\n",
                                                   "Subject: x\r\n\r\n",
                                                   "RSET\r\n",
                                                   "AUTH PLAIN x\r\n",
                                                   std::string(1, '\0'),
                                                   "QUIT\r\n"};
  // A fixed seed gives the same 2000 inputs on every run, so a sanitizer report reproduces.
  std::mt19937 random(20261214);
  for (int input = 0; input < 2000; ++input) {
    std::string bytes;
    // random() % 24 is 0 to 23, so an input has 1 to 24 parts.
    const int parts = 1 + random() % 24;
    for (int part = 0; part < parts; ++part) {
      // About one part in six is a single byte, the low byte of the draw; the rest are pieces
      // chosen uniformly.
      if (random() % 6 == 0)
        bytes += static_cast<char>(random());
      else
        bytes += kPieces[random() % kPieces.size()];
    }
    // The test sets no expectation of its own; it fails only through what run_once or the
    // sanitizer reports.
    smtp_session_fuzz::run_once(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

}  // namespace
