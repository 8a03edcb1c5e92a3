/*
 * Tests the interpreter's text readers and its symbol helpers. Each case is one reader call, built
 * as a Call; Call::run maps the Reader value to the engine method. Successful cases check the
 * consumed count, the copied piece, and that nothing was logged. Failing cases check the thrown
 * text and the logged messages. Every table case gets a fresh Interpreter, so log entries from one
 * case never reach the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "script/interpreter.h"
#include "tests/script/engine_errors.h"

namespace {

// Enumerators must keep the order of the names table in reader_name, which is indexed by the
// Reader value.
enum Reader { TOKEN, NAME, DIGIT, BLOCK, AREA, LINE };

const char* reader_name(Reader r) {
  // Indexed directly by r, so r must be one of the six enumerators.
  static const char* const names[] = {"read_token", "read_name", "read_digit", "read_block", "read_area", "read_line"};
  return names[r];
}

// One reader call on `text` with a heap buffer of exactly `size` characters
// (null for size 0), so that a write past it is caught by the sanitizer build.
struct Call {
  // Selects which engine reader run calls.
  Reader reader;
  std::string text;
  // Buffer size handed to the reader; the tests allocate exactly this many characters.
  int size;
  // Delimiters used only by read_block. An open of 0 means the block starts at the text itself and
  // ends at close, as in the ',' and ';' cases.
  char open = 0, close = 0;

  // The text pointer lives as long as the Call. read_token is always given a null character set
  // here; TokenOfASetOfCharacters covers the set form.
  int run(Interpreter& engine, char* buf) const {
    const char* s = text.c_str();
    switch (reader) {
      case TOKEN: return engine.read_token(s, buf, size, nullptr);
      case NAME: return engine.read_name(s, buf, size);
      case DIGIT: return engine.read_digit(s, buf, size);
      case BLOCK: return engine.read_block(s, buf, size, open, close);
      case AREA: return engine.read_area(s, buf, size);
      case LINE: return engine.read_line(s, buf, size);
    }
    // Reached only for a value outside the enum.
    return -1;
  }
  // A 0 delimiter is shown as '0' so the trace line stays printable.
  std::string describe() const {
    return std::string(reader_name(reader)) + " \"" + text + "\" size " + std::to_string(size) + " open '" +
           std::string(1, open ? open : '0') + "' close '" + std::string(1, close ? close : '0') + "'";
  }
};

// Expected outcome of a successful call: the count the reader returns and the text it leaves in
// the buffer.
struct Copied {
  Call call;
  int consumed;
  const char* copy;
};

// The default size of 1024 exceeds every block case, so only cases that pass a size test the
// bound.
Call block(const std::string& text, char open, char close, int size = 1024) { return {BLOCK, text, size, open, close}; }

TEST(Readers, ConsumedCountAndCopiedPiece) {
  // 255 name characters plus the terminator fill a 256-character buffer exactly; the 256-character
  // token in the failure table is one too many.
  const std::string n255(255, 'n');
  const Copied cases[] = {
      // Tokens: name characters include ':' and '$'; the end of the text gives 0.
      {{TOKEN, "  abc def", 256}, 5, "abc"},
      {{TOKEN, "$_this->x", 256}, 6, "$_this"},
      {{TOKEN, "\n\nif(", 256}, 4, "if"},
      {{TOKEN, "a1_b:c$ x", 256}, 7, "a1_b:c$"},
      {{TOKEN, "  +x", 256}, 2, ""},
      {{TOKEN, "   ", 256}, 0, ""},
      {{TOKEN, "", 1}, 0, ""},
      {{TOKEN, n255 + "(", 256}, 255, n255.c_str()},
      // Names.
      {{NAME, "  ::total+1", 256}, 9, "::total"},
      {{NAME, "x", 2}, 1, "x"},
      {{NAME, "a\xe9", 8}, 1, "a"},
      // Numbers: a point, an exponent or an f needs a digit before it.
      {{DIGIT, "1.5e-3+x", 64}, 6, "1.5e-3"},
      {{DIGIT, "0x1Fz", 64}, 4, "0x1F"},
      {{DIGIT, "0X", 64}, 2, "0X"},
      {{DIGIT, "2f", 64}, 2, "2f"},
      {{DIGIT, "2ff", 64}, 2, "2f"},
      {{DIGIT, ".5", 64}, 0, ""},
      {{DIGIT, "-5", 64}, 0, ""},
      {{DIGIT, "  42;", 64}, 4, "42"},
      {{DIGIT, "1..2", 64}, 2, "1."},
      {{DIGIT, "1e+5", 64}, 4, "1e+5"},
      {{DIGIT, "12", 3}, 2, "12"},
      // Blocks: delimiters consumed, not copied; literals and parentheses nest.
      {block("(a, (b)) rest", '(', ')'), 8, "a, (b)"},
      {block("(\")\" x) y", '(', ')'), 7, "\")\" x"},
      {block("f(a, b), c", 0, ','), 8, "f(a, b)"},
      {block("f(\"a,b\"), c", 0, ','), 9, "f(\"a,b\")"},
      {block("[1]", '[', ']'), 3, "1"},
      {block("[a[1]] = 2", '[', ']'), 6, "a[1]"},
      {block("{ a; { b; } } c", '{', '}'), 13, " a; { b; } "},
      {block("\"ab\\\"c\" + x", '"', '"'), 7, "ab\\\"c"},
      {block("\"\" x", '"', '"'), 2, ""},
      {block("  x = 1; y", 0, ';'), 8, "x = 1"},
      {block("\nx", 0, '\n'), 1, ""},
      {block("define X (1\n+ 2)\nrest", 0, '\n'), 17, "define X (1\n+ 2)"},
      {block("   ", '(', ')'), 0, ""},
      {block("abc", 0, ';'), 3, "abc"},
      {block("(a", '(', ')'), 2, "a"},
      {block("[1]", '[', ']', 3), 3, "1"},
      {block("abc", 0, ';', 4), 3, "abc"},
      // Areas: one statement or one block, with its final ';' or '}'.
      {{AREA, "x = 1; y = 2;", 1024}, 6, "x = 1;"},
      {{AREA, "{ a; { b; } } c;", 1024}, 13, "{ a; { b; } }"},
      {{AREA, "if (a) { b; } else c;", 1024}, 13, "if (a) { b; }"},
      {{AREA, "for (i = 0; i < 3; i++) x; y", 1024}, 26, "for (i = 0; i < 3; i++) x;"},
      {{AREA, " \n s = \"a;}\"; t", 1024}, 13, "s = \"a;}\";"},
      {{AREA, "  ", 1024}, 0, ""},
      {{AREA, "abc", 1024}, 3, "abc"},
      {{AREA, "ab;", 4}, 3, "ab;"},
      // Lines: the newline is neither copied nor consumed.
      {{LINE, "  abc\ndef", 1024}, 5, "abc"},
      {{LINE, "abc", 4}, 3, "abc"},
      {{LINE, "ab\n", 4}, 2, "ab"},
      {{LINE, "\nabc", 1024}, 0, ""},
  };
  for (const Copied& c : cases) {
    SCOPED_TRACE(c.call.describe());
    Interpreter engine;
    // A heap buffer of exactly size characters lets the sanitizer build catch a write one past the
    // end.
    auto buf = std::make_unique<char[]>(c.call.size);
    // Filling with 'X' means a missing terminator shows up as trailing X's, or as a read past the
    // buffer, in the string comparison below.
    std::memset(buf.get(), 'X', c.call.size);
    EXPECT_EQ(c.call.run(engine, buf.get()), c.consumed);
    EXPECT_STREQ(buf.get(), c.copy);
    // A successful read must not log anything.
    EXPECT_EQ(engine.m_log.m_logs.GetSize(), 0);
  }
}

// A thrown value of a single blank means the engine logged the detail instead of throwing it;
// logged then holds that detail.
struct Failed {
  Call call;
  const char* thrown;
  const char* logged;  // "" when nothing is logged
};

TEST(Readers, FailuresThrowOrLogTheirTexts) {
  // 256 characters plus a terminator overflow a 256-character buffer.
  const std::string n256(256, 'n');
  // These texts are compared character for character, so their punctuation and spacing must stay
  // exactly as the engine writes them.
  const char* const kToken = "VX_Scripting::RD_token() = buffer overflow";
  const char* const kName = "VX_Scripting::RD_name() = buffer overflow";
  const char* const kBadName = "VX_Scripting::RD_name() = bad name";
  const char* const kDigit = "VX_Scripting::RD_digit() = buffer overflow";
  const char* const kBlock = "VX_Scripting::RD_block(): buffer overflow";
  const char* const kParens = "VX_Scripting::read_block() = some errors with counts of '(' and ')' symbols";
  const char* const kArea = "VX_Scripting::RD_A() = buffer overflow";
  const char* const kLine = "VX_Scripting::RD_line() =  buffer overflow";
  const Failed cases[] = {
      {{TOKEN, n256 + " x", 256}, kToken, ""},
      {{TOKEN, "a", 1}, kToken, ""},
      {{TOKEN, "", 0}, kToken, ""},
      {{NAME, "xy", 2}, kName, ""},
      {{NAME, "9abc", 64}, kBadName, ""},
      {{NAME, "   ", 64}, kBadName, ""},
      {{NAME, "+a", 64}, kBadName, ""},
      {{NAME, "\xe9t", 64}, kBadName, ""},
      {{DIGIT, "123", 3}, kDigit, ""},
      {{DIGIT, "0x12", 4}, kDigit, ""},
      {block("[12]", '[', ']', 3), kBlock, ""},
      {block("abcd", 0, ';', 4), kBlock, ""},
      {block("ab;", 0, ';', 3), kBlock, ""},
      {block("a)", '(', ')'), kParens, ""},
      {block("a), b", 0, ','), kParens, ""},
      {block("1]", '[', ']'), " ", "VX_Scripting::RA_block() = some errors with counts of '[' and ']' symbols"},
      {block("a}", '{', '}'), " ", "VX_Scripting::RA_block() = some errors with counts of '{' and '}' symbols"},
      {{AREA, "a) ;", 1024}, "VX_Scripting::RD_A() = some errors with counts of '(' and ')' symbols", ""},
      {{AREA, "} x", 1024}, "VX_Scripting::RD_A() = some errors with counts of '{' and '}' symbols", ""},
      {{AREA, "ab;", 3}, kArea, ""},
      {{LINE, "abc\n", 4}, kLine, ""},
      {{LINE, "abcd", 4}, kLine, ""},
  };
  for (const Failed& c : cases) {
    SCOPED_TRACE(c.call.describe());
    Interpreter engine;
    // The size-0 case still gets a real one-character allocation, while the reader is told size 0.
    auto buf = std::make_unique<char[]>(std::max(c.call.size, 1));
    // thrown_text returns "<nothing thrown>" when the call succeeds, so a case that unexpectedly
    // succeeds fails here.
    EXPECT_EQ(thrown_text([&] { c.call.run(engine, buf.get()); }), c.thrown);
    EXPECT_EQ(logged_messages(engine.m_log), c.logged);
  }
}

// The expected content is the three characters that fit plus the terminator, written before the
// overflow throw.
TEST(Readers, OverflowLeavesATerminatedBuffer) {
  Interpreter engine;
  char buf[4];
  EXPECT_EQ(thrown_text([&] { engine.read_token("abcdef", buf, sizeof buf, nullptr); }),
            "VX_Scripting::RD_token() = buffer overflow");
  EXPECT_STREQ(buf, "abc");
}

// With a null buffer and size 0, the measuring readers return the count they would consume.
// Example: "  abcdef (" gives 2 blanks plus 6 characters, 8. The block count of 7 includes both
// delimiters; the line count of 5 stops before the newline.
TEST(Readers, NullBufferMeasuresOrIsRefused) {
  Interpreter engine;
  EXPECT_EQ(engine.read_token("  abcdef (", nullptr, 0, nullptr), 8);
  EXPECT_EQ(engine.read_block("(a(b)c) d", nullptr, 0, '(', ')'), 7);
  EXPECT_EQ(engine.read_area("{ x; } y;", nullptr, 0), 6);
  EXPECT_EQ(engine.read_line("  a b\nc", nullptr, 0), 5);
  // read_name and read_digit refuse a null buffer even when a size is given.
  EXPECT_EQ(thrown_text([&] { engine.read_name("x", nullptr, 10); }), "VX_Scripting::RD_name(): dest is NULL");
  EXPECT_EQ(thrown_text([&] { engine.read_digit("1", nullptr, 10); }), "VX_Scripting::RD_digit() = dest is NULL");

  // Measuring stops at a million characters.
  std::string huge(999999, 'a');
  // 999999 characters are still measured; the next line makes the text one million, and that
  // throws the token overflow text.
  EXPECT_EQ(engine.read_token(huge.c_str(), nullptr, 0, nullptr), 999999);
  huge += 'a';
  EXPECT_EQ(thrown_text([&] { engine.read_token(huge.c_str(), nullptr, 0, nullptr); }),
            "VX_Scripting::RD_token() = buffer overflow");
}

// With a set, the token is the longest run of characters from that set. Example: "  123abc"
// consumes 2 blanks plus "123", returning 5.
TEST(Readers, TokenOfASetOfCharacters) {
  Interpreter engine;
  char buf[16];
  EXPECT_EQ(engine.read_token("  123abc", buf, sizeof buf, "0123456789"), 5);
  EXPECT_STREQ(buf, "123");
  EXPECT_EQ(engine.read_token("<=>x", buf, sizeof buf, "<=>"), 3);
  EXPECT_STREQ(buf, "<=>");
}

TEST(Readers, SymbolsAndExpectedWords) {
  Interpreter engine;
  // Blanks and newlines are skipped but a tab is not: " \n x" gives 3, "\tx" gives 0.
  EXPECT_EQ(engine.skip_spaces(" \n x"), 3);
  EXPECT_EQ(engine.skip_spaces("\tx"), 0);
  // get_symbol returns the first non-blank character, or '\0' at the end of the text. With a set,
  // that character must be one of the set.
  EXPECT_EQ(engine.get_symbol("  (x", nullptr), '(');
  EXPECT_EQ(engine.get_symbol(" \n", nullptr), '\0');
  EXPECT_EQ(engine.get_symbol("  ;", ";,"), ';');
  EXPECT_EQ(engine.expect_symbol("  ;x", ';'), 3);
  // Expecting '\0' matches the end of the text, and the whole blank run is consumed.
  EXPECT_EQ(engine.expect_symbol("  \n", '\0'), 3);
  EXPECT_EQ(engine.expect_token(" else x", "else"), 5);
  EXPECT_EQ(engine.m_log.m_logs.GetSize(), 0);

  struct Case {
    std::function<void()> call;
    const char* thrown;
    const char* logged;
  } cases[] = {
      {[&] { engine.get_symbol(" x", ";,"); }, " ", "VX_Scripting::getsymbol() = bad 'x' symbol expecting ;,"},
      {[&] { engine.get_symbol("  ", ";"); }, " ", "VX_Scripting::getsymbol() = bad '\\0' symbol expecting ;"},
      {[&] { engine.expect_symbol("  ", ';'); }, "VX_Scripting::expectsymbol() = end of string", ""},
      {[&] { engine.expect_symbol(" x", ';'); }, " ", "VX_Scripting::expectsymbol() = bad 'x' symbol expecting ';'"},
      {[&] { engine.expect_symbol(" x", '\0'); }, " ", "VX_Scripting::expectsymbol() = bad 'x' symbol"},
      {[&] { engine.expect_token(" elsif", "else"); }, " ",
       "VX_Scripting::expectsymbol() = expecting \"else\" but have \"elsif\" token"},
      {[&] { engine.expect_token("", "while"); }, " ",
       "VX_Scripting::expectsymbol() = expecting \"while\" but have \"\" token"},
  };
  // The cases share one engine, so the log is cleared first and each comparison sees only that
  // call's messages.
  for (const Case& c : cases) {
    engine.m_log.m_logs.RemoveAll();
    EXPECT_EQ(thrown_text(c.call), c.thrown);
    EXPECT_EQ(logged_messages(engine.m_log), c.logged);
  }
}

}  // namespace
