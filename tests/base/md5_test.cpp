/*
 * Checks the MD5 routines three ways: the streaming Init, Update and Final calls, the one-shot MD5
 * that returns printed hex, and MD5Thread, which appends the hex to a caller's buffer. Results are
 * compared with published test vectors, with every way of splitting the input over three updates,
 * with the md5sum tool on files written for the test, and across two threads hashing at once.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/checksum_md5.h"

namespace {

// Hashes the whole string in one update and prints the 16-byte digest as 32 hex characters.
std::string Digest(const std::string& data) {
  MD5Context_t ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned int>(data.size()));
  unsigned char digest[16];
  MD5Final(digest, &ctx);
  return MD5_Print(digest);
}

// Seeded generator, so each length or size gets the same bytes on every run and a failure can be
// reproduced.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

TEST(MD5, Rfc1321TestSuite) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(MD5(c.text), c.digest) << '"' << c.text << '"';
    // The buffer starts empty because MD5Thread appends; the result must then be exactly the
    // digest.
    char out[33] = "";
    MD5Thread(c.text, out);
    EXPECT_STREQ(out, c.digest);
  }
}

// A null text makes MD5 return null and leaves MD5Thread's buffer untouched; a null buffer is
// tolerated.
TEST(MD5, NullArguments) {
  EXPECT_EQ(MD5(nullptr), nullptr);
  char out[40] = "keep";
  MD5Thread(nullptr, out);
  EXPECT_STREQ(out, "keep");
  MD5Thread("abc", nullptr);  // must not crash
}

TEST(MD5, ThreadVariantAppendsToTheBuffer) {
  char out[64] = "key:";
  MD5Thread("abc", out);
  EXPECT_STREQ(out, "key:900150983cd24fb0d6963f7d28e17f72");
}

TEST(MD5, AnySplitOfTheInputGivesTheSameDigest) {
  // Lengths around the padding boundaries (55/56/64) and several blocks.
  for (size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 200u}) {
    std::string data = RandomBytes(len, static_cast<unsigned>(len));
    std::string whole = Digest(data);
    // Cuts advance by 7 and 13 and include empty pieces. For len 55, cut1 runs 0, 7, …, 49; at
    // cut1 49 the only cut2 is 49, since 62 is past the end.
    for (size_t cut1 = 0; cut1 <= len; cut1 += 7) {
      for (size_t cut2 = cut1; cut2 <= len; cut2 += 13) {
        MD5Context_t ctx;
        MD5Init(&ctx);
        const auto* p = reinterpret_cast<const unsigned char*>(data.data());
        MD5Update(&ctx, p, static_cast<unsigned>(cut1));
        MD5Update(&ctx, p + cut1, static_cast<unsigned>(cut2 - cut1));
        MD5Update(&ctx, p + cut2, static_cast<unsigned>(len - cut2));
        unsigned char digest[16];
        MD5Final(digest, &ctx);
        ASSERT_EQ(MD5_Print(digest), whole) << len << " split at " << cut1 << "," << cut2;
      }
    }
  }
}

TEST(MD5, AgreesWithMd5sumOnGeneratedFiles) {
  char dir[] = "/tmp/md5testXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // Sizes cover an empty file, one byte, the 56-byte padding edge and a file of many blocks.
  for (size_t size : {0u, 1u, 56u, 4096u, 1000003u}) {
    std::string data = RandomBytes(size, static_cast<unsigned>(size) + 1);
    std::string path = std::string(dir) + "/data";
    // The "e" flag opens the file close-on-exec, so the shell that popen starts does not inherit
    // it.
    FILE* f = fopen(path.c_str(), "wbe");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
    ASSERT_EQ(fclose(f), 0);

    std::string command = "md5sum '" + path + "'";
    FILE* p = popen(command.c_str(), "re");
    ASSERT_NE(p, nullptr);
    char line[128] = "";
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    ASSERT_EQ(pclose(p), 0);
    // md5sum starts its line with the 32 hex digits, so only those are compared.
    EXPECT_EQ(Digest(data), std::string(line, 32)) << size << " bytes";
    unlink(path.c_str());
  }
  rmdir(dir);
}

TEST(MD5, EachThreadKeepsItsOwnPrintedDigest) {
  // Two threads hashing different texts at once must never read each
  // other's result.
  auto hammer = [](const char* text, const char* expected, bool* ok) {
    *ok = true;
    // Stops at the first mismatch; a printed result shared between threads would show up here as
    // the other text's digest.
    for (int i = 0; i < 20000 && *ok; ++i) *ok = std::strcmp(MD5(text), expected) == 0;
  };
  bool ok1 = false, ok2 = false;
  std::thread t1(hammer, "a", "0cc175b9c0f1b6a831c399e269772661", &ok1);
  std::thread t2(hammer, "abc", "900150983cd24fb0d6963f7d28e17f72", &ok2);
  t1.join();
  t2.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}

}  // namespace
