#include "interpreter.h"

#include <cstdarg>
#include <cstdio>

Interpreter::Interpreter() : stack(kStackSize) {}

Interpreter::~Interpreter() {}

void Interpreter::fail(const char* format, ...) {
  char detail[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(detail, sizeof detail, format, args);
  va_end(args);
  m_log.LogFormat("%s", detail);
  throw " ";
}
