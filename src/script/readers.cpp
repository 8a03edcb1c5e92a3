// Lexical readers of the compiler and the preprocessor: the script text is
// read in place, with no token list.
#include <cctype>
#include <cstring>

#include "script/interpreter.h"

namespace {

// A reader given no buffer only measures, up to this many characters.
constexpr int kMeasureLimit = 1000000;

bool is_blank(char c) { return c == ' ' || c == '\n'; }

bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '$'; }

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

// A character for a message; the end of the text shows as \0 rather than
// cutting the message short.
struct Shown {
  explicit Shown(char c) : text{c, '\0', '\0'} {
    if (c == '\0') std::memcpy(text, "\\0", 3);
  }
  char text[3];
};

// The piece a reader copies into the caller's buffer (or only measures when
// the buffer is null). Every examined character counts against the size, and
// the reader fails as soon as the count reaches it, so the copy plus its NUL
// always fits.
class Piece {
public:
  Piece(char* buf, int size, const char* overflow)
      : buf_(buf), limit_(buf ? size : kMeasureLimit), overflow_(overflow) {
    if (limit_ < 1) throw overflow_;
    finish();
  }

  void examine() {
    if (++examined_ >= limit_) {
      finish();
      throw overflow_;
    }
  }

  void put(char c) {
    if (buf_) buf_[length_] = c;
    ++length_;
  }

  void take(char c) {
    examine();
    put(c);
  }

  void finish() {
    if (buf_) buf_[length_] = '\0';
  }

private:
  char* buf_;
  int limit_;
  const char* overflow_;
  int examined_ = 0;
  int length_ = 0;
};

// A double quote ends a string literal unless a backslash stands right
// before it (the preprocessor uses the same rule).
bool ends_literal(const char* p) { return *p == '"' && p[-1] != '\\'; }

int consumed(const char* from, const char* to) { return static_cast<int>(to - from); }

}  // namespace

int Interpreter::skip_spaces(const char* s) {
  const char* p = s;
  if (p)
    while (is_blank(*p)) ++p;
  return consumed(s, p);
}

char Interpreter::get_symbol(const char* s, const char* set) {
  if (!s) s = "";
  char c = s[skip_spaces(s)];
  if (set && (c == '\0' || !std::strchr(set, c)))
    fail("VX_Scripting::getsymbol() = bad '%s' symbol expecting %s", Shown(c).text, set);
  return c;
}

int Interpreter::expect_symbol(const char* s, char c) {
  if (!s) s = "";
  int n = skip_spaces(s);
  char found = s[n];
  if (c == '\0') {
    if (found != '\0') fail("VX_Scripting::expectsymbol() = bad '%s' symbol", Shown(found).text);
    return n;
  }
  if (found == '\0') throw "VX_Scripting::expectsymbol() = end of string";
  if (found != c) fail("VX_Scripting::expectsymbol() = bad '%s' symbol expecting '%c'", Shown(found).text, c);
  return n + 1;
}

int Interpreter::read_token(const char* s, char* buf, int size, const char* set) {
  Piece piece(buf, size, "VX_Scripting::RD_token() = buffer overflow");
  if (!s) return 0;
  const char* p = s + skip_spaces(s);
  if (*p == '\0') return 0;
  for (; *p && (set ? std::strchr(set, *p) != nullptr : is_name_char(*p)); ++p) piece.take(*p);
  piece.finish();
  return consumed(s, p);
}

int Interpreter::expect_token(const char* s, const char* word) {
  char token[1024];
  int n = read_token(s, token, sizeof token, nullptr);
  if (!word) word = "";
  if (std::strcmp(token, word) != 0)
    fail("VX_Scripting::expectsymbol() = expecting \"%s\" but have \"%s\" token", word, token);
  return n;
}

int Interpreter::read_name(const char* s, char* buf, int size) {
  if (!buf) throw "VX_Scripting::RD_name(): dest is NULL";
  Piece piece(buf, size, "VX_Scripting::RD_name() = buffer overflow");
  if (!s) s = "";
  const char* p = s + skip_spaces(s);
  if (!is_name_start(*p)) throw "VX_Scripting::RD_name() = bad name";
  for (; is_name_char(*p); ++p) piece.take(*p);
  piece.finish();
  return consumed(s, p);
}

