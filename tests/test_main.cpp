// The test programs' main: GoogleTest's, and when every test that ran
// passed but some skipped, a closing line per skipped test with its reason
// and a count line, by which ctest shows the program as skipped and the
// build-and-test command tells allowed skips from missing prerequisites.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The reason a skipped test gave, on one line.
std::string SkipReason(const testing::TestResult& result) {
  for (int i = 0; i < result.total_part_count(); ++i) {
    const testing::TestPartResult& part = result.GetTestPartResult(i);
    if (!part.skipped()) continue;
    std::string reason = part.message();
    for (char& c : reason)
      if (c == '\n') c = ' ';
    return reason;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  if (failed != 0 || unit.skipped_test_count() == 0) return failed;
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const testing::TestInfo& test = *suite.GetTestInfo(t);
      if (test.result()->Skipped())
        std::printf("skipped test: %s.%s: %s\n", suite.name(), test.name(), SkipReason(*test.result()).c_str());
    }
  }
  std::printf("%d tests skipped, none failed\n", unit.skipped_test_count());
  return 0;
}
