// Replays generated scripts through the compiler fuzz body in every build,
// so the sanitizer build checks the compilers on each run. The scripts are
// random runs of the language's own words and symbols, which reach far more
// of the grammar than random bytes do.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "fuzz/compiler_fuzz_body.h"

namespace {

TEST(CompilerFuzz, GeneratedScriptsCompileToSoundProgramsOrFail) {
  static const char* const kPieces[] = {
      "int ",    "float ", "string ", "void ", "Tally ", "x",    "y",     "a",        "f",       "t",  "twice", "new ",
      "delete ", "if ",    "else ",   "for ",  "while ", "do ",  "break", "continue", "return ", "(",  ")",     "[",
      "]",       "{",      "}",       ";",     ",",      ":",    "=",     "+",        "-",       "*",  "/",     "%",
      "!",       "<",      ">",       "&",     "|",      "^",    ".",     "->",       "++",      "--", "+=",    "==",
      "&&",      "||",     "0",       "1",     "7",      "0x1f", "0x",    "2.5",      "'c'",     "'",  "\"s\"", "\"",
      "\\",      " ",      "\n",      "::",    "$",      "add",  "#",     "pointer ", "take",
  };
  constexpr int kCount = sizeof kPieces / sizeof kPieces[0];
  std::mt19937 random(20261214);
  for (int input = 0; input < 4000; ++input) {
    std::string text;
    int length = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) text += kPieces[random() % kCount];
    compiler_fuzz::run_once(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
}

TEST(CompilerFuzz, CommonShapesCompileAndRun) {
  // A few well-formed scripts through the same checks, so the structural
  // check itself is seen to pass on real programs.
  const char* const scripts[] = {
      "int x; for (int i = 0; i < 3; i++) { if (i == 1) continue; x += twice(i); } return x;",
      "Tally t = new Tally(2); int f(Tally k) { return k.add(3); } return f(t);",
      "int a[] = {\"k\": 1}; do { a[\"k\"]++; } while (a[\"k\"] < 5); return a[\"k\"];",
      "int g(int n) { if (n) return g(n - 1) + 1; return 0; } while (1) { break; } return g(5);",
      // An endless loop on words 8 to 13, where the hook is never called.
      "int x = 1; int y = 2; while (1);",
      // The helpers wrap on the extremes instead of overflowing.
      "int x=twice-2147483647",
      "Tally t = new Tally(2147483647); t.add(1);",
  };
  for (const char* s : scripts)
    EXPECT_TRUE(compiler_fuzz::run_once(reinterpret_cast<const uint8_t*>(s), std::strlen(s))) << s;
}

}  // namespace
