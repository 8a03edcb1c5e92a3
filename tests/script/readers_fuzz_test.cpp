// Replays generated inputs through the reader fuzz body in every build, so
// the sanitizer build checks the readers' bounds on each run.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fuzz/readers_fuzz_body.h"

namespace {

TEST(ReadersFuzz, GeneratedInputsKeepEveryReaderInBounds) {
  // Mostly the characters the readers react to, some arbitrary bytes.
  static const char kSyntax[] = " \n()[]{}\";,\\ax1.eE+-0xX$:_f<=";
  std::mt19937 random(20261214);
  for (int input = 0; input < 3000; ++input) {
    std::vector<uint8_t> data(2 + random() % 40);
    for (size_t i = 0; i < data.size(); ++i)
      data[i] =
          (i < 2 || random() % 8 == 0) ? static_cast<uint8_t>(random()) : kSyntax[random() % (sizeof kSyntax - 1)];
    readers_fuzz::run_once(data.data(), data.size());
  }
}

}  // namespace
