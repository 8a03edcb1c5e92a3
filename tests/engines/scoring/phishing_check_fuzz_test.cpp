// Replays the phishing check fuzz body in every build: its seeds and
// messages glued from pieces that name the fixed databases' domains in the
// places their rules look at, in other letter cases and inside other names.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fuzz/phishing_check_fuzz_body.h"
#include "tests/engines/fuzz_seeds.h"

namespace {

TEST(PhishingCheckFuzz, SeedsAgreeWithTheReference) {
  const auto seeds = FuzzSeeds("phishing_check");
  ASSERT_FALSE(seeds.empty());
  for (const auto& [name, input] : seeds) {
    EXPECT_EQ(phishing_check_fuzz::run_once(BytesOf(input), input.size()), "") << name;
  }
}

TEST(PhishingCheckFuzz, GeneratedMessagesAgreeWithTheReference) {
  static const char* const kPieces[] = {
      "From: a@", "From: \"x\" <b@",
      ">",        "Reply-To: ",
      "Sender: ", "\r\n",
      "\n",       "\r\n\r\n",
      " ",        "http://",
      "HTTP://",  "http://www.",
      "https://", "login-",
      ".evil",    "<a href=\"",
      "\">",      "</a>",
      "<b>",      "</b>",
      "x",        "bank",
      ".",        "-",
      "example",  "BANK",
      "Example",  "co",
      "@",        "Content-Type: text/html\r\n",
  };
  constexpr size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];
  constexpr size_t kDomainCount = std::size(phishing_check_fuzz::kDomains);
  std::mt19937 random(2412);
  for (int n = 0; n < 1500; ++n) {
    std::string input(1, static_cast<char>(random() % 256));
    const int length = 1 + static_cast<int>(random() % 30);
    for (int i = 0; i < length; ++i) {
      const size_t pick = random() % (kPieceCount + kDomainCount);
      input += pick < kPieceCount ? kPieces[pick] : phishing_check_fuzz::kDomains[pick - kPieceCount];
    }
    EXPECT_EQ(phishing_check_fuzz::run_once(BytesOf(input), input.size()), "") << input;
  }
}

}  // namespace
