/*
 * Checks the helpers of base/utility.h through their visible results. These are a millisecond tick
 * counter, date and time texts rendered while a fixture forces TZ to UTC, field and hex parsing, a
 * byte-wise XOR cipher written as hex digits, XML tag extraction, file queries, and an application
 * path that readers fetch while another thread replaces it. Two tests depend on running before the
 * others in this program. The tick counter and the application path keep process-wide state from
 * their first call, and a later test would change what those two see.
 */
#include "base/utility.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

// Must stay the first test of this program to see the counter's first call.
TEST(GetMyTickCount, StartsBetween1000And1999AndCountsMilliseconds) {
  // The first call sets the counter's starting point, and the test expects that first reading to
  // lie between 1000 and 1999 rather than at zero.
  long first = GetMyTickCount();
  EXPECT_GE(first, 1000);
  EXPECT_LE(first, 1999);
  long before = GetMyTickCount();
  MySleep(30);
  long after = GetMyTickCount();
  // The lower bound holds only if the counter counts milliseconds and MySleep waits at least the
  // 30 ms asked. The upper bound leaves slack for a slow machine while still rejecting a counter
  // that runs far too fast.
  EXPECT_GE(after - before, 30);
  EXPECT_LT(after - before, 5000);
}

TEST(GetMyTickCount, NeverFallsBackAcrossThreads) {
  // latest holds the highest value any thread has seen. Each thread reads it before its own call,
  // so a reading below it means the counter went back after another thread had already seen a
  // later value.
  std::atomic<long> latest{GetMyTickCount()};
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        long seen = latest.load();
        long now = GetMyTickCount();
        if (now < seen) ok = false;
        // Raises latest to now with a compare-and-swap loop. On failure compare_exchange_weak
        // reloads seen, so the loop ends once this or another thread has stored a value at least
        // as high.
        while (now > seen && !latest.compare_exchange_weak(seen, now)) {
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(ok);
}

// Pins TZ to UTC for each test so the expected texts do not depend on the machine's zone.
// Afterwards it restores the earlier TZ, or its absence. tzset makes the C library reread the
// variable after each change.
class DateTexts : public ::testing::Test {
protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) old_tz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // Runs f for "now" and accepts the text of either second around the call.
  template <class F>
  void ExpectNow(F f, long (*to_arg)(time_t)) {
    char before[128], now[128], after[128];
    time_t t0 = time(nullptr);
    // The call with 0 sits between two time() readings, which brackets the moment the helper read
    // the clock. The texts for t0 and t1 are then the only ones it can have produced, provided the
    // call did not span more than one second.
    f(now, 0L);
    time_t t1 = time(nullptr);
    f(before, to_arg(t0));
    f(after, to_arg(t1));
    EXPECT_TRUE(std::string(now) == before || std::string(now) == after) << now;
  }

private:
  bool had_tz_ = false;
  std::string old_tz_;
};

long AsIs(time_t t) { return static_cast<long>(t); }

TEST_F(DateTexts, FixedTimes) {
  char buf[128];
  // 86400 is one day after the epoch; 3600 * 13 + 60 * 5 + 9 then adds 13:05:09 to that day.
  EXPECT_STREQ(GetDateToLongTime(buf, 86400), "1970-01-02");
  EXPECT_STREQ(GetTimeToLongTime(buf, 86400 + 3600 * 13 + 60 * 5 + 9), "13:05:09");
  EXPECT_STREQ(MakeDataGMT(buf, 86400), "Fri, 02 Jan 1970 00:00:00 GMT");
  EXPECT_STREQ(MakeDataGMT(buf, 1700000000), "Tue, 14 Nov 2023 22:13:20 GMT");
}

TEST_F(DateTexts, ZeroOrNegativeMeansNow) {
  ExpectNow([](char* b, long t) { GetDateToLongTime(b, t); }, AsIs);
  ExpectNow([](char* b, long t) { GetTimeToLongTime(b, t); }, AsIs);
  ExpectNow([](char* b, long t) { MakeDataGMT(b, t); }, AsIs);
  // A negative argument is expected to mean now as well. The -5 replaces only the 0 of the
  // clock-reading call, while the two bracketing calls keep their real times.
  ExpectNow([](char* b, long t) { MakeDataGMT(b, t == 0 ? -5 : t); }, AsIs);
}

