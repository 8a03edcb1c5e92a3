/*
 * Tests the String class by what its calls return. A default String has no storage (null data,
 * capacity -1), while a copy of it gets storage. size() counts up to the recorded length, embedded
 * NULs included, and GetLength stops at the first NUL. A separate raw byte count, set by
 * SetBuffer, AppendBuffer or SetLenAftherSetBuffer, governs the buffer-level calls. Later cases
 * cover comparison, substrings handed back from a scratch area, search, editing, formatting capped
 * at 4095 characters, arguments pointing into the string's own storage, FORMAT capped at 1023, and
 * Strings held in CArray.
 */
#include "base/str.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// ------------------------------------------------------------ storage rules

TEST(StringStorage, NewStringHasNoStorageAndEqualsNothing) {
  String s;
  EXPECT_EQ(s.GetData(), nullptr);
  EXPECT_EQ(s.size(), 0);
  EXPECT_EQ(s.GetLength(), 0);
  // Capacity -1 marks a string without storage; once storage exists, GetCapacity reports one less
  // than the bytes reserved, leaving room for the terminating NUL.
  EXPECT_EQ(s.GetCapacity(), -1);
  EXPECT_TRUE(s.IsEmpty());
  // Equality needs storage on both sides, so a storage-less string equals not even "", while
  // CompareNoCase treats it as empty.
  EXPECT_FALSE(s == "");
  EXPECT_TRUE(s != "");
  EXPECT_FALSE(s < "");
  EXPECT_FALSE(s > "");
  EXPECT_EQ(s.CompareNoCase(""), 0);
  EXPECT_EQ(String(static_cast<const char*>(nullptr)).GetData(), nullptr);

  // Its copy gets storage holding the empty text, and so equals "".
  String copy(s);
  EXPECT_EQ(copy.GetCapacity(), 0);
  EXPECT_TRUE(copy == "");
}

TEST(StringStorage, AppendGrowsToTwiceTheNeedPlusOne) {
  String s;
  s.append("");
  EXPECT_EQ(s.GetCapacity() + 1, 1);
  EXPECT_STREQ(s.GetData(), "");
  s.append("abc");
  // Three characters need growth to 2*3+1 = 7 bytes (capacity 6); seven characters then give 2*7+1
  // = 15.
  EXPECT_EQ(s.GetCapacity() + 1, 7);
  s.append("defg");
  EXPECT_EQ(s.GetCapacity() + 1, 15);
  EXPECT_STREQ(s.GetData(), "abcdefg");

  // Capacity stays 14 and all 15 bytes, terminator included, are zeroed, as the loop checks.
  s.clear();  // keeps the storage, zero-filled
  EXPECT_EQ(s.GetCapacity() + 1, 15);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(s.GetBuffer(0)[i], 0) << i;
}

TEST(StringStorage, AllocateZeroFillsAndNeverShrinks) {
  String s;
  s.Allocate(10);
  EXPECT_EQ(s.GetCapacity(), 10);
  EXPECT_EQ(s.size(), 0);
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(s.GetBuffer(0)[i], 0);
  // A request below the current capacity is ignored.
  s.Allocate(5);
  EXPECT_EQ(s.GetCapacity(), 10);

  s = "keep";
  s.Allocate(40);
  EXPECT_EQ(s.GetCapacity(), 40);
  EXPECT_STREQ(s.GetData(), "keep");
  // GetBuffer clamps its position into the storage.
  EXPECT_EQ(s.GetBuffer(-3), s.GetData());
  // A position past the capacity clamps to index 40, the terminator byte.
  EXPECT_EQ(s.GetBuffer(1000), s.GetData() + 40);
  s.FreeExtra();
  EXPECT_EQ(s.GetData(), nullptr);
  EXPECT_EQ(s.GetBuffer(0), nullptr);
}

