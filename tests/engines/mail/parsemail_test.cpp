// The mail parser: the header split and the main values, MIME part cutting,
// loading and saving, and messages built to make a careless parser crash,
// read out of bounds or take quadratic time.
#include "engines/mail/parsemail.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/base/scratch_dir.h"

namespace {

// Every value read after a parse, so a test can compare them in one place.
struct Parsed {
  std::string header, body, subject, from, to, msgid, type, charset, encoding, boundary;
  // One string per part, so a whole list compares with a single EXPECT_EQ and a failure shows
  // which field differs.
  std::vector<std::string> parts;  // "type|charset|encoding|content" per part
};

// The message id and boundary are read from members directly; the ternaries guard against GetData
// returning a null pointer.
Parsed Read(CParseMail& mail) {
  Parsed p{mail.GetHeader(),
           mail.GetBody(),
           mail.GetSubject(),
           mail.GetMailFrom(),
           mail.GetMailTo(),
           mail.m_header_msgid.GetData() ? mail.m_header_msgid.GetData() : "",
           mail.GetContentType(),
           mail.GetCharset(),
           mail.GetContentTransferEncoding(),
           mail.m_boundary.GetData() ? mail.m_boundary.GetData() : "",
           {}};
  for (int i = 0; i < mail.GetAttachmentCount(); ++i) {
    std::string part = mail.GetAttachmentContentType(i);
    part += std::string("|") + mail.GetAttachmentCharset(i);
    part += std::string("|") + mail.GetAttachmentContentTransferEncoding(i);
    part += std::string("|") + mail.GetAttachmentBuffer(i);
    p.parts.push_back(part);
  }
  return p;
}

// EXPECT rather than ASSERT, so a failed load or parse still lets the values be compared.
Parsed ParseText(const std::string& text) {
  CParseMail mail;
  EXPECT_TRUE(mail.LoadMail(text.c_str()));
  EXPECT_TRUE(mail.Parse());
  return Read(mail);
}

// Puts a CR before every LF, so "a\nb" becomes "a\r\nb". A CR already present stays, so the result
// can hold "\r\r\n".
std::string Crlf(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Has a preamble and an epilogue; the first part's type is in mixed case with a quoted charset and
// a trailing blank.
const char kMultipart[] =
    "From: \"Ann\" <ann@example.org>\n"
    "To: bob@example.net\n"
    "Subject: Report\n"
    "Message-Id: <1234.5678@mail.example.org>\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"XyZ\"\n"
    "\n"
    "preamble\n"
    "--XyZ\n"
    "Content-Type: Text/Plain; charset=\"UTF-8\" \n"
    "Content-Transfer-Encoding: Quoted-Printable\n"
    "\n"
    "Hello=20there\n"
    "--XyZ\n"
    "Content-Type: application/pdf; name=\"a.pdf\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "JVBERi0xLjQK\n"
    "--XyZ--\n"
    "epilogue\n";

TEST(ParseMail, MultipartMessage) {
  const Parsed p = ParseText(kMultipart);
  // The header ends at the closing quote of the boundary line. The line end before the empty line
  // belongs to the body, which therefore starts "\n\n".
  EXPECT_EQ(p.header.substr(0, 25), "From: \"Ann\" <ann@example.");
  EXPECT_EQ(p.header.back(), '"');
  EXPECT_EQ(p.body.substr(0, 11), "\n\npreamble\n");
  EXPECT_EQ(p.from, "\"Ann\" <ann@example.org>");
  EXPECT_EQ(p.to, "bob@example.net");
  EXPECT_EQ(p.subject, "Report");
  // Only the text after the "@" inside the angle brackets is kept.
  EXPECT_EQ(p.msgid, "mail.example.org");
  EXPECT_EQ(p.type, "multipart/mixed");
  EXPECT_EQ(p.boundary, "XyZ");
  // Types, charsets and encodings come back in lower case, and the charset loses its quotes and
  // trailing blank. Preamble and epilogue are dropped, and each content keeps the line end before
  // the next delimiter.
  EXPECT_EQ(p.parts, (std::vector<std::string>{"text/plain|utf-8|quoted-printable|Hello=20there\n",
                                               "application/pdf||base64|JVBERi0xLjQK\n"}));
}

TEST(ParseMail, CrlfLineEnds) {
  const Parsed p = ParseText(Crlf(kMultipart));
  EXPECT_EQ(p.header.back(), '\r');
  EXPECT_EQ(p.body.substr(0, 5), "\n\r\npr");
  // From keeps the CR that ends its line, while the subject on the next line comes back without
  // it.
  EXPECT_EQ(p.from, "\"Ann\" <ann@example.org>\r");
  EXPECT_EQ(p.subject, "Report");
  ASSERT_EQ(p.parts.size(), 2u);
  // The content starts 2 bytes into "\r\n\r\n", and keeps the line end
  // before the next delimiter.
  EXPECT_EQ(p.parts[0], "text/plain|utf-8|quoted-printable|\r\nHello=20there\r\n");
}

// Worked cases: "Subject:\nX: y" gives "X: y" because the blank after the colon may be the line
// end. "X-From" is found first because the name matches inside a longer one. A type without a
// following ';' reads as empty.
TEST(ParseMail, HeaderValues) {
  struct Case {
    const char* text;
    const char* field;
    const char* value;
  } cases[] = {
      {"Subject:no blank\n\nb", "subject", "no blank"},
      {"Subject:\nX: y\n\nb", "subject", "X: y"},
      {"X: y\nSubject:\n\nb", "subject", ""},
      {"Subject: two\r\n\r\nb", "subject", "two"},
      {"Delivered-To: d@x\nTo: t@x\n\nb", "to", "d@x"},
      {"X-From: spoof\nFrom: real\n\nb", "from", "spoof"},
      {"Content-Type: text/html\n\nb", "type", ""},
      {"Content-Type: TEXT/HTML;\n\nb", "type", "text/html"},
      {"Content-Type: text/plain; Charset=\" Big5 \"\r\n\r\nb", "charset", "big5"},
      {"Content-Transfer-Encoding: 8BIT \r\n\r\nb", "encoding", "8bit "},
      {"Message-Id: <a@b@c.example>\n\nb", "msgid", "b@c.example"},
      {"Content-Type: multipart/mixed; boundary=plain\n\nb", "boundary", ""},
  };
  for (const auto& c : cases) {
    const Parsed p = ParseText(c.text);
    const std::string field = c.field;
    // Any name not listed falls through to the boundary.
    const std::string& got = field == "subject"    ? p.subject
                             : field == "to"       ? p.to
                             : field == "from"     ? p.from
                             : field == "type"     ? p.type
                             : field == "charset"  ? p.charset
                             : field == "encoding" ? p.encoding
                             : field == "msgid"    ? p.msgid
                                                   : p.boundary;
    EXPECT_EQ(got, c.value) << c.field << " of " << c.text;
  }
}

// A text with no empty line, or nothing after it, becomes the whole body. The header and subject
// keep what the earlier parse set.
TEST(ParseMail, WithoutEmptyLineTheWholeMessageIsBody) {
  CParseMail mail;
  mail.LoadMail("Subject: first\n\nbody");
  ASSERT_TRUE(mail.Parse());
  for (const char* text : {"Subject: second\nno empty line", "Subject: x\n\n", "\n\nonly body"}) {
    mail.LoadMail(text);
    ASSERT_TRUE(mail.Parse());
    EXPECT_STREQ(mail.GetBody(), text);
    EXPECT_STREQ(mail.GetSubject(), "first");  // untouched
    EXPECT_STREQ(mail.GetHeader(), "Subject: first");
  }
  // A new object that never parsed a header reports an empty one.
  CParseMail fresh;
  fresh.LoadMail("no header at all");
  EXPECT_TRUE(fresh.Parse());
  EXPECT_STREQ(fresh.GetHeader(), "");
  EXPECT_STREQ(fresh.GetBody(), "no header at all");
}

// Parse fails both with nothing loaded and with an empty text; LoadMail refuses a null pointer.
TEST(ParseMail, EmptyMessageIsNotParsed) {
  CParseMail mail;
  EXPECT_FALSE(mail.Parse());
  EXPECT_FALSE(mail.LoadMail(nullptr));
  mail.LoadMail("");
  EXPECT_FALSE(mail.Parse());
  EXPECT_STREQ(mail.GetBody(), "");
  EXPECT_EQ(mail.GetLen(), 0);
}

// A part is kept only when its Content-Type value ends in ';' and some content follows the empty
// line. A part cut short keeps what it has, per-part values reset for each part, and a nested
// multipart is kept as one part holding its inner delimiters.
TEST(ParseMail, WhichPartsAreKept) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> parts;
  } cases[] = {
      {"no Content-Type", "--B\nX: 1\n\ntext\n--B\nContent-Type: a/b;\n\nkept\n--B--\n", {"a/b|||kept\n"}},
      {"no content", "--B\nContent-Type: a/b;\n--B\nContent-Type: c/d;\n\n--B--\n", {}},
      {"type without ';'", "--B\nContent-Type: a/b\n\ntext\n--B--\n", {}},
      {"boundary never found", "--C\nContent-Type: a/b;\n\ntext\n--C--\n", {}},
      {"closer than B+2", "--BB--BB--B\nContent-Type: a/b;\n\nx\n--B--", {"a/b|||x\n"}},
      {"cut short in the last part",
       "--B\nContent-Type: a/b;\n\none\n--B\nContent-Type: c/d; charset=X\n\ntw",
       {"a/b|||one\n", "c/d|x||tw"}},
      {"final chunk without content", "--B\nContent-Type: a/b;\n\none\n--B\nContent-Type: c/d;", {"a/b|||one\n"}},
      {"nested parts stay inside their outer part",
       "--B\nContent-Type: multipart/alternative; boundary=\"C\"\n\n--C\nContent-Type: t/p;\n\nin\n--C--\n--B--\n",
       {"multipart/alternative|||--C\nContent-Type: t/p;\n\nin\n--C--\n"}},
      {"part values do not leak into the next",
       "--B\nContent-Type: a/b; charset=one\nContent-Transfer-Encoding: x\n\n1\n--B\nContent-Type: c/d;\n\n2\n--B--",
       {"a/b|one|x|1\n", "c/d|||2\n"}},
  };
  for (const auto& c : cases) {
    // Every body gets the same top header, which declares the boundary B.
    const Parsed p = ParseText("Content-Type: multipart/mixed; boundary=\"B\"\n\n" + c.body);
    EXPECT_EQ(p.parts, c.parts) << c.name;
  }
}