int Interpreter::read_digit(const char* s, char* buf, int size) {
  if (!buf) throw "VX_Scripting::RD_digit() = dest is NULL";
  Piece piece(buf, size, "VX_Scripting::RD_digit() = buffer overflow");
  if (!s) s = "";
  const char* p = s + skip_spaces(s);
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    piece.take(*p++);
    piece.take(*p++);
    for (; is_digit(*p) || (*p && std::strchr("aAbBcCdDeEfF", *p)); ++p) piece.take(*p);
  } else {
    for (char previous = '\0';; previous = *p++) {
      char c = *p;
      bool after_digit = is_digit(previous);
      bool fits = is_digit(c) || (after_digit && (c == '.' || c == 'e' || c == 'E' || c == 'f' || c == 'F')) ||
                  ((c == '+' || c == '-') && (previous == 'e' || previous == 'E'));
      if (!fits) break;
      piece.take(c);
    }
  }
  piece.finish();
  return consumed(s, p);
}

int Interpreter::read_block(const char* s, char* buf, int size, char open, char close) {
  Piece piece(buf, size, "VX_Scripting::RD_block(): buffer overflow");
  if (!s) return 0;
  const char* p = s;
  while (*p == ' ') ++p;  // spaces only: a newline may be the delimiter
  if (*p == '\0') return 0;
  int depth = 0, parens = 0;
  bool literal = false;
  const char* outermost = nullptr;  // the opening that took the depth from 0
  if (open && *p == open) {
    outermost = p;
    ++p;
    depth = 1;
    parens = open == '(' ? 1 : 0;
    literal = open == '"';
  }
  for (; *p; ++p) {
    char c = *p;
    piece.examine();
    if (literal) {
      if (ends_literal(p)) {
        literal = false;
        if (close == '"') {
          ++p;
          break;
        }
      }
      piece.put(c);
      continue;
    }
    if (c == '"') {
      literal = true;
      piece.put(c);
      continue;
    }
    if (c == '(') ++parens;
    if (c == ')' && --parens < 0) throw "VX_Scripting::read_block() = some errors with counts of '(' and ')' symbols";
    if (open && close) {
      if (c == open && depth++ == 0)
        outermost = p;
      else if (c == close && --depth < 0)
        fail("VX_Scripting::RA_block() = some errors with counts of '%c' and '%c' symbols", open, close);
    }
    if (c == close && depth == 0 && parens == 0) {
      ++p;
      break;
    }
    piece.put(c);
  }
  // A body read to the end of the text would take in everything after it.
  if (open == '{' && close == '}' && depth > 0 && *p == '\0') fail_unclosed_brace(outermost);
  piece.finish();
  return consumed(s, p);
}

int Interpreter::read_area(const char* s, char* buf, int size) {
  Piece piece(buf, size, "VX_Scripting::RD_A() = buffer overflow");
  if (!s) return 0;
  const char* p = s + skip_spaces(s);
  if (*p == '\0') return 0;
  int parens = 0, braces = 0;
  bool literal = false, block = false, done = false;
  const char* outermost = nullptr;  // the "{" that took the depth from 0
  for (; *p && !done; ++p) {
    char c = *p;
    piece.take(c);
    if (literal) {
      literal = !ends_literal(p);
      continue;
    }
    switch (c) {
      case '"': literal = true; break;
      case '(': ++parens; break;
      case ')':
        if (--parens < 0) throw "VX_Scripting::RD_A() = some errors with counts of '(' and ')' symbols";
        break;
      case '{':
        if (braces++ == 0) outermost = p;
        block = true;
        break;
      case '}':
        if (--braces < 0) throw "VX_Scripting::RD_A() = some errors with counts of '{' and '}' symbols";
        done = block && braces == 0;
        break;
      case ';': done = parens == 0 && braces == 0; break;
      default: break;
    }
  }
  if (braces > 0 && !done) fail_unclosed_brace(outermost);
  piece.finish();
  return consumed(s, p);
}

int Interpreter::read_line(const char* s, char* buf, int size) {
  Piece piece(buf, size, "VX_Scripting::RD_line() =  buffer overflow");
  if (!s) return 0;
  const char* p = s;
  while (*p == ' ') ++p;
  for (; *p; ++p) {
    piece.examine();  // the newline counts against the size too
    if (*p == '\n') break;
    piece.put(*p);
  }
  piece.finish();
  return consumed(s, p);
}