TEST(StringStorage, TextLengthStopsAtNulWhileSizeCountsIt) {
  String s("ab");
  // Appending a NUL raises size to 3, while GetLength still stops at 2.
  s.append('\0');
  EXPECT_EQ(s.size(), 3);
  EXPECT_EQ(s.GetLength(), 2);
  s.append("cd");
  // Copy construction carries size() bytes, so the NUL at index 2 is kept.
  String copy(s);  // embedded NULs up to the length come along
  EXPECT_EQ(copy.size(), 5);
  EXPECT_EQ(std::memcmp(copy.GetData(), "ab\0cd", 6), 0);
}

TEST(StringStorage, RawBytesTravelByAssignmentButNotByCopy) {
  String raw;
  raw.Allocate(8);
  raw.Empty();
  std::memcpy(raw.GetBuffer(0), "\x01\x02\0\x04\x05", 5);
  // Records a raw count of 5 without changing size, which stays 0 after Empty.
  raw.SetLenAftherSetBuffer(5);
  EXPECT_EQ(raw.size(), 0);
  EXPECT_EQ(raw.GetRealBufferSize(), 5);

  String assigned;
  // Assignment carries the raw count and its bytes; copy construction below carries only the text,
  // here none.
  assigned = raw;
  EXPECT_EQ(assigned.size(), 5);
  EXPECT_EQ(assigned.GetRealBufferSize(), 5);
  EXPECT_EQ(std::memcmp(assigned.GetData(), "\x01\x02\0\x04\x05", 5), 0);

  String copied(raw);
  EXPECT_EQ(copied.size(), 0);
  EXPECT_EQ(copied.GetRealBufferSize(), 0);

  // Raw text longer than the recorded raw count: the text length wins.
  String text("abcdef");
  // With a raw count of 2 under six characters of text, assignment takes the larger, 6.
  text.SetLenAftherSetBuffer(2);
  assigned = text;
  EXPECT_EQ(assigned.GetRealBufferSize(), 6);
  EXPECT_STREQ(assigned.GetData(), "abcdef");
}

TEST(StringStorage, SetBufferAndAppendBufferCountRawBytes) {
  String s("old text");
  // SetBuffer replaces the old text and sets both size and raw count to 3.
  s.SetBuffer("a\0b", 3);
  EXPECT_EQ(s.size(), 3);
  EXPECT_EQ(s.GetRealBufferSize(), 3);
  s.AppendBuffer("\0c", 2);
  EXPECT_EQ(s.GetRealBufferSize(), 5);
  EXPECT_EQ(std::memcmp(s.GetData(), "a\0b\0c", 6), 0);
  // FindInTheBuffer searches all five raw bytes, so it finds "c" after the NULs that stop Find.
  EXPECT_EQ(s.FindInTheBuffer("c"), 4);
  EXPECT_EQ(s.Find("c"), -1);  // the text ends at the first NUL
  // MidBuffer(2, 3) yields raw bytes 2 to 4, NUL included.
  EXPECT_EQ(std::string(s.MidBuffer(2, 3), 3), std::string("b\0c", 3));

  // Without an argument, the counts are re-measured to the first NUL: "a" gives 1 for both.
  s.SetLenAftherSetBuffer();
  EXPECT_EQ(s.size(), 1);
  EXPECT_EQ(s.GetRealBufferSize(), 1);
}

TEST(StringStorage, ConstructorsFormatTheirValue) {
  EXPECT_STREQ(String('x').GetData(), "x");
  EXPECT_STREQ(String('\0').GetData(), "");
  EXPECT_STREQ(String(-42).GetData(), "-42");
  EXPECT_STREQ(String(2.5f).GetData(), "2.5");
  // Large floats come out in exponent form.
  EXPECT_STREQ(String(1e20f).GetData(), "1e+20");
  String c;
  c = 'q';
  EXPECT_STREQ(c.GetData(), "q");
  EXPECT_STREQ((String("a") + 'b' + "c" + String("d")).GetData(), "abcd");
}

// ------------------------------------------------------------ comparison