// Parse appends to the part list without clearing it, so parsing the two-part message twice gives
// 4. Clear empties every value and the list, and then one parse gives 2 again.
TEST(ParseMail, ParsingTwiceAppendsPartsAgainUntilCleared) {
  CParseMail mail;
  mail.LoadMail(kMultipart);
  mail.Parse();
  mail.Parse();
  EXPECT_EQ(mail.GetAttachmentCount(), 4);
  mail.Clear();
  EXPECT_EQ(mail.GetAttachmentCount(), 0);
  for (const char* text :
       {mail.GetRawEmail(), mail.GetHeader(), mail.GetBody(), mail.GetSubject(), mail.GetMailFrom(), mail.GetMailTo(),
        mail.GetContentType(), mail.GetCharset(), mail.GetContentTransferEncoding()}) {
    EXPECT_STREQ(text, "");
  }
  EXPECT_EQ(mail.m_boundary.GetLength(), 0);
  EXPECT_EQ(mail.m_header_msgid.GetLength(), 0);
  mail.LoadMail(kMultipart);
  mail.Parse();
  EXPECT_EQ(mail.GetAttachmentCount(), 2);
}

TEST(ParseMail, PartGettersOutsideTheList) {
  CParseMail mail;
  mail.LoadMail(kMultipart);
  mail.Parse();
  // INT_MIN is written as -2147483647 - 1 because 2147483648 does not fit in an int literal.
  for (int i : {-1, 2, 1000, -2147483647 - 1}) {
    EXPECT_STREQ(mail.GetAttachmentBuffer(i), "");
    EXPECT_STREQ(mail.GetAttachmentContentType(i), "");
    EXPECT_STREQ(mail.GetAttachmentCharset(i), "");
    EXPECT_STREQ(mail.GetAttachmentContentTransferEncoding(i), "");
    EXPECT_EQ(mail.validindex(i), 0);
  }
  // Only indexes from 0 up to the part count minus one are valid.
  EXPECT_EQ(mail.validindex(1), 1);
  EXPECT_STREQ(mail.GetAttachmentContentType(1), "application/pdf");
}

