// The byte-level pieces of the SMTP worker: end-of-data detection, reply
// completeness and EHLO edits, header marking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data_end_scanner.h"
#include "core/header_marking.h"
#include "core/smtp_reply_text.h"

namespace {

// Copies with an explicit length instead of stopping at a NUL byte.
String Bytes(const std::string& text) {
  String s;
  s.append(text.data(), static_cast<int>(text.size()));
  return s;
}
// A String with no data reads as empty; size() sets the length, so embedded NULs are kept.
std::string Text(const String& s) { return std::string(s.GetData() ? s.GetData() : "", s.size()); }

// Feeds `pieces` one after another; the piece and offset where the data ends.
std::pair<int, int> FindEnd(const std::vector<std::string>& pieces) {
  // One scanner takes every piece, so its state carries across piece boundaries; that is how
  // {"body\r","\n",".","\r","\n"} ends in piece 4 at offset 1.
  CDataEndScanner scanner;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const int end = scanner.Feed(pieces[i].data(), static_cast<int>(pieces[i].size()));
    // Feed gives the offset just past the final LF within the current piece, or a negative value;
    // "body\r\n.\r\n" has 9 bytes and ends at 9, and "\r\nMAIL" after "body\r\n." ends at 2.
    if (end >= 0) return {static_cast<int>(i), end};
  }
  // No piece completed the end mark.
  return {-1, -1};
}

TEST(DataEndScanner, OnlyCrLfDotCrLfEndsTheData) {
  struct Case {
    std::vector<std::string> pieces;
    std::pair<int, int> end;
  };
  // In "a\r\r\n.\r\n" the stray CR does not stop the CR LF after it, so the end falls at 7, the
  // whole length.
  const Case cases[] = {
      {{"body\r\n.\r\n"}, {0, 9}},
      {{".\r\n"}, {0, 3}},  // the start of the data follows CR LF
      {{"body\r\n.\r\nQUIT\r\n"}, {0, 9}},
      {{"body\r", "\n", ".", "\r", "\n"}, {4, 1}},  // split anywhere
      {{"body\r\n.", "\r\nMAIL"}, {1, 2}},
      {{"a\n.\nMAIL FROM:<x@y.example>\r\n"}, {-1, -1}},  // bare LF smuggling forms
      {{"a\r\n.\nMAIL FROM:<x@y.example>\r\n"}, {-1, -1}},
      {{"a\n.\r\nMAIL FROM:<x@y.example>\r\n"}, {-1, -1}},
      {{"a\r.\r\n"}, {-1, -1}},
      {{"a\r\n..\r\n", "x\r\n"}, {-1, -1}},  // dot-stuffed line split after its first dot
      {{"a\r\n.", ".\r\n"}, {-1, -1}},
      {{"a\r\r\n.\r\n"}, {0, 7}},
  };
  for (const Case& c : cases) EXPECT_EQ(FindEnd(c.pieces), c.end) << ::testing::PrintToString(c.pieces);
}