TEST(StringCompare, EqualityOrderAndNullSides) {
  String a("abc"), none;
  EXPECT_TRUE(a == "abc");
  EXPECT_FALSE(a == "abd");
  EXPECT_FALSE(a == static_cast<const char*>(nullptr));
  EXPECT_TRUE(a != static_cast<const char*>(nullptr));
  EXPECT_FALSE(a == none);
  // Two storage-less strings are not equal either.
  EXPECT_FALSE(none == none);
  EXPECT_TRUE(a == String("abc"));
  // Bytes order as unsigned values.
  EXPECT_TRUE(a < "\xe0");
  EXPECT_TRUE(String("\xe0") > "abc");
  // A storage-less string orders below any non-empty text, and text orders above a null pointer.
  EXPECT_TRUE(none < "a");
  EXPECT_TRUE(a > static_cast<const char*>(nullptr));
  EXPECT_FALSE(a < a);
}

TEST(StringCompare, MyCompareFoldsOnlyAsciiLetters) {
  struct Case {
    const char *dst, *src;
    int result;
  } cases[] = {
      {"ABC", "abd", -1}, {"abc", "ABC", 0}, {"b", "A", 1},        {"[", "{", -1},      {"ab", "abc", -1},
      {"abc", "ab", 1},   {"", "", 0},       {"\xc0", "\xe0", -1}, {"Zeta", "zETA", 0}, {"a", "\x80", -1},
  };
  // MyCompare returns -1, 0 or 1. Bytes 0xC0 and 0xE0 differ by 0x20 as ASCII case pairs do, yet
  // are not folded, and 0x80 sorts above 'a'.
  for (const auto& c : cases) EXPECT_EQ(String::MyCompare(c.dst, c.src), c.result) << c.dst << " vs " << c.src;
  EXPECT_EQ(String("HeLLo").CompareNoCase("hello"), 0);
}

// ------------------------------------------------------------ substrings and search

TEST(StringSubstring, MidLeftRightOnHello) {
  String s("hello");
  // Mid over the whole text and Left longer than the text return the storage pointer itself.
  EXPECT_EQ(s.Mid(0, 5), s.GetData());
  EXPECT_EQ(s.Left(10), s.GetData());
  struct Case {
    int first, count;
    const char* text;
  } mids[] = {{2, 100, "llo"}, {9, 1, ""}, {1, -3, ""}, {-4, 2, "he"}, {5, 1, ""}, {4, 1, "o"}};
  // A start below 0 clamps to 0 without shortening the count; a start at or past the end, or a
  // negative count, gives "".
  for (const auto& c : mids) EXPECT_STREQ(s.Mid(c.first, c.count), c.text) << c.first << "," << c.count;
  EXPECT_STREQ(s.Right(2), "lo");
  EXPECT_STREQ(s.Left(2), "he");
  EXPECT_STREQ(s.Right(-1), "");
  // Asking for the whole text of a storage-less string returns its null data.
  EXPECT_EQ(String().Mid(0, 3), nullptr);  // whole (empty) text without storage
}

TEST(StringSubstring, Find) {
  String s("hello");
  struct Case {
    const char* search;
    int pos, index;
  } cases[] = {{"lo", 0, 3}, {"lo", 4, -1}, {"", 0, -1}, {"h", -5, 0}, {"hello!", 0, -1},
               {"o", 5, -1}, {"o", 4, 4},   {"l", 3, 3}, {"x", 0, -1}};
  for (const auto& c : cases) EXPECT_EQ(s.Find(c.search, c.pos), c.index) << c.search << "@" << c.pos;
  EXPECT_EQ(s.Find(nullptr, 0), -1);
  EXPECT_EQ(String().Find("a", 0), -1);

  String nul("ab");
  nul.append('\0');
  nul.append("cd");
  // Find stops at the NUL; FindInTheBuffer sees no raw count, since append records none.
  EXPECT_EQ(nul.Find("cd", 0), -1);
  EXPECT_EQ(nul.FindInTheBuffer("cd", 0), -1);  // no raw content recorded
  EXPECT_STREQ(String::StringFindString(nul.GetData(), "b"), "b");
}

