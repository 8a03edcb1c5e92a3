// Replays the phishing update fuzz body in every build: its seeds, and
// responses whose body is a rule set glued from valid and broken pieces, so
// that some pass the checks and their rules then run beside the reference.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fuzz/phishing_update_fuzz_body.h"
#include "tests/engines/fuzz_seeds.h"

namespace {

// Each stored seed must make run_once return an empty string; any other text fails the test and is
// labelled with the seed's name.
TEST(PhishingUpdateFuzz, SeedsKeepThePromises) {
  const auto seeds = FuzzSeeds("phishing_update");
  // An empty seed set fails outright, so the loop below cannot pass without running anything.
  ASSERT_FALSE(seeds.empty());
  for (const auto& [name, input] : seeds) {
    EXPECT_EQ(phishing_update_fuzz::run_once(BytesOf(input), input.size()), "") << name;
  }
}

// Builds 3000 responses from the tables below, each a leading byte, an HTTP head and a rule-set
// body, and counts how many the update checks accept.
TEST(PhishingUpdateFuzz, GeneratedResponsesKeepThePromises) {
  // Only the first two heads are a status line followed by a blank line; the rest are a redirect,
  // a head with no blank line, a Content-Length of 1 that the body never matches, and no status
  // line at all.
  static const char* const kHeads[] = {"HTTP/1.0 200 OK\r\n\r\n",
                                       "HTTP/1.1 200\r\n\r\n",
                                       "HTTP/1.0 302 Found\r\nLocation: x\r\n\r\n",
                                       "HTTP/1.0 200 OK\r\n",
                                       "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n",
                                       "\r\n\r\n"};
  // A mix of patterns around "#D#": some compile and some do not, as "(a" shows.
  static const char* const kPatterns[] = {
      "From:[^\\r\\n]*@#D#",
      "#D#",
      "(#D#)?",
      "a|#D#",
      "[#D#]",
      "\\Q#D#\\E",
      "(?i)#D#",
      "(?x)#D# x",
      "#D#{0}",
      "^https?://(?![^/]*#D#)",
      "login-#D#",
      "(a",
      "href=\"([^\"]*)\"[^>]*>[^<]*#D#",
      "\\#D#",
      "(?:x)#D#",
      "#D#\\b",
      "(*ACCEPT)#D#",
      "#D#+",
  };
  // The table includes domains with a space and with two points in a row.
  static const char* const kDomains[] = {"bank.example", "x.co", "Pay-Pal.test", "bad domain", "a..b", "q.io"};
  // A fixed seed makes every run replay the same 3000 inputs, so a failure printed with its input
  // can be reproduced.
  std::mt19937 random(2412);
  int verified = 0;
  for (int n = 0; n < 3000; ++n) {
    std::string body = "[SETTING]\r\nfirm=" + std::to_string(random() % 6) + "\r\n[DOMAIN]\r\n";
    const int domains = static_cast<int>(random() % 4);
    for (int i = 0; i < domains; ++i) body += "D" + std::to_string(i) + "=" + kDomains[random() % 6] + "\r\n";
    // The count equals the number of D keys, or one more about one time in eight, naming an entry
    // that is not there.
    body += "count=" + std::to_string(domains + static_cast<int>(random() % 8 == 0)) + "\r\n";
    for (const char* section : {"VERIFY_TXT", "VERIFY_HTML", "FAKE_HTML", "FAKE_TXT"}) {
      // Each section gets zero to two rules, each with its n, c and e keys.
      const int rules = static_cast<int>(random() % 3);
      body += std::string("[") + section + "]\r\ncount=" + std::to_string(rules) + "\r\n";
      for (int i = 0; i < rules; ++i) {
        const std::string r = "R" + std::to_string(i);
        body += r + "=" + kPatterns[random() % std::size(kPatterns)] + "\r\n" + r +
                "n=" + std::to_string(random() % 2) + "\r\n" + r + "c=" + std::to_string(random() % 3) + "\r\n" + r +
                "e=" + (random() % 2 ? "is" : "mx") + "\r\n";
      }
    }
    // One time in eight the leading byte is 0x80; otherwise it is 0 to 3, and only a 0 sets the
    // flag passed to Verify below.
    const std::string input = std::string(1, static_cast<char>(random() % 8 == 0 ? 0x80 : random() % 4)) +
                              kHeads[random() % std::size(kHeads)] + body;
    EXPECT_EQ(phishing_update_fuzz::run_once(BytesOf(input), input.size()), "") << input;
    // The response proper starts after the leading byte, so the split skips it.
    String status, header, response_body;
    CBrevantHTTPClient::SplitResponse(input.data() + 1, static_cast<int>(input.size() - 1), status, header,
                                      response_body);
    CFileINI down;
    // Counts the inputs Verify accepts; the EXPECT_GT after the loop needs more than 60 of the
    // 3000 to pass.
    verified += phishing_update::Verify(status, header, response_body, input[0] == 0, 0, 40, down) ? 1 : 0;
  }
  // Enough of the sets pass for their rules to be checked.
  EXPECT_GT(verified, 60);
}

}  // namespace