TEST_F(DateTexts, NullBufferGivesEmptyText) {
  // The helpers are expected to return a non-null empty string when given no buffer, since
  // EXPECT_STREQ treats a null pointer as different from "".
  EXPECT_STREQ(GetDateToLongTime(nullptr, 0), "");
  EXPECT_STREQ(GetTimeToLongTime(nullptr, 0), "");
  EXPECT_STREQ(MakeDataGMT(nullptr, 0), "");
}

TEST_F(DateTexts, DateNeverOverrunsItsElevenBytes) {
  char buf[16];
  memset(buf, 'x', sizeof buf);
  GetDateToLongTime(buf, 253402300800L * 10);  // far beyond year 9999
  // buf[11] stays 'x' only if at most eleven bytes, ten characters and the terminator, are
  // written, however large the year grows.
  EXPECT_EQ(buf[11], 'x');
  EXPECT_LE(strlen(buf), 10u);
}

// Fields are counted from zero between separators. An empty field, a field past the end and a
// negative index all report false with empty output, so ",x" has no field 0 while "a,b,,c" has "c"
// at index 3. A NUL separator leaves the whole text as field 0.
TEST(SubString, FieldsOfASeparatedText) {
  const struct {
    const char* text;
    int field;
    char sep;
    bool found;
    const char* value;
  } cases[] = {
      {"a,b,,c", 0, ',', true, "a"},    {"a,b,,c", 1, ',', true, "b"}, {"a,b,,c", 2, ',', false, ""},
      {"a,b,,c", 3, ',', true, "c"},    {"a,b,,c", 4, ',', false, ""}, {"a,b,,c", -1, ',', false, ""},
      {"whole", 0, ',', true, "whole"}, {",x", 0, ',', false, ""},     {"x|", 1, '|', false, ""},
      {"abc", 0, '\0', true, "abc"},    {"abc", 1, '\0', false, ""},
  };
  for (const auto& c : cases) {
    // out starts non-empty to show that a failed lookup leaves it empty rather than keeping the
    // old text.
    String out("stale");
    EXPECT_EQ(SubString(out, c.text, c.field, c.sep), c.found) << c.text << " #" << c.field;
    EXPECT_STREQ(out.GetData() ? out.GetData() : "", c.value) << c.text << " #" << c.field;
  }
  String out("stale");
  EXPECT_FALSE(SubString(out, nullptr, 0, ','));
  EXPECT_TRUE(out.IsEmpty());
}

// "12345" shows that only the first four digits are read, giving 0x1234 = 4660, and "FFFF" gives
// the largest four-digit value, 65535.
TEST(HextoInt, UpToFourLeadingDigits) {
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"1A", 26}, {"ff", 255}, {"12345", 4660}, {"g1", 0}, {"9-", 157}, {"", 0}, {"FFFF", 65535}, {"0x10", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(HextoInt(c.text), c.value) << c.text;
  EXPECT_EQ(HextoInt(nullptr), 0);
}

TEST(HexCipher, KnownOutputAndRoundTrip) {
  char out[16] = {};
  // 'A' ^ 'k' = 0x2a; 'B' meets the key's terminating zero and passes as is.
  EXPECT_EQ(EnHexCrypt(reinterpret_cast<const unsigned char*>("AB"), out, 2, "k"), 1);
  EXPECT_STREQ(out, "2a42");

  const struct {
    std::string data;
    const char* key;
  } cases[] = {
      {"hello world", "secret"},
      {std::string("\x00\x01\xff\x80 binary", 10), "k"},
      {"abcdefgh", "abcdefgh"},  // data equal to the key enciphers to zeros
      {"", "key"},
  };
  for (const auto& c : cases) {
    // Two hex digits per byte plus the terminator. back gets one spare byte so the deciphered data
    // can be terminated.
    std::string hex(2 * c.data.size() + 1, '\0');
    EnHexCrypt(reinterpret_cast<const unsigned char*>(c.data.data()), hex.data(), static_cast<int>(c.data.size()),
               c.key);
    std::string back(c.data.size() + 1, '\0');
    // The comparison takes only the data's length because the binary case holds zero bytes that a
    // C-string comparison would stop at.
    EXPECT_EQ(DeHexCrypt(hex.c_str(), back.data(), c.key), 1);
    EXPECT_EQ(back.substr(0, c.data.size()), c.data) << c.key;
  }
}