// ------------------------------------------------------------ editing

TEST(StringEdit, InsertClampsTheIndex) {
  String s("hi");
  // Insert returns the new size; an index past the end appends, a negative one prepends.
  EXPECT_EQ(s.Insert(99, "!"), 3);
  EXPECT_STREQ(s.GetData(), "hi!");
  EXPECT_EQ(s.Insert(-1, ">"), 4);
  EXPECT_STREQ(s.GetData(), ">hi!");
  EXPECT_EQ(s.Insert(2, "--"), 6);
  EXPECT_STREQ(s.GetData(), ">h--i!");
  EXPECT_EQ(s.Insert(1, nullptr), 6);
  EXPECT_EQ(s.Insert(1, ""), 6);
  String none;
  // Inserting into a storage-less string gives it storage.
  EXPECT_EQ(none.Insert(5, "x"), 1);
  EXPECT_STREQ(none.GetData(), "x");
}

TEST(StringEdit, ReplaceIsLeftToRightWithoutOverlap) {
  struct Case {
    const char *text, *old_text, *new_text;
    int count;
    const char* result;
  } cases[] = {
      {"aaaa", "aa", "b", 2, "bb"},       {"aaa", "aa", "b", 1, "ba"},     {"aa", "a", "aa", 2, "aaaa"},
      {"abcabc", "bc", "", 2, "aa"},      {"abc", "x", "y", 0, "abc"},     {"abc", "", "y", 0, "abc"},
      {"x.y.z", ".", "::", 2, "x::y::z"}, {"abab", "ab", "ab", 2, "abab"},
  };
  for (const auto& c : cases) {
    String s(c.text);
    EXPECT_EQ(s.Replace(c.old_text, c.new_text), c.count) << c.text;
    EXPECT_STREQ(s.GetData(), c.result) << c.text;
    EXPECT_EQ(s.size(), static_cast<int>(std::strlen(c.result))) << c.text;
  }
  String s("abc");
  EXPECT_EQ(s.Replace(nullptr, "x"), 0);
  EXPECT_EQ(s.Replace("a", nullptr), 0);
  EXPECT_STREQ(s.GetData(), "abc");
}

TEST(StringEdit, ReplaceSearchesEveryStretchBetweenNuls) {
  String s("ab");
  s.append('\0');
  s.append("cab");
  // Searching runs past embedded NULs up to size(): two matches give 3+1+1+3 = 8 bytes.
  EXPECT_EQ(s.Replace("ab", "XYZ"), 2);
  EXPECT_EQ(s.size(), 8);
  EXPECT_EQ(std::memcmp(s.GetData(), "XYZ\0cXYZ", 9), 0);
}

TEST(StringEdit, TrimRemovesOnlySpaces) {
  struct Case {
    const char *text, *trimmed;
  } cases[] = {{"  a b  ", "a b"}, {"     ", ""}, {"\ta ", "\ta"}, {" a\r\n", "a\r\n"}, {"x", "x"}, {"", ""}};
  for (const auto& c : cases) {
    String s(c.text);
    s.Trim();
    EXPECT_STREQ(s.GetData(), c.trimmed) << '"' << c.text << '"';
    EXPECT_EQ(s.size(), static_cast<int>(std::strlen(c.trimmed)));
  }
  String left("  ab  ");
  left.TrimLeft();
  EXPECT_STREQ(left.GetData(), "ab  ");
  String right("  ab  ");
  right.TrimRight();
  EXPECT_STREQ(right.GetData(), "  ab");
}

TEST(StringEdit, CaseMappingChangesAsciiLettersOnly) {
  String s("aZ\xe9-1q");
  // Case mapping returns the data pointer and leaves byte 0xE9 unchanged.
  EXPECT_STREQ(s.MakeUpper(), "AZ\xe9-1Q");
  EXPECT_STREQ(s.MakeLower(), "az\xe9-1q");
}

// ------------------------------------------------------------ formatting

