// Variable: the one value type of the script language (void, int, 32-bit
// float, string, pointer with an optional native type identity). Constants,
// script variables, array elements, value-stack entries and every argument
// and result of a native call are Variables.
//
// Failures throw a constant text (const char*); nothing is formatted into it
// and nothing is logged here. The engine's entry points catch it.
#pragma once

#include <typeinfo>

#include "base/str.h"

class Variable {
public:
  enum { AVOID = 0, INT = 1, FLOAT = 2, STRING = 3, POINTER = 4 };
  // Type names, indexed by type code; also the language's type keywords.
  static const char* const names[5];
  // Longest text a concatenation may build: well inside String's int-sized
  // capacity arithmetic, so a script that doubles a text in a loop gets an
  // orderly error instead of an allocation failure.
  static constexpr long kMaxTextLength = 64L * 1024 * 1024;

  Variable();
  Variable(int value);
  Variable(unsigned long value);  // keeps the low 32 bits
  Variable(float value);
  Variable(double value);      // rounded to 32 bits
  Variable(const char* text);  // null gives a string that never held text
  Variable(const void* pointer);
  Variable(const Variable& other);
  virtual ~Variable();

  // Inline for ints: the byte-code machine assigns values on every push and
  // pop.
  Variable& operator=(const Variable& other);

  int getType() const { return type; }
  const char* getTypeName() const;
  void setType(int t);
  const std::type_info* getTypeInfo() const { return type_info; }
  void setTypeInfo(const std::type_info& info) { type_info = &info; }

  // What setType and a store of the value do; inline for the machine.
  void setInt(int value) {
    type = INT;
    type_info = nullptr;
    int_v = value;
  }
  void setFloat(float value) {
    type = FLOAT;
    type_info = nullptr;
    float_v = value;
  }
  void setString(const char* text);
  void setPointer(const void* pointer);
  // Raw field reads that ignore the type.
  int getInt() const { return int_v; }
  float getFloat() const { return float_v; }

  // Conversions for native arguments and conditions. Explicit, so that
  // mixed expressions with plain numbers never become ambiguous.
  explicit operator int() const;
  explicit operator float() const;
  explicit operator const float*() const;
  explicit operator const char*() const;
  explicit operator const void*() const;

  // Character access on a string value (native code only).
  Variable getElement(int i) const;
  void setElement(int i, const Variable& v);

  // Component access that the language does not offer.
  float getSwizzle(int component) const;
  void setSwizzle(int component, float value);

  // Writes the value to standard output, one line per value.
  void print() const;

  Variable operator+(const Variable& b) const;
  // *this = *this + b, with the same result and failures; a string on the
  // left grows in its own storage instead of being built anew and copied
  // (the machine's `+` on its stack slot).
  void plusAssign(const Variable& b);
  Variable operator-(const Variable& b) const;
  Variable operator*(const Variable& b) const;
  Variable operator/(const Variable& b) const;
  Variable operator%(const Variable& b) const;
  // Comparisons give 0 or 1.
  int operator==(const Variable& b) const;
  int operator!=(const Variable& b) const;
  int operator<=(const Variable& b) const;
  int operator>=(const Variable& b) const;
  int operator<(const Variable& b) const;
  int operator>(const Variable& b) const;
  Variable operator&&(const Variable& b) const;
  Variable operator||(const Variable& b) const;
  Variable operator&(const Variable& b) const;
  Variable operator|(const Variable& b) const;

  // Only the field that belongs to `type` carries the value. Fields are
  // public because the engine's machine and the binding layer read them on
  // their fast paths; `type_info` changes only through setTypeInfo, setType
  // and copying.
  int type;
  const std::type_info* type_info;
  int int_v;
  float float_v;
  String string_v;
  const void* pointer_v;

private:
  // The assignment of every type.
  Variable& assign(const Variable& other);
};

// Ints, the values scripts move most, are copied inline; the other types
// through the switch of assign.
inline Variable& Variable::operator=(const Variable& other) {
  if (other.type != INT) return assign(other);
  int_v = other.int_v;
  type = INT;
  type_info = other.type_info;
  return *this;
}

// Numeric built-ins offered to scripts. One-operand functions take an int
// (converted to float) or a float; other types throw "<name>(): unknown
// type of operand\n".
Variable sin(const Variable& x);
Variable asin(const Variable& x);
Variable cos(const Variable& x);
Variable acos(const Variable& x);
Variable tan(const Variable& x);
Variable atan(const Variable& x);
Variable log(const Variable& x);
Variable exp(const Variable& x);
Variable sqrt(const Variable& x);
Variable rsq(const Variable& x);
Variable rcp(const Variable& x);
Variable fabs(const Variable& x);
Variable floor(const Variable& x);
Variable saturate(const Variable& x);
Variable rand(const Variable& n);
Variable length(const Variable& x);
Variable normalize(const Variable& x);
Variable dot(const Variable& a, const Variable& b);
Variable cross(const Variable& a, const Variable& b);
Variable pow(const Variable& x, float y);

// Truncates toward zero; NaN and values outside the int range throw `error`
// (a float-to-int conversion must never be undefined behaviour).
int truncate_to_int(float value, const char* error);