TEST(HexCipher, ByteAfterTheKeyPassesUnchanged) {
  String hex;
  GetStrigEnCrypt(hex, "wxyz", "abc");  // key cycle a, b, c, NUL
  // Four bytes make eight hex digits, so the fourth byte's pair starts at offset 6.
  ASSERT_EQ(hex.GetLength(), 8);
  EXPECT_STREQ(hex.GetData() + 6, "7a");  // 'z'
}

TEST(HexCipher, RefusalsAndDegenerateInput) {
  char out[8] = "keep";
  const auto* data = reinterpret_cast<const unsigned char*>("ab");
  // Only a missing output buffer gives 0. An empty or null key and null data still return 1, yet
  // must leave out as it was, which the STREQ checks below confirm.
  EXPECT_EQ(EnHexCrypt(data, nullptr, 2, "k"), 0);
  EXPECT_EQ(EnHexCrypt(data, out, 2, ""), 1);
  EXPECT_EQ(EnHexCrypt(data, out, 2, nullptr), 1);
  EXPECT_EQ(EnHexCrypt(nullptr, out, 2, "k"), 1);
  EXPECT_STREQ(out, "keep");
  EXPECT_EQ(DeHexCrypt("6162", nullptr, "k"), 0);
  EXPECT_EQ(DeHexCrypt("6162", out, ""), 1);
  EXPECT_EQ(DeHexCrypt(nullptr, out, "k"), 1);
  EXPECT_STREQ(out, "keep");

  // A last single digit pairs with the terminator: "4" is 4.
  char odd[4] = {};
  DeHexCrypt("2a4", odd, "k");
  EXPECT_EQ(odd[0], 'A');
  EXPECT_EQ(odd[1], 4);

  String s("old");
  // The String forms return empty text for an empty or null key instead of the earlier content of
  // s.
  EXPECT_STREQ(GetStrigEnCrypt(s, "data", ""), "");
  EXPECT_STREQ(GetStrigDeCrypt(s, "6162", nullptr), "");
}

TEST(HexCipher, StringFormsRoundTripAndStopAtZeroByte) {
  String hex, plain;
  GetStrigEnCrypt(hex, "admin password", "shared-key");
  // Fourteen characters encipher to 28 hex digits.
  EXPECT_EQ(hex.GetLength(), 28);
  EXPECT_STREQ(GetStrigDeCrypt(plain, hex.GetData(), "shared-key"), "admin password");

  // Deciphers to "a", 0, "b": the text ends at the zero byte, the rest stays
  // readable behind it.
  char cipher[8] = {};
  const unsigned char bytes[] = {'a', 0, 'b'};
  EnHexCrypt(bytes, cipher, 3, "xyz");
  const char* text = GetStrigDeCrypt(plain, cipher, "xyz");
  EXPECT_STREQ(text, "a");
  EXPECT_EQ(plain.GetLength(), 1);
  // text points into plain's buffer, so the byte after the zero is still there to read.
  EXPECT_EQ(text[2], 'b');
}

// In these cases lenmax 0 keeps entities as written, while a positive lenmax both caps the length
// and turns &gt; and &lt; into > and <. A closing tag before the opening one, an unclosed tag or
// no tag gives empty text.
TEST(RAGetTagXML, TextBetweenTags) {
  const struct {
    const char* buffer;
    const char* open;
    const char* close;
    int lenmax;
    const char* result;
  } cases[] = {
      {"<a>x &gt; y</a>", "<a>", "</a>", 0, "x &gt; y"},
      {"<a>x &gt; y &lt;z</a>", "<a>", "</a>", 100, "x > y <z"},
      {"<a>abcdef</a>", "<a>", "</a>", 3, "abc"},
      {"</a><a>", "<a>", "</a>", 0, ""},
      {"<a>open only", "<a>", "</a>", 0, ""},
      {"no tags", "<a>", "</a>", 0, ""},
  };
  for (const auto& c : cases) {
    String buffer(c.buffer);
    EXPECT_STREQ(RAGetTagXML(&buffer, c.open, c.close, c.lenmax), c.result) << c.buffer;
  }
  EXPECT_STREQ(RAGetTagXML(nullptr, "<a>", "</a>", 0), "");
}