TEST(StringFormat, CutAt4095AndReplaceOrAppend) {
  const std::string long_text(5000, 'x');
  String s("old");
  // Format replaces the text and keeps at most 4095 of the 5000 characters.
  s.Format("%s", long_text.c_str());
  EXPECT_EQ(s.size(), 4095);
  EXPECT_EQ(std::string(s.GetData()), long_text.substr(0, 4095));

  s = "a";
  // printf appends rather than replaces; a null format then leaves the text alone, while
  // Format(nullptr) empties it.
  s.printf("%d%%", 7);
  EXPECT_STREQ(s.GetData(), "a7%");
  s.printf(nullptr);
  EXPECT_STREQ(s.GetData(), "a7%");
  s.Format(nullptr);
  EXPECT_STREQ(s.GetData(), "");
  EXPECT_EQ(s.size(), 0);
}

// ------------------------------------------------------------ mended hazards

TEST(StringMends, SelfAssignmentKeepsTheText) {
  String s("keep me");
  String& same = s;
  // Assigning a string to itself keeps both its text and its raw bytes.
  s = same;
  EXPECT_STREQ(s.GetData(), "keep me");
  String raw;
  raw.SetBuffer("r\0w", 3);
  String& raw_same = raw;
  raw = raw_same;
  EXPECT_EQ(raw.GetRealBufferSize(), 3);
  EXPECT_EQ(std::memcmp(raw.GetData(), "r\0w", 3), 0);
}

TEST(StringMends, FormatArgumentsMayLiveInTheScratchOrTheStorage) {
  String s("hello world");
  // The result is built before the old text goes. "hello world" with Mid(6,5) = "world" gives
  // "[world]"; Left(3) = "[wo" then gives "<[world]|[wo>", and printf appends Right(2) = "o>".
  s.Format("[%s]", s.Mid(6, 5));  // scratch
  EXPECT_STREQ(s.GetData(), "[world]");
  s.Format("<%s|%s>", s.GetData(), s.Left(3));  // storage and scratch
  EXPECT_STREQ(s.GetData(), "<[world]|[wo>");
  s.printf("%s", s.Right(2));
  EXPECT_STREQ(s.GetData(), "<[world]|[wo>o>");
  String fmt("%s!");
  fmt.Format(fmt.GetData(), "x");  // the format itself in the storage
  EXPECT_STREQ(fmt.GetData(), "x!");
}

TEST(StringMends, ArgumentsPointingIntoOwnStorage) {
  String a("abcdef");
  // A source pointer into the string's own storage still yields its tail.
  a = a.GetData() + 2;
  EXPECT_STREQ(a.GetData(), "cdef");

  String b("xy");
  b.append(b);
  // append(b) doubles "xy" to "xyxy", and += of its own data doubles it again.
  b += b.GetData();
  EXPECT_STREQ(b.GetData(), "xyxyxyxy");

  String c("12");
  // "1" + "12" + "2" gives "1122".
  c.Insert(1, c.GetData());  // grows: the argument would move away
  EXPECT_STREQ(c.GetData(), "1122");

  String d("abab");
  // The old text "ab" is taken from the scratch filled by Mid.
  d.Replace(d.Mid(0, 2), "xyz");
  EXPECT_STREQ(d.GetData(), "xyzxyz");
  String e("ab");
  // Both arguments point into the storage: "ab" is replaced by "b".
  e.Replace(e.GetData(), e.GetData() + 1);
  EXPECT_STREQ(e.GetData(), "b");

  String f("raw!");
  f.SetBuffer(f.GetData() + 1, 3);  // SetBuffer frees the storage first
  EXPECT_STREQ(f.GetData(), "aw!");
  f.SetBuffer(f.Mid(1, 2), 2);  // and the scratch
  EXPECT_STREQ(f.GetData(), "w!");
}