TEST(DataEndScanner, DotLinesWithABareLineEndAreAmbiguous) {
  const std::pair<std::string, bool> cases[] = {
      {"a\n.\nMAIL", true},
      {"a\r\n.\nMAIL", true},
      {"a\n.\r\nMAIL", true},
      {"a\r.\rMAIL", true},
      {"a\r\n.\rX", true},
      {".\nX", true},
      {"a\r\n..\r\nb", false},
      {"a.\r\nb\n.x", false},
      {"a\r\n.\r\n", false},
      // Seen at the dot line's own end, before any further byte.
      {"a\n.\n", true},
      {"a\r\n.\n", true},
      {"a\n.\r", true},
      {".\n", true},
      {"a\r\n.\r", false},
      {"a\r\n.", false},
  };
  // Each text goes to a fresh scanner in one piece, and Ambiguous is read afterwards. A dot line
  // with a bare CR or LF on either side counts. A dot-stuffed ".." does not, and neither does
  // "a\r\n.\r", whose LF may still arrive.
  for (const auto& [bytes, ambiguous] : cases) {
    CDataEndScanner scanner;
    scanner.Feed(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(scanner.Ambiguous(), ambiguous) << ::testing::PrintToString(bytes);
  }
}

TEST(ReplyText, RepliesCountOnlyWhenTheirFinalLineHasArrived) {
  const std::pair<std::string, int> cases[] = {
      {"250 ok\r\n", 8},          {"250-a\r\n250-b\r\n", 0}, {"250-a\r\n250 b\r\n", 14},
      {"250 ok\r\n250-a\r\n", 8}, {"250 ok\r\n354 go", 8},   {"250 o", 0},
  };
  // The length runs to the CR LF of the last reply whose final line, with a space after the code,
  // is complete: "250-a\r\n250 b\r\n" gives 7 + 7 = 14, and "250 ok\r\n354 go" stops at 8.
  for (const auto& [text, length] : cases) EXPECT_EQ(CompleteRepliesLength(Bytes(text)), length) << text;
}

TEST(ReplyText, UncarriedExtensionsLeaveTheEhloReply) {
  const std::pair<std::string, std::string> cases[] = {
      {"250-mx\r\n250-CHUNKING\r\n250 SIZE 10\r\n", "250-mx\r\n250 SIZE 10\r\n"},
      {"250-mx\r\n250-SIZE 10\r\n250 chunking\r\n", "250-mx\r\n250 SIZE 10\r\n"},
      {"250-mx\r\n250-BINARYMIME\r\n250 CHUNKING\r\n", "250 mx\r\n"},
      {"250-mx\r\n250-CHUNKINGX\r\n250 OK\r\n", "250-mx\r\n250-CHUNKINGX\r\n250 OK\r\n"},
      {"550 CHUNKING\r\n", "550 CHUNKING\r\n"},
      {"250-mx\r\n250-XCLIENT ADDR NAME HELO\r\n250-XFORWARD NAME ADDR\r\n250 8BITMIME\r\n",
       "250-mx\r\n250 8BITMIME\r\n"},
      {"250-mx\r\n250-STARTTLS\r\n250 8BITMIME\r\n", "250-mx\r\n250 8BITMIME\r\n"},
      {"250-mx\r\n250-PIPELINING\r\n250 STARTTLS\r\n", "250-mx\r\n250 PIPELINING\r\n"},
      {"250-mx\r\n250 starttls\r\n", "250 mx\r\n"},
      {"250-mx\r\n250-STARTTLSX\r\n250 STARTTLS \r\n", "250-mx\r\n250 STARTTLSX\r\n"},
  };
  // The cases show the edit works in place. Keywords match in any case but only whole (CHUNKINGX
  // stays). Removing the last line turns the new last line's hyphen into a space. A reply that is
  // not 250 is left as it is.
  for (const auto& [reply, expected] : cases) {
    String edited = Bytes(reply);
    RemoveUncarriedExtensions(edited);
    EXPECT_EQ(Text(edited), expected) << reply;
  }
}

TEST(HeaderMarking, HeaderLineGoesAtTheEndOfTheHeaderOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"A: 1\r\nB: 2\r\n\r\nbody\r\n\r\nmore\r\n", "A: 1\r\nB: 2\r\nX-Tag: yes\r\n\r\nbody\r\n\r\nmore\r\n"},
      // Only part of a long header held: the line goes in front, still a header line.
      {"A: 1\r\nB: very long", "X-Tag: yes\r\nA: 1\r\nB: very long"},
      // An empty header: the blank line after it is not a body line's.
      {"\r\nbody\r\n\r\nmore\r\n", "X-Tag: yes\r\n\r\nbody\r\n\r\nmore\r\n"},
  };
  for (const auto& [message, expected] : cases) {
    String held = Bytes(message);
    // The line goes before the first blank line. With no blank line held, it goes at the very
    // front.
    AppendHeaderLine(held, "X-Tag: yes");
    EXPECT_EQ(Text(held), expected) << message;
  }
}

TEST(HeaderMarking, SubjectTagTouchesTheSubjectLineAlone) {
  const std::pair<std::string, std::string> cases[] = {
      {"Subject: a\r\n\r\nSubject: a is also a body line a\r\n",
       "Subject: [SPAM]  a\r\n\r\nSubject: a is also a body line a\r\n"},
      {"From: x\r\nsubject: \r\n\r\nbody\r\n", "From: x\r\nsubject: [SPAM]\r\n\r\nbody\r\n"},
      {"From: x\r\nSubject:\r\n\r\nb\r\n", "From: x\r\nSubject: [SPAM]\r\n\r\nb\r\n"},
      {"From: x\r\n\r\nSubject: in the body\r\n", "Subject: [SPAM]\r\nFrom: x\r\n\r\nSubject: in the body\r\n"},
      {"X-Subject: no\r\nSUBJECT: hi\r\n\r\n", "X-Subject: no\r\nSUBJECT: [SPAM]  hi\r\n\r\n"},
      {"\r\nSubject: body\r\n\r\nx\r\n", "Subject: [SPAM]\r\n\r\nSubject: body\r\n\r\nx\r\n"},
  };
  for (const auto& [message, expected] : cases) {
    String held = Bytes(message);
    // The tag goes after "Subject:" and keeps the old text's leading space, which gives two spaces
    // before "a". An empty subject gets only the tag. A header with no Subject line gets a new one
    // at the front, even when the body holds one.
    TagSubjectLine(held, "[SPAM]");
    EXPECT_EQ(Text(held), expected) << message;
  }
}

}  // namespace
