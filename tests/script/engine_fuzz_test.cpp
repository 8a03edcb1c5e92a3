// Replays generated scripts, directives included, through the engine fuzz
// body in every build, so the sanitizer build checks preprocessing and
// loading on each run.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "fuzz/engine_fuzz_body.h"

namespace {

TEST(EngineFuzz, GeneratedScriptsLoadOrFailInOrder) {
  static const char* const kPieces[] = {
      "#define ",  "#ifdef ", "#ifndef ", "#else", "#endif", "#undef ",  "#import(class, X)",
      "#include ", "#!",      "#",        "N ",    "N",      "__LINE__", "__FILE__",
      "\"",        "'",       "'\"'",     "\\",    "/*",     "*/",       "//",
      "\n",        "\t",      "\r",       " ",     "int ",   "string ",  "main",
      "x",         "f",       "(",        ")",     "{",      "}",        ";",
      ",",         "=",       "+",        "<",     "==",     "if ",      "while ",
      "return ",   "0",       "1",        "2.5",   "sqrt",   "MORE",     "\"s\"",
      "<a>",
  };
  constexpr int kCount = sizeof kPieces / sizeof kPieces[0];
  std::mt19937 random(20261214);
  for (int input = 0; input < 3000; ++input) {
    std::string text;
    int length = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) text += kPieces[random() % kCount];
    engine_fuzz::run_once(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
}

TEST(EngineFuzz, CommonShapesLoad) {
  const char* const scripts[] = {
      "#define N 3\nint main() { int s = 0; int i; for (i = 0; i < N; i++) s = s + i; return s; }",
      "#ifdef NONE\nbroken(\n#else\nint x = 2;\n#endif\nint main() { while (1) { } }",
      "#import(class, VX_File)\nstring s = \"#endif\"; int main() { return sqrt(16.0); }",
      // A loop whose instructions never reach the hook ends by the stop request.
      "int x = 1; int y = 2; int main() { while (1); }",
  };
  for (const char* s : scripts)
    EXPECT_TRUE(engine_fuzz::run_once(reinterpret_cast<const uint8_t*>(s), std::strlen(s))) << s;
}

}  // namespace
