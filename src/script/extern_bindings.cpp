// The parts of the binding interfaces that are not pure.
#include <cstring>

#include "script/interpreter.h"

ExternVariableBase::~ExternVariableBase() {}

// Copies the default arguments, cut to one less than the field's size so that the terminator
// always fits; a null text is stored as an empty string.
ExternFunctionBase::ExternFunctionBase(int num_args, const char* default_args) : num_args(num_args) {
  // strnlen reads at most that limit, so a longer or unterminated text is never read past it.
  size_t n = default_args ? strnlen(default_args, sizeof this->default_args - 1) : 0;
  if (n) std::memcpy(this->default_args, default_args, n);
  this->default_args[n] = '\0';
}

ExternFunctionBase::~ExternFunctionBase() {}

int ExternFunctionBase::get_num_args() { return num_args; }

const char* ExternFunctionBase::get_default_args() { return default_args; }

ExternClassBase::ExternClassBase() {}

ExternClassBase::~ExternClassBase() {}
