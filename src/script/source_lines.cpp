/*
 * A stack of registered texts, searched from the most recent push, so the innermost copy that
 * holds a position wins. Each piece remembers how far it last counted lines, so LineOf calls that
 * move forward scan each character once; asking about an earlier position restarts the count from
 * the text's start.
 */
#include "script/source_lines.h"

#include <cstdint>
#include <cstring>

void SourceLines::Push(const char* text, int first_line) {
  m_pieces.push_back(Piece{text, std::strlen(text), first_line, text, first_line});
}

void SourceLines::Pop() {
  if (!m_pieces.empty()) m_pieces.pop_back();
}

SourceLines::Piece* SourceLines::Holding(const char* at) {
  // Compared as numbers: the texts are separate arrays.
  const auto address = reinterpret_cast<uintptr_t>(at);
  for (auto piece = m_pieces.rbegin(); piece != m_pieces.rend(); ++piece) {
    const auto start = reinterpret_cast<uintptr_t>(piece->text);
    // The end bound is inclusive, so the terminating NUL still belongs to its text.
    if (address >= start && address <= start + piece->length) return &*piece;
  }
  return nullptr;
}

int SourceLines::LineOf(const char* at) {
  Piece* piece = Holding(at);
  if (piece == nullptr) return 0;
  if (at < piece->counted) {
    piece->counted = piece->text;
    piece->counted_line = piece->first_line;
  }
  for (const char* p = piece->counted; p < at; ++p)
    if (*p == '\n') ++piece->counted_line;
  piece->counted = at;
  return piece->counted_line;
}

const char* SourceLines::LineStart(const char* at) {
  const Piece* piece = Holding(at);
  if (piece == nullptr) return at;
  while (at > piece->text && at[-1] != '\n') --at;
  return at;
}
