// The Bayes tokeniser: words, line digests and 7-byte slices, and the token
// list of whole messages.
#include "engines/scoring/bayes_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/checksum_md5.h"
#include "engines/mail/parsemail.h"

namespace {

// Copies each token's text out of m_words in list order, so a whole token list compares with
// EXPECT_EQ and prints in full when a case fails.
std::vector<std::string> Tokens(const CBayesWord& words) {
  std::vector<std::string> out;
  for (int i = 0; i < words.m_words.size(); ++i) out.emplace_back(words.m_words[i].GetData());
  return out;
}

std::string Md5(const std::string& text) { return MD5(text.c_str()); }

using List = std::vector<std::string>;

TEST(BayesTokens, WordsOfATextTable) {
  // These lengths sit around the limits the table checks: 40 is over 32, so it becomes a digest;
  // 255 is still kept, as a digest; 256 is dropped.
  const std::string forty(40, 'w');
  const std::string long256(256, 'z');
  const std::string max255(255, 'y');
  const struct {
    const char* what;
    std::string text;
    List tokens;
  } cases[] = {
      {"the last word without a space after it is no piece", "alpha bob gamma", {"alpha"}},
      {"a trailing space makes the last word a piece", "alpha bob gamma ", {"alpha", "gamma"}},
      {"a text without a space has no word", "nospacesatall", {}},
      {"3 letters are dropped, 4 kept", "abc abcd ", {"abcd"}},
      {"32 characters stay as they are", std::string(32, 'k') + " ", {std::string(32, 'k')}},
      {"over 32 becomes the digest", forty + " ", {Md5(forty)}},
      {"255 is the longest, as digest", max255 + " ", {Md5(max255)}},
      {"256 is dropped", long256 + " ", {}},
      {"newlines are removed after trimming", "one\ntwo three ", {"onetwo", "three"}},
      {"double spaces give empty pieces", "  word   next ", {"word", "next"}},
      {"a NUL ends the text", std::string("good bad\0 hidden ", 17), {"good"}},
  };
  // Each case gets a fresh CBayesWord, so tokens and the per-text word count never carry from one
  // case into the next.
  for (const auto& c : cases) {
    CBayesWord words;
    words.AddWords(c.text);
    EXPECT_EQ(Tokens(words), c.tokens) << c.what;
  }
}

// Each call adds 150 words but keeps only its first 100. Two calls give 200 tokens, and index 100
// holds "word0" again, so the limit counts per AddWords call, not over the whole list.
TEST(BayesTokens, AtMostOneHundredWordsPerText) {
  std::string text;
  for (int i = 0; i < 150; ++i) text += "word" + std::to_string(i) + " ";
  CBayesWord words;
  words.AddWords(text);
  words.AddWords(text);
  ASSERT_EQ(words.m_words.size(), 200);
  EXPECT_STREQ(words.m_words[99].GetData(), "word99");
  EXPECT_STREQ(words.m_words[100].GetData(), "word0");
}

// As with words, the piece after the last newline is not digested. A text without a newline gives
// one digest of the empty text, and "a\nb\nrest" gives one digest whose block repeats the first
// newline.
TEST(BayesTokens, LinesAreDigestedInBlocksOfSixteenPieces) {
  CBayesWord single;
  single.AddLines("no newline here");
  EXPECT_EQ(Tokens(single), List{Md5("")});

  CBayesWord two;
  two.AddLines("a\nb\nrest");
  EXPECT_EQ(Tokens(two), List{Md5("a\n\nb")});

  // 16 newlines: 17 pieces. The first 16 make one block (the first newline
  // ends piece 2 and starts piece 3), the 17th ("\n" and line 16) another.
  std::string text;
  for (int i = 0; i < 16; ++i) text += "line" + std::to_string(i) + "\n";
  text += "tail";
  // The expected block is "line0\n" followed by everything from that same newline up to, but not
  // including, the newline before "line15". The second block is "\nline15", and "tail" is never
  // digested.
  const size_t first = text.find('\n');
  const size_t fifteenth = text.find("line15") - 1;
  const std::string block = text.substr(0, first + 1) + text.substr(first, fifteenth - first);
  CBayesWord blocks;
  blocks.AddLines(text);
  EXPECT_EQ(Tokens(blocks), (List{Md5(block), Md5("\nline15")}));
}

// A 7-byte slice starts at every multiple of 8, so the byte between two slices ('X' and '_' here)
// never appears in a token.
TEST(BayesTokens, SevensTakeFullSlicesEveryEightBytes) {
  CBayesWord words;
  words.AddSevens("abcdefgXhijklmn_ opq\nrs");
  // offset 0 "abcdefg", 8 "hijklmn", 16 "opq\nrs" trimmed is too short.
  EXPECT_EQ(Tokens(words), (List{"abcdefg", "hijklmn"}));

  // With 100 tokens already in the list, exactly one slice, the first one, is added. The size
  // check pins the total at 101 even though the text holds a second full slice.
  CBayesWord full;
  for (int i = 0; i < 100; ++i) full.m_words.append(String("x"));
  full.AddSevens("abcdefgXhijklmnX");
  ASSERT_EQ(full.m_words.size(), 101);
  EXPECT_STREQ(full.m_words[100].GetData(), "abcdefg");
}

// Loads the raw text and parses it before any Elaborate call reads the message.
CParseMail* Parsed(CParseMail& mail, const std::string& text) {
  mail.LoadMail(text.c_str());
  mail.Parse();
  return &mail;
}

// Subject words come first ("bob" is dropped at 3 letters), then the From and To addresses, the
// Message-Id host after its "@", and then the body words. Only the first eight tokens are pinned.
TEST(BayesTokens, ElaborateOrderOfAPlainMessage) {
  CParseMail mail;
  Parsed(mail,
         "Subject: alpha bob gamma\r\nFrom: \"Ann\" <ann@example.org>\r\nTo: bob@example.net\r\n"
         "Message-Id: <x1@mailhost.example>\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
         "first word and end alpha bob gamma");
  CBayesWord words;
  ASSERT_TRUE(words.Elaborate(&mail));
  List tokens = Tokens(words);
  ASSERT_GE(tokens.size(), 8u);
  tokens.resize(8);
  // Values keep the "\r" of their line end as the parser gives them, and the
  // body starts with the empty line's "\r".
  EXPECT_EQ(tokens, (List{"alpha", "gamma", "ann@example.org\r", "bob@example.net\r", "mailhost.example", "\rfirst",
                          "word", "alpha"}));
}

// The expected list is built in the order the message is read: the words of the text part, the
// digest of the PNG part's buffer, that buffer's line digests, then the 7-byte slices of the whole
// raw email.
TEST(BayesTokens, NonTextPartsGiveTheirDigestAndLineDigests) {
  CParseMail mail;
  Parsed(mail,
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nhello there friend\r\n"
         "--b1\r\nContent-Type: image/png; name=x\r\n\r\niVBO\r\nline two\r\n--b1--\r\n");
  ASSERT_EQ(mail.GetAttachmentCount(), 2);
  const std::string png = mail.GetAttachmentBuffer(1);
  CBayesWord words;
  ASSERT_TRUE(words.Elaborate(&mail));
  CBayesWord expected;
  expected.AddWords(mail.GetAttachmentBuffer(0));
  expected.m_words.append(String(Md5(png).c_str()));
  expected.AddLines(png);
  expected.AddSevens(mail.GetRawEmail());
  EXPECT_EQ(Tokens(words), Tokens(expected));
}

// Both a null message and an unparsed empty one make Elaborate return false, and the token already
// in the list is kept.
TEST(BayesTokens, WithoutMessageTheListStays) {
  CBayesWord words;
  words.m_words.append(String("kept"));
  EXPECT_FALSE(words.Elaborate(nullptr));
  CParseMail empty;
  EXPECT_FALSE(words.Elaborate(&empty));
  EXPECT_EQ(Tokens(words), List{"kept"});
}

}  // namespace