// A header far longer than a pattern capture: the body still starts at the
// empty line, and a boundary declared late in the header still cuts parts.
TEST(ParseMail, LongHeaderIsKeptWhole) {
  std::string header;
  // 200 Received lines make the header many kilobytes long before the Subject and Content-Type
  // lines.
  for (int i = 0; i < 200; ++i) header += "Received: from relay" + std::to_string(i) + ".example.org by mx\n";
  header += "Subject: " + std::string(6000, 's') + "\n";
  header += "Content-Type: multipart/mixed; boundary=\"B\"";
  const Parsed p = ParseText(header + "\n\n--B\nContent-Type: a/b;\n\nx\n--B--\n");
  EXPECT_EQ(p.header, header);
  EXPECT_EQ(p.body.substr(0, 5), "\n\n--B");
  EXPECT_EQ(p.subject, std::string(4095, 's'));  // a value is at most 4095 bytes
  EXPECT_EQ(p.parts.size(), 1u);
}

TEST(ParseMail, AppendingAndLength) {
  CParseMail mail;
  mail.AddStreaming("Subject: a");
  mail.AddStreaming(nullptr);
  mail.AddStreaming("bc\n\nbody");
  // The two pieces are 10 and 8 bytes, and the null pointer adds nothing, so the length is 18; the
  // subject "abc" shows the pieces were joined.
  EXPECT_EQ(mail.GetLen(), 18);
  EXPECT_TRUE(mail.Parse());
  EXPECT_STREQ(mail.GetSubject(), "abc");
  // LoadMail replaces the raw text only.
  EXPECT_TRUE(mail.LoadMail("x"));
  EXPECT_STREQ(mail.GetRawEmail(), "x");
  EXPECT_STREQ(mail.GetSubject(), "abc");  // loading touches nothing else
}

