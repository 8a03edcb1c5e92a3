/*
 * Checks VX_String's string helpers against fixed inputs: substrings, trimming, ASCII case
 * changes, field splitting, replacement, number conversions and case-insensitive comparison. Each
 * test makes its own VX_String and compares the returned C strings with EXPECT_STREQ. A null input
 * is expected to give "" or 0 rather than fail. The last test checks that a result stays readable
 * after later calls to other methods on the same object.
 */
#include "bindings/vx_string.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

namespace {

struct TextCase {
  const char* input;
  const char* expected;
};

TEST(VXString, SubStrTakesAStartAndALength) {
  VX_String s;
  EXPECT_STREQ(s.SubStr("abcdef", 2, 3), "cde");
  EXPECT_STREQ(s.SubStr("abc", 1, 99), "bc");
  EXPECT_STREQ(s.SubStr("abc", 5, 1), "");
  EXPECT_STREQ(s.SubStr("abc", 3, 1), "");
  // A start before the string is clamped to 0, so -4 reads from "a"; a negative length gives an
  // empty result.
  EXPECT_STREQ(s.SubStr("abc", -4, 2), "ab");
  EXPECT_STREQ(s.SubStr("abc", 1, -2), "");
  EXPECT_STREQ(s.SubStr(nullptr, 0, 3), "");
}

TEST(VXString, TrimsRemoveSpacesOnly) {
  VX_String s;
  const TextCase trim[] = {{" a\t ", "a\t"}, {"   ", ""}, {"", ""}, {"\r a b \n", "\r a b \n"}};
  for (const TextCase& c : trim) EXPECT_STREQ(s.Trim(c.input), c.expected) << c.input;
  EXPECT_STREQ(s.TrimLeft("  a b  "), "a b  ");
  EXPECT_STREQ(s.TrimRight("  a b  "), "  a b");
  // Runs of spaces shrink to one space and a trailing run is dropped, but one leading space stays:
  // "  a   b  " becomes " a b". Tabs are never touched.
  const TextCase internal[] = {{"  a   b  ", " a b"}, {"a b", "a b"}, {"   ", ""}, {"\ta\t\tb", "\ta\t\tb"}};
  for (const TextCase& c : internal) EXPECT_STREQ(s.TrimInternal(c.input), c.expected) << c.input;
  EXPECT_STREQ(s.Trim(nullptr), "");
  EXPECT_STREQ(s.TrimInternal(nullptr), "");
}

TEST(VXString, CaseChangesAreAsciiOnly) {
  VX_String s;
  EXPECT_STREQ(s.Lc("AbC-\xc9[@Z"), "abc-\xc9[@z");
  EXPECT_STREQ(s.Uc("aBc-\xe9{`z"), "ABC-\xe9{`Z");
  EXPECT_STREQ(s.Lc(nullptr), "");
}

TEST(VXString, SplitCutsFields) {
  VX_String s;
  struct Case {
    const char* text;
    char sep;
    int pos;
    const char* field;
  } cases[] = {
      {"a;b;;c", ';', 0, "a"}, {"a;b;;c", ';', 1, "b"}, {"a;b;;c", ';', 2, ""},
      {"a;b;;c", ';', 3, "c"}, {"a;b", ';', 5, ""},     {"a;b", ';', -1, ""},
      {"a;b", '\0', 0, "a;b"}, {"a;b", '\0', 1, ""},    {nullptr, ';', 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(s.Split(c.text, c.sep, c.pos), c.field) << (c.text ? c.text : "null") << " " << c.pos;
  }
}

TEST(VXString, ReplaceIsLeftToRightWithoutOverlap) {
  VX_String s;
  // After a match the search resumes past it, so "aaa" matches "aa" once and the last "a" is kept:
  // "ba".
  EXPECT_STREQ(s.Replace("aaa", "aa", "b"), "ba");
  EXPECT_STREQ(s.Replace("a.b.c", ".", "::"), "a::b::c");
  EXPECT_STREQ(s.Replace("abc", "", "x"), "abc");
  EXPECT_STREQ(s.Replace("abc", nullptr, "x"), "abc");
  EXPECT_STREQ(s.Replace("abc", "b", nullptr), "abc");
  EXPECT_STREQ(s.Replace(nullptr, "b", "x"), "");
}

TEST(VXString, CharactersAndNumbers) {
  VX_String s;
  // Ord returns the byte as a signed char: 200 - 256 = -56.
  EXPECT_EQ(s.Ord(static_cast<char>(200)), -56);
  EXPECT_EQ(s.Ord(static_cast<char>(0xe9)), -23);
  // Only the low byte of the int is kept: 321 - 256 = 65, which is 'A'.
  EXPECT_EQ(s.Chr(321), 'A');
  EXPECT_EQ(s.StrLen("abc"), 3);
  EXPECT_EQ(s.StrLen(nullptr), 0);

  EXPECT_EQ(s.CharToInt("  -42x"), -42);
  EXPECT_EQ(s.CharToInt("x"), 0);
  EXPECT_EQ(s.CharToInt(nullptr), 0);
  // Out-of-range text saturates at INT_MAX or INT_MIN, and a float at FLT_MAX.
  EXPECT_EQ(s.CharToInt("99999999999"), INT_MAX);
  EXPECT_EQ(s.CharToInt("-99999999999"), INT_MIN);
  EXPECT_FLOAT_EQ(s.CharToFloat("2.5e1z"), 25.0f);
  EXPECT_EQ(s.CharToFloat(""), 0.0f);
  EXPECT_EQ(s.CharToFloat("1e300"), 3.40282347e+38f);

  EXPECT_STREQ(s.FloatToChar(0.1f), "0.1");
  EXPECT_STREQ(s.FloatToChar(1234567.0f), "1.23457e+06");
  EXPECT_STREQ(s.IntToChar(-5), "-5");
  EXPECT_EQ(s.IntToFloat(3), 3.0f);

  struct {
    float in;
    int out;
  } toInt[] = {
      {-2.7f, -2}, {2.7f, 2}, {1e10f, INT_MAX}, {-1e10f, INT_MIN}, {NAN, 0}, {INFINITY, INT_MAX},
  };
  // Truncates toward zero and saturates at the int limits; NaN gives 0.
  for (const auto& c : toInt) EXPECT_EQ(s.FloatToInt(c.in), c.out) << c.in;
}

TEST(VXString, CompareStringNoCase) {
  VX_String s;
  EXPECT_EQ(s.CompareStringNoCase("ABC", "abd"), -1);
  EXPECT_EQ(s.CompareStringNoCase("abc", "ABC"), 0);
  EXPECT_EQ(s.CompareStringNoCase("abc", "ab"), 1);
  EXPECT_EQ(s.CompareStringNoCase("[", "{"), -1);
  EXPECT_EQ(s.CompareStringNoCase("\xe9", "a"), 1);  // bytes compare unsigned
  EXPECT_EQ(s.CompareStringNoCase(nullptr, "x"), 0);
}

// Each method is expected to keep its own result buffer, so a later Uc or SubStr leaves earlier
// pointers intact.
TEST(VXString, EachMethodKeepsItsOwnResult) {
  VX_String s;
  const char* trimmed = s.Trim(" kept ");
  const char* lower = s.Lc("LOW");
  s.Uc("other");
  s.SubStr("other", 0, 2);
  EXPECT_STREQ(trimmed, "kept");
  EXPECT_STREQ(lower, "low");
}

}  // namespace
