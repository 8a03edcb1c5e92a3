/*
 * Tests the base64 encoder _Encode64 and the decoder _Decode64, whose results are buffers the
 * caller releases with std::free. Encode and Decode wrap both into std::string, and the decoder
 * reports its output length through the size argument. The tests cover the standard vectors, CRLF
 * line breaks after 76 characters, lenient decoding, and agreement with the system base64 tool.
 * WithoutLineEnds strips CR and LF so that output can be compared with the tool's differently
 * terminated lines.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "bindings/vx_string.h"

namespace {

std::string Encode(const std::string& data) {
  char* out = _Encode64(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  std::string text(out);
  std::free(out);
  return text;
}

// The decoded bytes, all of them as far as the reported count goes.
std::string Decode(const std::string& text, int limit = -1) {
  // A negative limit decodes the whole text. The call then replaces size with the decoded byte
  // count, and the string copies exactly that many bytes, so embedded zero bytes survive.
  int size = limit < 0 ? static_cast<int>(text.size()) : limit;
  unsigned char* out = _Decode64(text.c_str(), &size);
  std::string data(reinterpret_cast<const char*>(out), static_cast<size_t>(size));
  std::free(out);
  return data;
}

std::string WithoutLineEnds(std::string text) {
  std::string out;
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

TEST(Base64, EncodesTheStandardVectors) {
  struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"A", "QQ=="},
      {"AB", "QUI="},
      {"ABC", "QUJD"},
      {"A\xe9", "Qek="},
      {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(c.in), c.out) << c.in;
  // A null input with a nonzero length still gives an empty string that must be freed.
  char* none = _Encode64(nullptr, 5);
  EXPECT_STREQ(none, "");
  std::free(none);
}

TEST(Base64, BreaksLinesAfter76Characters) {
  // 57 bytes make 19 groups of three, which is exactly 76 characters, so one full line plus CRLF
  // gives 78.
  const std::string line57(57, 'x');
  const std::string encoded57 = Encode(line57);
  ASSERT_EQ(encoded57.size(), 78u);
  EXPECT_EQ(encoded57.substr(76), "\r\n");
  // Two more bytes start a new line with the padded group "eXo=", and no CRLF follows it.
  EXPECT_EQ(Encode(line57 + "yz"), encoded57 + "eXo=");
  // A final partial group never gets a line end, even on a full line.
  const std::string encoded56 = Encode(std::string(56, 'x'));
  // 56 bytes make 18 full groups (72 characters) plus a two-byte group padded to four: 76
  // characters with no CRLF.
  EXPECT_EQ(encoded56.size(), 76u);
  EXPECT_EQ(encoded56.substr(72), "eHg=");
}

TEST(Base64, DecodesLeniently) {
  struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"QUJD\r\n", "ABC"}, {"QU JD", "ABC"}, {"QQ==", "A"},       {"QUI=", "AB"},         {"QUJD=QUJD", "ABC"},
      {"====", ""},        {"", ""},         {"Q\xe9UJD", "ABC"}, {"Zm9vYmFy", "foobar"},
  };
  // Line ends, spaces and bytes outside the alphabet are skipped, but a '=' ends the data, so
  // "QUJD" after it is dropped.
  for (const auto& c : cases) EXPECT_EQ(Decode(c.in), c.out) << c.in;
  // The unfinished group is completed with zero bits; a lone character
  // gives its six bits.
  EXPECT_EQ(Decode("QQ"), "A");
  // Q is the value 16, and its six bits placed at the top of a byte give 0x40.
  EXPECT_EQ(Decode("Q"), std::string(1, '\x40'));
  // Only the first characters are read when a limit is given.
  EXPECT_EQ(Decode("QUJDREVG", 4), "ABC");
  EXPECT_EQ(Decode("QUJD", 0), "");

  // The buffer always ends with zero bytes behind the data.
  int size = 4;
  unsigned char* raw = _Decode64("QQ==", &size);
  EXPECT_EQ(raw[0], 'A');
  EXPECT_EQ(raw[1], 0);
  EXPECT_EQ(raw[2], 0);
  EXPECT_EQ(raw[3], 0);
  std::free(raw);
  // Null text and a null size still give a buffer whose first byte is zero.
  raw = _Decode64(nullptr, nullptr);
  EXPECT_EQ(raw[0], 0);
  std::free(raw);
}

TEST(Base64, AgreesWithTheSystemTool) {
  // mkstemp creates a unique file. It is closed at once and reopened by name for each size.
  char path[] = "/tmp/brevant-b64-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::mt19937 random(12345);
  // The sizes around 56 and 57 test the line break, and 4099 gives output longer than one
  // 4096-byte read from the pipe.
  for (size_t size : {1u, 2u, 3u, 56u, 57u, 58u, 1000u, 4099u}) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(random());
    FILE* f = std::fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);

    // -w 76 makes the tool wrap at the same width. Its lines end in LF rather than CRLF, which is
    // why line ends are stripped before comparing.
    FILE* tool = popen(("base64 -w 76 " + std::string(path)).c_str(), "r");
    ASSERT_NE(tool, nullptr);
    std::string expected;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, tool)) > 0) expected.append(buf, n);
    ASSERT_EQ(pclose(tool), 0);

    EXPECT_EQ(WithoutLineEnds(Encode(data)), WithoutLineEnds(expected)) << size;
    // Decoding the tool's LF-broken output must also work, since line ends are skipped.
    EXPECT_EQ(Decode(expected), data) << size;
    EXPECT_EQ(Decode(Encode(data)), data) << size;
  }
  unlink(path);
}

}  // namespace