TEST(ParseMail, LoadFromFileAppendsTextUpToEachNul) {
  ScratchDir dir;
  std::string content(1500, 'a');
  content[100] = '\0';   // cuts the first 1024-byte read
  content[1100] = '\0';  // and the second
  dir.Put("mail.eml", content);
  CParseMail mail;
  mail.AddStreaming("head:");
  EXPECT_TRUE(mail.LoadFromFile(dir.Path("mail.eml").c_str()));
  // Reads 1024-byte blocks, each appended up to its first NUL: 100 bytes from the first block and
  // 1100 - 1024 = 76 from the second, plus the 5 bytes already held, giving 181.
  EXPECT_EQ(mail.GetLen(), 5 + 100 + 76);
  // A missing file and a directory both return true and add nothing.
  EXPECT_TRUE(mail.LoadFromFile(dir.Path("missing.eml").c_str()));
  EXPECT_TRUE(mail.LoadFromFile(dir.Root().c_str()));
  EXPECT_EQ(mail.GetLen(), 181);
  // Neither a pipe without a writer nor an endless device holds the caller.
  ASSERT_EQ(mkfifo(dir.Path("pipe").c_str(), 0600), 0);
  EXPECT_TRUE(mail.LoadFromFile(dir.Path("pipe").c_str()));
  EXPECT_TRUE(mail.LoadFromFile("/dev/zero"));
  // Neither the pipe nor the device added any text.
  EXPECT_EQ(mail.GetLen(), 181);
  // Only a null path makes loading fail.
  EXPECT_FALSE(mail.LoadFromFile(nullptr));
}