TEST(StringMends, NegativeAndNullRawCountsAddNothing) {
  String s("abc");
  // Negative counts and null sources append nothing.
  s.append("zz", -5);
  EXPECT_STREQ(s.GetData(), "abc");
  s.append(nullptr, 4);
  EXPECT_EQ(s.size(), 3);
  s.AppendBuffer("q", -2);
  EXPECT_EQ(s.GetRealBufferSize(), 0);
  // A negative count empties both size and raw count.
  s.SetBuffer("abc", -1);
  EXPECT_EQ(s.size(), 0);
  EXPECT_EQ(s.GetRealBufferSize(), 0);
  s.SetBuffer(nullptr, 10);
  EXPECT_EQ(s.size(), 0);
}

TEST(StringMends, RawReadsStayInsideTheStorage) {
  String s;
  s.SetBuffer("ab\0d", 4);
  EXPECT_EQ(s.GetAt(3), 'd');
  EXPECT_EQ(s.GetAt(4), 0);
  EXPECT_EQ(s.GetAt(-1), 0);
  // GetAt reads within the raw bytes and returns 0 for any index outside them or without storage.
  EXPECT_EQ(s.GetAt(1 << 30), 0);
  EXPECT_EQ(String().GetAt(0), 0);

  // A raw count larger than the storage is never read beyond it.
  String big;
  big.Allocate(4);
  std::memcpy(big.GetBuffer(0), "wxyz", 4);
  // The raw count of 1000 exceeds the capacity of 4, so reads clamp to the storage. MidBuffer(1,
  // 500) yields "xyz", and assignment copies capacity+1 = 5 bytes.
  big.SetLenAftherSetBuffer(1000);
  EXPECT_EQ(big.GetAt(999), 0);
  EXPECT_EQ(big.FindInTheBuffer("yz", 0), 2);
  EXPECT_EQ(std::string(big.MidBuffer(1, 500)), "xyz");
  String copy;
  copy = big;
  EXPECT_EQ(copy.GetRealBufferSize(), 5);
  EXPECT_STREQ(copy.GetData(), "wxyz");
}

// ------------------------------------------------------------ FORMAT

TEST(StringFORMAT, BoundedAndWrittenInPlace) {
  String res("previous");
  const std::string long_text(2000, 'y');
  // FORMAT writes into res, sizing it to capacity 1024, cuts the text at 1023 characters and
  // returns res's data.
  EXPECT_EQ(std::strlen(FORMAT(res, "%s", long_text.c_str())), 1023u);
  EXPECT_EQ(res.GetCapacity(), 1024);
  EXPECT_EQ(res.size(), 1023);
  EXPECT_EQ(res.GetRealBufferSize(), 1023);

  // A null format leaves empty text but keeps the storage.
  EXPECT_STREQ(FORMAT(res, nullptr), "");
  EXPECT_EQ(res.size(), 0);
  EXPECT_NE(res.GetData(), nullptr);

  res = "abc";
  // Arguments may come from res's own storage and from its scratch.
  EXPECT_STREQ(FORMAT(res, "%s-%s", res.GetData(), res.Mid(1, 1)), "abc-b");
}

// ------------------------------------------------------------ containers

TEST(StringInArray, SurvivesBytewiseMoves) {
  CArray<String, const String&> list;
  // Elements are moved bytewise inside the array, so each String must survive being relocated.
  for (int i = 0; i < 200; ++i) list.Add(String(i));
  list.InsertAt(0, String("first"), 1);
  list.RemoveAt(100, 1);
  // The source is an element of the array itself.
  list.Add(list.GetAt(0));  // an element of the array itself
  list.FreeExtra();
  ASSERT_EQ(list.GetSize(), 201);
  EXPECT_STREQ(list.GetAt(0).GetData(), "first");
  EXPECT_STREQ(list.GetAt(1).GetData(), "0");
  // After "first" went in at 0, "99" sat at index 100, so removing it leaves "100" there.
  EXPECT_STREQ(list.GetAt(100).GetData(), "100");  // 99 was removed
  EXPECT_STREQ(list.GetAt(199).GetData(), "199");
  EXPECT_STREQ(list.GetAt(200).GetData(), "first");
}

}  // namespace