TEST(Files, ExistenceSizeAndDeletion) {
  char dir[] = "/tmp/utiltestXXXXXX";
  // mkdtemp replaces the six X's with a unique name and creates the directory, so the test works
  // in a fresh, empty folder.
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/f.bin";
  EXPECT_FALSE(FileExists(path.c_str()));
  EXPECT_EQ(FileSize(path.c_str()), 0);
  EXPECT_FALSE(MyDelete(path.c_str()));

  // The "e" mode flag of glibc's fopen sets close-on-exec on the descriptor.
  FILE* f = fopen(path.c_str(), "wbe");
  ASSERT_NE(f, nullptr);
  fputs("12345", f);
  fclose(f);
  EXPECT_TRUE(FileExists(path.c_str()));
  EXPECT_EQ(FileSize(path.c_str()), 5);
  EXPECT_TRUE(MyDelete(path.c_str()));
  EXPECT_FALSE(FileExists(path.c_str()));

  EXPECT_FALSE(FileExists(nullptr));
  EXPECT_EQ(FileSize(nullptr), 0);
  EXPECT_FALSE(MyDelete(nullptr));
  EXPECT_FALSE(MyDelete(dir)) << "a folder is not a file";
  // rmdir can succeed only because f.bin was deleted above.
  rmdir(dir);
}

TEST(FileName, TextBehindTheLastBackslash) {
  EXPECT_STREQ(FileName("c:\\dir\\f.txt"), "f.txt");
  // Only a backslash counts as a separator; a path without one is expected to give the text
  // "Error".
  EXPECT_STREQ(FileName("unix/path"), "Error");
}

// Must run before any other test of this program sets the directory.
TEST(AppPath, WorkingDirectoryByDefaultThenTheSetOne) {
  // No directory has been set yet, so GetAppPath starts null. The first MakeAppPath then fills it
  // with the working directory.
  EXPECT_EQ(GetAppPath(), nullptr);
  char cwd[512];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  String res("old");
  EXPECT_EQ(std::string(MakeAppPath(res, "db/x.db")), std::string(cwd) + "/db/x.db");
  ASSERT_NE(GetAppPath(), nullptr);
  EXPECT_STREQ(GetAppPath(), cwd) << "the working directory is kept";

  SetAppPath("/opt/app");
  // MakeAppPath joins with a slash even when the tail already starts with one, hence the double
  // slash, and an empty tail leaves just the trailing slash.
  EXPECT_STREQ(MakeAppPath(res, "/scripts/a.vx"), "/opt/app//scripts/a.vx");
  EXPECT_STREQ(MakeAppPath(res, ""), "/opt/app/");
  const char* held = GetAppPath();
  SetAppPath("/srv/other");
  // held still reads the old text after SetAppPath replaces it, so a replaced text must stay alive
  // for readers that already hold it.
  EXPECT_STREQ(held, "/opt/app") << "an old text stays readable";
  EXPECT_STREQ(GetAppPath(), "/srv/other");
}

TEST(AppPath, ReadersDuringReloads) {
  SetAppPath("/first/dir");
  std::atomic<bool> stop{false};
  std::atomic<bool> ok{true};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      String res;
      while (!stop) {
        std::string path = MakeAppPath(res, "db");
        // The two directories differ in length, so a result mixing old and new text would match
        // neither accepted path.
        if (path != "/first/dir/db" && path != "/a/much/longer/second/dir/db") ok = false;
        ++reads;
      }
    });
  // Keeps reloading until both 20000 reloads have run and the readers have made 20000 reads, so
  // many switches overlap reads even if the readers start late.
  for (int i = 0; i < 20000 || reads < 20000; ++i) SetAppPath(i % 2 ? "/first/dir" : "/a/much/longer/second/dir");
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_TRUE(ok);
}

TEST(CompareByNameNoCase, FoldsOnlyAsciiLetters) {
  const struct {
    const char* a;
    const char* b;
    int result;
  } cases[] = {
      {"core.vx", "CORE.VX", 0},
      {"a", "B", -1},
      {"b", "A", 1},
      {"_", "A", -1},  // '_' lies between 'Z' and 'a': folding puts it first
      {"", "a", -1},
      {"ab", "a", 1},
  };
  for (const auto& c : cases) {
    String a(c.a), b(c.b);
    // The result is expected to be exactly -1, 0 or 1, not just any negative or positive
    // difference.
    EXPECT_EQ(CompareByNameNoCase(&a, &b), c.result) << c.a << " vs " << c.b;
  }
}

TEST(MsgBox, WritesTheTextAndALineFeed) {
  // CaptureStdout is an internal gtest helper that redirects standard output until
  // GetCapturedStdout returns what was written.
  testing::internal::CaptureStdout();
  MsgBox("hello");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello\n");
}

}  // namespace
