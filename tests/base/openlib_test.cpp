/*
 * Checks that COpenLib loads a shared library by path or by system name, finds exported functions
 * in it and can be closed. Failed loads and lookups are reported on standard output, and these
 * tests capture and match that text.
 */
#include "base/openlib.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(OpenLib, LoadsALibraryBuiltForTheTestAndFindsItsSymbol) {
  COpenLib lib;
  // BREVANT_TEST_PLUGIN names a library whose brevant_plugin_answer function returns 42.
  ASSERT_EQ(lib.Init(BREVANT_TEST_PLUGIN), 1);
  auto answer = reinterpret_cast<int (*)()>(lib.LoadFunction("brevant_plugin_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);

  // A failed lookup prints a line that starts with "plugin dlsym(" and contains ") fail"; standard
  // output is captured to check it.
  testing::internal::CaptureStdout();
  EXPECT_EQ(lib.LoadFunction("no_such_symbol"), nullptr);
  const std::string said = testing::internal::GetCapturedStdout();
  // An rfind at position 0 that returns 0 tests for a prefix.
  EXPECT_EQ(said.rfind("plugin dlsym(", 0), 0u) << said;
  EXPECT_NE(said.find(") fail\n"), std::string::npos) << said;

  lib.Close();
  EXPECT_FALSE(lib.IsLoaded());
}

TEST(OpenLib, LoadsASystemLibrary) {
  COpenLib lib;
  ASSERT_EQ(lib.Init("libm.so.6"), 1);
  auto cosine = reinterpret_cast<double (*)(double)>(lib.LoadFunction("cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  // A second Init replaces the first library (which is unloaded, not leaked).
  ASSERT_EQ(lib.Init(BREVANT_TEST_PLUGIN), 1);
  EXPECT_NE(lib.LoadFunction("brevant_plugin_answer"), nullptr);
}

TEST(OpenLib, FailuresAreReportedOnStandardOutput) {
  COpenLib lib;
  testing::internal::CaptureStdout();
  // With no library loaded, the lookup returns null and prints nothing.
  EXPECT_EQ(lib.LoadFunction("cos"), nullptr);  // nothing loaded: silent
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  testing::internal::CaptureStdout();
  EXPECT_EQ(lib.Init("/nonexistent/libnothing.so"), 0);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(said.rfind("plugin dlopen fail: ", 0), 0u) << said;
  EXPECT_NE(said.find("libnothing.so"), std::string::npos) << said;
  EXPECT_FALSE(lib.IsLoaded());
}

}  // namespace
