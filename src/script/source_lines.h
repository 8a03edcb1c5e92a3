// Where the texts the compiler reads stand in the script. The compiler
// copies bodies and blocks out of the script before it compiles them, so a
// position in a copy says nothing of its line; each copy is registered here
// with the line it starts on while it is compiled.
#pragma once

#include <cstddef>
#include <vector>

class SourceLines {
public:
  // `text` (NUL-terminated, kept by the caller until Pop) starts on line
  // `first_line` of the script.
  void Push(const char* text, int first_line);
  void Pop();
  void Clear() { m_pieces.clear(); }
  // The line of the script `at` stands on: the innermost registered text
  // that holds it; 0 when none does.
  int LineOf(const char* at);
  // The start of the line `at` stands on, within its registered text; `at`
  // itself when no registered text holds it.
  const char* LineStart(const char* at);

private:
  struct Piece;
  Piece* Holding(const char* at);

  struct Piece {
    const char* text;
    size_t length;
    int first_line;
    // How far the lines were counted last, so that a walk through the text
    // counts each line end once.
    const char* counted;
    int counted_line;
  };
  std::vector<Piece> m_pieces;
};
