/*
 * Creates and tears down the engine and raises its failures: the destructor deletes every
 * registered binding before stop_engine, and fail logs its detail before throwing.
 */
#include "script/interpreter.h"

#include <cstdarg>
#include <cstdio>

Interpreter::Interpreter() : stack(kStackSize) { start_engine(); }

Interpreter::~Interpreter() {
  for (int i = 0; i < extern_variables.size(); ++i) delete extern_variables[i].extern_variable;
  for (int i = 0; i < extern_functions.size(); ++i) delete extern_functions[i].extern_function;
  for (int i = 0; i < extern_classes.size(); ++i) delete extern_classes[i].extern_class;
  stop_engine();
}

void Interpreter::fail(const char* format, ...) {
  char detail[4096];
  va_list args;
  va_start(args, format);
  // A longer detail is cut to 4095 characters.
  std::vsnprintf(detail, sizeof detail, format, args);
  va_end(args);
  // Passed through "%s" so that a "%" in the detail is not read again as a format.
  m_log.LogFormat("%s", detail);
  throw " ";
}
