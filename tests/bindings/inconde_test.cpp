/*
 * Tests VX_InConde's text codings and digests. The main test runs a Python reference script,
 * parses its tab-separated lines of method, hex input and hex output, and feeds each case to the
 * VX_InConde method of that name, comparing printable forms. Other tests pin the HTML entity
 * table's row order, the base64 line length, null-input handling, streamed MD5 pieces, and MD5File
 * against md5sum for many chunk sizes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "bindings/html_entities.h"
#include "bindings/vx_inconde.h"
#include "tests/base/scratch_dir.h"
#include "tests/base/tests_folder.h"

namespace {

// Turns each pair of hex digits into one byte, so "0a0b" gives the bytes 0x0a and 0x0b. A trailing
// odd digit is dropped.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Shows bytes outside 0x20 to 0x7e as \xNN, so a failing comparison prints control and high bytes
// readably (0xa0 shows as "\xa0").
std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// Returns the command's whole standard output, or an empty text if popen fails. The exit status is
// ignored.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, got);
  pclose(pipe);
  return out;
}

// Strips every CRLF, so only the encoded characters of a line-wrapped base64 text are compared.
std::string WithoutLineEnds(std::string text) {
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 2);
  return text;
}

// Every case the independent implementations produce, run through the
// method it names.
TEST(InCondeTest, MatchesReferenceImplementations) {
  // Each output line is a method name, a hex input and a hex expected result, separated by tabs.
  // No output means the script failed to run.
  const std::string cases = RunCommand("python3 " + TestsFolder() + "/bindings/fixtures/encoding_reference.py");
  ASSERT_FALSE(cases.empty()) << "the reference script did not run";

  VX_InConde coder;
  const std::map<std::string, std::function<std::string(const char*)>> methods = {
      {"DecodeHtmlSpecialChar", [&](const char* in) { return std::string(coder.DecodeHtmlSpecialChar(in)); }},
      {"EncodeHtmlSpecialChar", [&](const char* in) { return std::string(coder.EncodeHtmlSpecialChar(in)); }},
      {"URLDecode", [&](const char* in) { return std::string(coder.URLDecode(in)); }},
      {"URLEncode", [&](const char* in) { return std::string(coder.URLEncode(in)); }},
      {"DeOfuscate", [&](const char* in) { return std::string(coder.DeOfuscate(in)); }},
      {"HtmlToText", [&](const char* in) { return std::string(coder.HtmlToText(in)); }},
      {"Encode64", [&](const char* in) { return WithoutLineEnds(coder.Encode64(in)); }},
      {"Decode64", [&](const char* in) { return std::string(coder.Decode64(in)); }},
      {"MD5", [&](const char* in) { return std::string(coder.MD5(in)); }},
  };

  std::istringstream lines(cases);
  std::map<std::string, int> checked;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string method, input, expected;
    std::getline(fields, method, '\t');
    std::getline(fields, input, '\t');
    std::getline(fields, expected, '\t');
    auto found = methods.find(method);
    // A line naming a method missing from the map fails the test.
    ASSERT_NE(found, methods.end()) << method;
    const std::string data = FromHex(input);
    EXPECT_EQ(Printable(found->second(data.c_str())), Printable(FromHex(expected)))
        << method << " of \"" << Printable(data) << "\"";
    ++checked[method];
  }
  // Every method in the map must have received at least one case.
  EXPECT_EQ(checked.size(), methods.size());
}

TEST(InCondeTest, Base64LinesStayWithinMailLimits) {
  VX_InConde coder;
  const std::string text = coder.Encode64(std::string(1000, 'q').c_str());
  std::istringstream lines(text);
  // getline drops the LF, so each line may hold 76 characters plus its CR.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 77u);  // 76 and the CR
}

TEST(InCondeTest, EntityTableOrderDecidesAmbiguousRows) {
  VX_InConde coder;
  const struct {
    const char* input;
    const char* decoded;
  } decodes[] = {
      {"&lt;b&gt;", "<b>"}, {"&amp;lt;", "&amp;lt;"},  // "&amp;" takes no part, so nothing is decoded twice
      {"&NBSP;", "&NBSP;"},                            // case matters
      {"&nbsp;", "\xa0"},                              // the Latin-1 row comes before the space row
      {"&#8217;", "\x92"},  {"&#730;", "\xb0"},       {"&&lt;;", "&<;"}, {"", ""},
  };
  for (const auto& c : decodes) EXPECT_STREQ(coder.DecodeHtmlSpecialChar(c.input), c.decoded) << c.input;

  const struct {
    const char* input;
    const char* encoded;
  } encodes[] = {
      {"a & b", "a&nbsp;&amp;&nbsp;b"},
      {"x/y=z", "x&frasl;y&equiv;z"},
      {"\x98\xb5\xb0", "&tilde;&micro;&deg;"},  // the first row naming a byte wins
      {"\x01", "&amp;"},
      {"\"<>", "&quot;&lt;&gt;"},
  };
  for (const auto& c : encodes) EXPECT_STREQ(coder.EncodeHtmlSpecialChar(c.input), c.encoded) << c.input;
  // The row count is pinned, so adding or removing a row fails here as well as in the cases above.
  EXPECT_EQ(kHtmlEntityRows, 143);
}

TEST(InCondeTest, DocumentedExamplesOfTheTextCodings) {
  VX_InConde coder;
  EXPECT_STREQ(coder.DeOfuscate("&#65;&#66;"), "AB");
  // Both references are left as they are: &#9; and &#1234; are not replaced.
  EXPECT_STREQ(coder.DeOfuscate("&#9;&#1234;"), "&#9;&#1234;");
  // The reference &#300; is removed instead.
  EXPECT_STREQ(coder.DeOfuscate("a&#300;b"), "ab");
  EXPECT_STREQ(coder.DeOfuscate("&#38;#65;"), "A");  // a decoded "&" starts a new reference
  EXPECT_STREQ(coder.HtmlToText("a<b>c</b>d"), "acd");
  // The text from "<" to ">" goes as if it were a tag, leaving the two spaces around it.
  EXPECT_STREQ(coder.HtmlToText("x < y > z"), "x  z");
  // A line break inside the brackets stops the removal, so the text stays whole.
  EXPECT_STREQ(coder.HtmlToText("a <\n b > c"), "a <\n b > c");
  EXPECT_STREQ(coder.HtmlToText("<p>&lt;tag&gt;</p>"), "<tag>");  // entities after the tags go
  EXPECT_STREQ(coder.URLDecode("a+b%20c"), "a b c");
  EXPECT_STREQ(coder.URLDecode("%2541"), "%41");  // decoded once, as a browser sent it
  // Malformed escapes are kept as they are.
  EXPECT_STREQ(coder.URLDecode("%zz%"), "%zz%");
  EXPECT_STREQ(coder.URLEncode("a b"), "a%20b");
  // '_' passes through, while '-' and '.' are escaped.
  EXPECT_STREQ(coder.URLEncode("a_b-c.d"), "a_b%2Dc%2Ed");
  EXPECT_STREQ(coder.URLEncode("\xe9"), "%E9");
  // Parsing stops at the first character that is not a hex digit, so "1aF9zz" gives 0x1af9.
  EXPECT_EQ(coder.HextoInt("1aF9zz"), 0x1af9);
}

TEST(InCondeTest, NullTextsCountAsEmpty) {
  VX_InConde coder;
  EXPECT_STREQ(coder.Encode64(nullptr), "");
  EXPECT_STREQ(coder.Decode64(nullptr), "");
  // A null text is hashed as zero bytes, giving the well-known digest of empty input.
  EXPECT_STREQ(coder.MD5(nullptr), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_STREQ(coder.DecodeHtmlSpecialChar(nullptr), "");
  EXPECT_STREQ(coder.EncodeHtmlSpecialChar(nullptr), "");
  EXPECT_STREQ(coder.DeOfuscate(nullptr), "");
  EXPECT_STREQ(coder.HtmlToText(nullptr), "");
  EXPECT_STREQ(coder.URLDecode(nullptr), "");
  EXPECT_STREQ(coder.URLEncode(nullptr), "");
  EXPECT_EQ(coder.HextoInt(nullptr), 0);
  EXPECT_STREQ(coder.MD5File(nullptr, 0), "");
}

TEST(InCondeTest, StreamDigestFollowsItsPieces) {
  VX_InConde coder;
  coder.MD5StartStream();
  coder.MD5UpdateStream("a");
  // Only "a" and "bc" are meant to reach the digest. The null text, the zero and negative counts,
  // and the null pointer below add nothing.
  coder.MD5UpdateStream(nullptr);
  coder.MD5UpdateStream("bc");
  const std::string piece(32769, 'x');
  coder.MD5UpdateStreamB(piece.data(), 0);
  coder.MD5UpdateStreamB(piece.data(), -5);
  coder.MD5UpdateStreamB(piece.data(), 32769);
  coder.MD5UpdateStreamB(nullptr, 10);
  EXPECT_STREQ(coder.MD5FinalStream(), "900150983cd24fb0d6963f7d28e17f72");

  coder.MD5StartStream();
  coder.MD5UpdateStreamB(piece.data(), VX_InConde::kMaxStreamPiece);
  const std::string streamed = coder.MD5FinalStream();
  // The digest must equal MD5 of the first 32768 bytes, tying the maximum piece to that many
  // bytes.
  EXPECT_EQ(streamed, coder.MD5(piece.substr(0, 32768).c_str()));
}

TEST(InCondeTest, FileDigestMatchesMd5sumForEveryChunkSize) {
  ScratchDir dir;
  std::mt19937 rng(7);
  std::string content(100000, '\0');
  for (char& c : content) c = static_cast<char>(rng());
  dir.Put("mail.eml", content);
  dir.Put("empty", "");
  const std::string path = dir.Path("mail.eml");
  // md5sum prints the 32-character digest first, then the path.
  const std::string expected = RunCommand("md5sum '" + path + "'").substr(0, 32);
  ASSERT_EQ(expected.size(), 32u);

  VX_InConde coder;
  // Zero, negative, tiny and over-1-MiB chunk sizes must all give the same digest as md5sum.
  for (int chunk : {0, -1, 1, 7, 4096, 65536, 1048576, 1048577, 2000000})
    EXPECT_EQ(std::string(coder.MD5File(path.c_str(), chunk)), expected) << chunk;
  EXPECT_STREQ(coder.MD5File(dir.Path("empty").c_str(), 0), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_STREQ(coder.MD5File(dir.Path("missing").c_str(), 0), "");
  // A missing file and a 300-character name both give an empty text.
  EXPECT_STREQ(coder.MD5File(std::string(300, 'a').c_str(), 0), "");
}

}  // namespace