TEST(ParseMail, SaveInFileReportsWhatHappened) {
  ScratchDir dir;
  CParseMail mail;
  // With no text nothing is written and no file is created.
  EXPECT_FALSE(mail.SaveInFile(dir.Path("empty.eml").c_str()));
  EXPECT_FALSE(dir.Exists("empty.eml"));
  mail.LoadMail("Subject: s\n\nbody");
  EXPECT_FALSE(mail.SaveInFile(nullptr));
  EXPECT_TRUE(mail.SaveInFile(dir.Path("m.eml").c_str()));
  EXPECT_EQ(dir.Get("m.eml"), "Subject: s\n\nbody");
  EXPECT_FALSE(mail.SaveInFile(dir.Path("no-such-folder/m.eml").c_str()));
  // A failed save keeps the file that was there.
  mkdir(dir.Path("busy.d").c_str(), 0700);
  dir.Put("busy.d/inner", "x");
  // Saving onto a directory that holds a file fails and leaves that file untouched.
  EXPECT_FALSE(mail.SaveInFile(dir.Path("busy.d").c_str()));
  EXPECT_EQ(dir.Get("busy.d/inner"), "x");
}

// Messages that would make a quadratic scan or an unbounded loop show: each
// is large enough that quadratic work would not end within the limit.
TEST(ParseMail, HostileMessagesTakeLinearTime) {
  // n is 4 << 20 = 4194304 bytes. repeat appends whole pieces until it reaches at least n, so the
  // text may run a little past n.
  const size_t n = 4 << 20;
  auto repeat = [n](const std::string& piece) {
    std::string out;
    while (out.size() < n) out += piece;
    return out;
  };
  const std::string multipart = "Content-Type: multipart/mixed; boundary=\"B\"\n\n";
  // Worked count for "many small parts": each piece "--B\nContent-Type: a/b;\n\nx\n" is 26 bytes,
  // so repeat makes ceil(n / 26) = (n + 25) / 26 pieces, each one kept part. The last part that
  // never ends still counts as one.
  struct Case {
    const char* name;
    std::string text;
    int parts;
  } cases[] = {
      {"one long header line", "Subject: " + repeat("x") + "\n\nb", 0},
      {"names without their ends", repeat("Message-Id: <a content-type: boundary=\"x ") + "\n\nb", 0},
      {"message ids over many lines", repeat("Message-Id: \n<a@b\n") + "\n\nb", 0},
      {"line ends with runs of CR", repeat("a\n\r\r\r\r\r\r\r") + "\n", 0},
      {"only line ends", repeat("\n"), 0},
      {"boundary repeated", multipart + repeat("B"), 0},
      {"boundaries three bytes apart", multipart + "--B\nContent-Type: a/b;\n\n" + repeat("-B-"), 0},
      {"a last part that never ends", multipart + "--B\nContent-Type: a/b;\n\n" + repeat("-b-"), 1},
      {"many small parts", multipart + repeat("--B\nContent-Type: a/b;\n\nx\n"), static_cast<int>((n + 25) / 26)},
      {"long boundary almost repeated",
       "Content-Type: m/m; boundary=\"" + std::string(4000, 'a') + "b\"\n\n" + repeat("a"), 0},
  };
  for (const auto& c : cases) {
    // steady_clock is monotonic, so changes to the system clock cannot distort the measured time.
    const auto start = std::chrono::steady_clock::now();
    CParseMail mail;
    mail.LoadMail(c.text.c_str());
    EXPECT_TRUE(mail.Parse());
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    // The limit of 60 seconds applies to each case on its own.
    EXPECT_LT(seconds, 60) << c.name;
    EXPECT_EQ(mail.GetAttachmentCount(), c.parts) << c.name;
  }
}

// Every byte value, NULs excepted (a text ends there), in header and body.
TEST(ParseMail, AnyByteIsText) {
  std::string bytes;
  // Bytes 1 to 255; a NUL would end the text early.
  for (int c = 1; c < 256; ++c) bytes += static_cast<char>(c);
  // Index 127 holds byte 128, so high is every byte from 128 up.
  const std::string high = bytes.substr(127);
  const Parsed p = ParseText("Subject: " + bytes + "\nFrom: " + high + "\n\n--B" + bytes);
  // The subject is bytes 1 to 9, because byte 10 is the LF that ends the line.
  EXPECT_EQ(p.subject, bytes.substr(0, 9));  // up to the first line end
  EXPECT_EQ(p.from, high);
  // The body starts with the LF before the empty line, so it begins "\n\n".
  EXPECT_EQ(p.body, "\n\n--B" + bytes);
}

}  // namespace
