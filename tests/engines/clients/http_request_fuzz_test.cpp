// Replays the HTTP request fuzz body in every build: its seeds and URLs
// glued from pieces that a split or a request could get wrong.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fuzz/http_request_fuzz_body.h"
#include "tests/engines/fuzz_seeds.h"

namespace {

TEST(HttpRequestFuzz, SeedsKeepThePromises) {
  const auto seeds = FuzzSeeds("http_request");
  ASSERT_FALSE(seeds.empty());
  for (const auto& [name, input] : seeds) {
    EXPECT_EQ(http_request_fuzz::run_once(BytesOf(input), input.size()), "") << name;
  }
}

TEST(HttpRequestFuzz, GeneratedInputsKeepThePromises) {
  static const char* const kPieces[] = {
      "http",      "HTTP",     "://", ":",      "//",     "/",       "host",
      "H.example", ":80",      ":0",  ":65536", ":08080", "?",       "#",
      "%0d%0a",    " ",        "\t",  "\r",     "\n",     "\r\n",    "\x7f",
      "\x01",      "[::1]",    "@",   "-",      ".",      "a=1&b=2", "Content-Length: 9",
      "Host: x",   "\xc3\xa9",
  };
  constexpr size_t kCount = sizeof kPieces / sizeof kPieces[0];
  std::mt19937 random(2412);
  int prepared = 0;
  for (int n = 0; n < 4000; ++n) {
    std::string input(1, static_cast<char>(random() % 2));
    const int length = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) {
      // A NUL piece separates URL, agent and data.
      const size_t pick = random() % (kCount + 1);
      if (pick == kCount)
        input += '\0';
      else
        input += kPieces[pick];
    }
    const std::string failed = http_request_fuzz::run_once(BytesOf(input), input.size());
    EXPECT_EQ(failed, "") << input;
    String request;
    CBrevantHTTPClient::URLParts parts;
    prepared += CBrevantHTTPClient::PrepareRequest(0, input.c_str() + 1, nullptr, nullptr, parts, request) ? 1 : 0;
  }
  // Both prepared requests and refusals are exercised.
  EXPECT_GT(prepared, 200);
  EXPECT_LT(prepared, 3800);
}

}  // namespace
