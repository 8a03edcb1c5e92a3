// Where the tests' own files (reference peers, fixtures) live: the folder
// ctest names in BREVANT_TEST_SRC, else the source folder the program was
// built from, so a test program run by hand from any folder finds them.
#pragma once

#include <cstdlib>
#include <string>

inline std::string TestsFolder() {
  if (const char* folder = std::getenv("BREVANT_TEST_SRC")) return folder;
#ifdef BREVANT_TESTS_FOLDER
  return BREVANT_TESTS_FOLDER;
#else
  return "tests";
#endif
}
