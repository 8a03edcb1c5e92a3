// Small helpers shared by the expression and statement compilers: appending
// instructions to the program, patching jumps, scratch buffers and the
// nesting limit.
#pragma once

#include <cctype>
#include <cstring>
#include <memory>

#include "script/interpreter.h"
#include "script/opcodes.h"

namespace compile {

// Nested blocks, bodies, conditions, indexes and call arguments each compile
// recursively; past this depth the script is refused instead of exhausting
// the native stack.
constexpr int kMaxDepth = 200;

class DepthGuard {
public:
  explicit DepthGuard(Interpreter* engine) : engine_(engine) {
    if (engine_->compile_depth >= kMaxDepth) throw "VX_Scripting::PR() = too many nested blocks";
    ++engine_->compile_depth;
  }
  ~DepthGuard() { --engine_->compile_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

private:
  Interpreter* engine_;
};

// A NUL-terminated scratch buffer of a fixed size, on the heap so that deep
// nesting does not pile large frames on the native stack. It is not filled:
// a body buffer is as long as the rest of the text, and only what a reader
// copies is ever touched.
class Buffer {
public:
  explicit Buffer(size_t size) : size_(size < 1 ? 1 : size), data_(new char[size_]) { data_[0] = '\0'; }
  char* data() { return data_.get(); }
  int size() const { return static_cast<int>(size_); }
  operator char*() { return data_.get(); }

private:
  size_t size_;
  std::unique_ptr<char[]> data_;
};

// A copy of script text registered, while it is compiled, with the line it
// starts on: the line of `origin` (where it was copied from), else the line
// of the statement being compiled; nothing when neither is known.
class SourcePiece {
public:
  SourcePiece(Interpreter* engine, const char* copy, int first_line) : engine_(engine) { Push(copy, first_line); }
  SourcePiece(Interpreter* engine, const char* copy, const char* origin) : engine_(engine) {
    const int line = engine_->source_lines.LineOf(origin);
    Push(copy, line > 0 ? line : engine_->line_number);
  }
  ~SourcePiece() {
    if (pushed_) engine_->source_lines.Pop();
  }
  SourcePiece(const SourcePiece&) = delete;
  SourcePiece& operator=(const SourcePiece&) = delete;

private:
  void Push(const char* copy, int first_line) {
    if (first_line < 1) return;
    engine_->source_lines.Push(copy, first_line);
    pushed_ = true;
  }

  Interpreter* engine_;
  bool pushed_ = false;
};

// A character for a message, the end of the text showing as nothing.
struct Shown {
  explicit Shown(char c) : text{c, '\0'} {}
  char text[2];
};

inline void emit(Interpreter* engine, int op) { engine->opcodes.append(op); }

inline void emit(Interpreter* engine, int op, int operand) {
  engine->opcodes.append(op);
  engine->opcodes.append(operand);
}

inline void emit(Interpreter* engine, int op, int operand, int second) {
  emit(engine, op, operand);
  engine->opcodes.append(second);
}

// Appends a jump whose target is not known yet: its operand points to the
// next instruction until patched. Returns the operand's word index.
inline int emit_jump(Interpreter* engine, int op) {
  int at = engine->opcodes.size() + 1;
  emit(engine, op, at + 1);
  return at;
}

inline void patch(Interpreter* engine, int at, int target) { engine->opcodes[at] = target; }

inline int here(Interpreter* engine) { return engine->opcodes.size(); }

inline bool is_blank(char c) { return c == ' ' || c == '\n'; }

inline bool is_name_start(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '$';
}

// True when the text holds nothing but blanks.
inline bool is_empty(const char* text) {
  while (is_blank(*text)) ++text;
  return *text == '\0';
}

}  // namespace compile
