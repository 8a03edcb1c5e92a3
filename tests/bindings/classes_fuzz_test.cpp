// Replays generated scripts through the classes fuzz body in every build, so
// the sanitizer build runs the built-in classes and the shared names on
// arguments no hand-written test tries.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fuzz/classes_fuzz_body.h"

namespace {

TEST(ClassesFuzz, EveryStatementOfTheGeneratorCompilesAndRuns) {
  // A generator statement that does not compile would waste every input
  // that picks it. Each one alone, then with each text, int and float.
  constexpr size_t kCount = std::size(classes_fuzz::kStatements);
  static_assert(kCount <= 256, "one byte picks a statement");
  for (size_t i = 0; i < kCount; ++i) {
    for (uint8_t argument : {0, 7, 13, 29}) {
      const uint8_t input[] = {static_cast<uint8_t>(i), argument, argument, argument, argument};
      EXPECT_TRUE(classes_fuzz::run_once(input, sizeof input)) << classes_fuzz::kStatements[i];
    }
  }
}

TEST(ClassesFuzz, GeneratedScriptsRunToTheirEnd) {
  std::mt19937 random(20261214);
  for (int input = 0; input < 400; ++input) {
    std::vector<uint8_t> bytes(1 + random() % 120);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    EXPECT_TRUE(classes_fuzz::run_once(bytes.data(), bytes.size()))
        << classes_fuzz::Generate(bytes.data(), bytes.size());
  }
}

}  // namespace
