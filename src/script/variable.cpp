/*
 * Implements the script's value: a type tag for void, int, float, string or pointer, with a
 * type_info that print shows for pointers. Two ints add, subtract and multiply with wraparound,
 * mixed numbers work as floats, division always gives a float, and + joins a string with a string
 * or with a number's text. Float equality uses an absolute tolerance, ints and pointers are equal
 * as addresses, and misuse throws a C string naming the operator.
 */
#include "script/variable.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

// Indexed by the type code in getTypeName, which first checks it lies within AVOID to POINTER.
const char* const Variable::names[5] = {"void", "int", "float", "string", "pointer"};

namespace {

bool is_number(const Variable& v) { return v.type == Variable::INT || v.type == Variable::FLOAT; }

// For INT or FLOAT only; an int above 2^24 may round, e.g. 16777217 becomes 16777216.0f.
float as_float(const Variable& v) { return v.type == Variable::INT ? static_cast<float>(v.int_v) : v.float_v; }

// The text of a string value; a string that never held text reads as "".
const char* text_of(const Variable& v) {
  const char* text = v.string_v.GetData();
  return text ? text : "";
}

Variable make_int(int value) { return Variable(value); }

Variable make_float(float value) { return Variable(value); }

// Done in unsigned arithmetic so overflow wraps instead of being undefined, e.g. 2147483647 + 1
// gives -2147483648.
int wrap_add(int a, int b) { return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b)); }
int wrap_sub(int a, int b) { return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b)); }
int wrap_mul(int a, int b) { return static_cast<int>(static_cast<unsigned>(a) * static_cast<unsigned>(b)); }

// Stored bytes of a string value; 0 for one that never held text.
long stored_length(const Variable& v) { return v.string_v.GetData() ? v.string_v.size() : 0; }

// Writes `value` as "%d" would, without the cost of the printf machinery
// (concatenations with ints build keys and lines in scripts' loops).
int write_int(char (&out)[64], int value) {
  char reversed[16];
  int n = 0;
  // Negating in unsigned keeps the most negative int: for -2147483648 the magnitude is 2147483648,
  // which a signed negation could not hold.
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  // A do-while, so zero still writes one digit, "0".
  do {
    reversed[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  int length = 0;
  if (value < 0) out[length++] = '-';
  while (n) out[length++] = reversed[--n];
  out[length] = '\0';
  return length;
}

// One side of a concatenation: a string's stored bytes (embedded NULs
// included, as String's own concatenation copies them), or an int written
// with "%d" or a float with "%g".
class TextPiece {
public:
  // text_ may point into this object's own number_, so a piece's text lives only as long as the
  // piece.
  explicit TextPiece(const Variable& v) {
    if (v.type == Variable::STRING) {
      text_ = text_of(v);
      length_ = stored_length(v);
    } else {
      length_ = v.type == Variable::INT ? write_int(number_, v.int_v)
                                        : std::snprintf(number_, sizeof number_, "%g", static_cast<double>(v.float_v));
      text_ = number_;
    }
  }
  const char* text() const { return text_; }
  long length() const { return length_; }

private:
  char number_[64];
  const char* text_;
  long length_;
};

// True for a string with a string, int or float, in either order; operator+ asks only after its
// two-number cases.
bool joins_as_text(const Variable& a, const Variable& b) {
  return (a.type == Variable::STRING && (b.type == Variable::STRING || is_number(b))) ||
         (is_number(a) && b.type == Variable::STRING);
}

Variable concatenate(const Variable& a, const Variable& b) {
  TextPiece left(a), right(b);
  // Checked as a long before either append, so an oversize result throws before any memory is
  // taken.
  if (left.length() + right.length() > Variable::kMaxTextLength) throw "VX_Variable::operator+(): string too long";
  Variable result;
  result.setType(Variable::STRING);
  try {
    result.string_v.append(left.text(), static_cast<int>(left.length()));
    result.string_v.append(right.text(), static_cast<int>(right.length()));
  } catch (const std::bad_alloc&) {
    throw "VX_Variable::operator+(): string too long";
  }
  return result;
}

// Strict bound shared by == and !=: a pair exactly 1e-6 apart is neither.
constexpr float kEpsilon = 1e-6f;

// At least one pointer and the other a pointer or int, so a pointer can be compared with 0 to test
// for null.
bool pointer_pair(const Variable& a, const Variable& b) {
  return (a.type == Variable::POINTER || b.type == Variable::POINTER) &&
         (a.type == Variable::POINTER || a.type == Variable::INT) &&
         (b.type == Variable::POINTER || b.type == Variable::INT);
}

// Address view of an int or pointer operand: the int widened with its sign.
intptr_t address_of(const Variable& v) {
  return v.type == Variable::INT ? static_cast<intptr_t>(v.int_v) : reinterpret_cast<intptr_t>(v.pointer_v);
}

// Ordering shared by < > <= >=: -1, 0 or 1, or throws `error`.
int order(const Variable& a, const Variable& b, const char* error) {
  // A sign without subtraction, so INT_MIN against 1 still yields -1 rather than overflowing.
  if (a.type == Variable::INT && b.type == Variable::INT) return (a.int_v > b.int_v) - (a.int_v < b.int_v);
  if (is_number(a) && is_number(b)) {
    // Mixed int and float compare as floats, so 16777217 and 16777216.0f order as equal.
    float x = as_float(a), y = as_float(b);
    if (x < y) return -1;
    if (x > y) return 1;
    return (x == y) ? 0 : 2;  // NaN: no order holds, 2 fails every test
  }
  if (a.type == Variable::STRING && b.type == Variable::STRING) {
    // A string that never held text orders as the empty text.
    int c = std::strcmp(text_of(a), text_of(b));
    return (c > 0) - (c < 0);
  }
  throw error;
}

void require_ints(const Variable& a, const Variable& b, const char* error) {
  if (a.type != Variable::INT || b.type != Variable::INT) throw error;
}

}  // namespace

// The negated range test also rejects NaN, for which every comparison is false; in range the cast
// truncates toward zero, e.g. -3.9 becomes -3.
int truncate_to_int(float value, const char* error) {
  // Every float in [-2^31, 2^31) truncates to a representable int.
  if (!(value >= -2147483648.0f && value < 2147483648.0f)) throw error;
  return static_cast<int>(value);
}

Variable::Variable() : type(AVOID), type_info(nullptr), int_v(0), float_v(0.0f), pointer_v(nullptr) {}

Variable::Variable(int value) : Variable() {
  type = INT;
  int_v = value;
}

// Keeps the low 32 bits as a signed int, e.g. 4294967295 becomes -1.
Variable::Variable(unsigned long value) : Variable(static_cast<int>(static_cast<uint32_t>(value))) {}

Variable::Variable(float value) : Variable() {
  type = FLOAT;
  float_v = value;
}

Variable::Variable(double value) : Variable(static_cast<float>(value)) {}

Variable::Variable(const char* text) : Variable() {
  type = STRING;
  // A null text leaves the string never having held text, which text_of reads as "" but operator
  // const char* returns as null.
  if (text) string_v.append(text);
}

Variable::Variable(const void* pointer) : Variable() {
  type = POINTER;
  pointer_v = pointer;
}

// The text is copied only for a string value: for the other types it carries
// no value, and copying it would cost an allocation per stack push.
Variable::Variable(const Variable& other)
    : type(other.type),
      type_info(other.type_info),
      int_v(other.int_v),
      float_v(other.float_v),
      pointer_v(other.pointer_v) {
  if (type == STRING && other.string_v.GetData()) string_v = other.string_v;
}

Variable::~Variable() {}

Variable& Variable::assign(const Variable& other) {
  if (&other == this) return *this;
  // Only the field of the source's type is copied; the others keep whatever they held.
  switch (other.type) {
    case AVOID: break;
    case INT: int_v = other.int_v; break;
    case FLOAT: float_v = other.float_v; break;
    case STRING:
      // A plain String copy would turn "never held text" into the empty text.
      if (other.string_v.GetData() == nullptr)
        string_v.FreeExtra();
      else
        string_v = other.string_v;
      break;
    case POINTER: pointer_v = other.pointer_v; break;
    default: throw "VX_Variable::operator=(): unknown type of VX_Variable";
  }
  // The tag and type_info change only after the value is copied, so a throw from the switch leaves
  // the old type in place.
  type = other.type;
  type_info = other.type_info;
  return *this;
}

const char* Variable::getTypeName() const {
  if (type < AVOID || type > POINTER) throw "VX_Variable::getTypeName(): unknown type of VX_Variable";
  return names[type];
}

// The new type's field is reset to zero or empty and type_info dropped, so setPointer and
// concatenate start from a blank value.
void Variable::setType(int t) {
  switch (t) {
    case AVOID: break;
    case INT: int_v = 0; break;
    case FLOAT: float_v = 0.0f; break;
    case STRING: string_v.clear(); break;
    case POINTER: pointer_v = nullptr; break;
    default: throw "VX_Variable::setType() unknown type of VX_Variable";
  }
  type = t;
  type_info = nullptr;
}

void Variable::setString(const char* text) {
  const char* storage = string_v.GetData();
  // Inclusive upper bound; e.g. a pointer two bytes into this value's own "hello" is copied as
  // "llo" before the clear.
  if (text && storage && text >= storage && text <= storage + string_v.GetCapacity()) {
    // The text lives in this string's own storage, which setType clears.
    String copy(text);
    setType(STRING);
    string_v = copy;
    return;
  }
  setType(STRING);
  if (text)
    string_v = text;
  else
    string_v.FreeExtra();
}

void Variable::setPointer(const void* pointer) {
  setType(POINTER);
  pointer_v = pointer;
}

Variable::operator int() const {
  static const char* const error = "VX_Variable::operator int(): can't convert to int";
  switch (type) {
    case INT: return int_v;
    // Truncated toward zero, so 3.9 gives 3; out-of-range floats such as 3e9, and NaN, throw.
    case FLOAT: return truncate_to_int(float_v, error);
    // A string converts as a truth value: 1 when its first byte is not NUL, 0 when empty or never
    // set.
    case STRING: return text_of(*this)[0] != '\0' ? 1 : 0;
    default: throw error;
  }
}

Variable::operator float() const {
  if (type == INT) return static_cast<float>(int_v);
  if (type == FLOAT) return float_v;
  throw "VX_Variable::operator float(): can't convert  to float";
}

Variable::operator const float*() const {
  if (type == FLOAT) return &float_v;
  // An int 0 stands for a null pointer; any other int, or another type, throws. The two
  // conversions below keep the same rule.
  if (type == INT && int_v == 0) return nullptr;
  throw "VX_Variable::operator const float*(): can't convert to const float*";
}

Variable::operator const char*() const {
  // A string that never held text returns null here, unlike text_of's empty text.
  if (type == STRING) return string_v.GetData();
  if (type == INT && int_v == 0) return nullptr;
  throw "VX_Variable::operator const char*(): can't convert to const char*";
}

Variable::operator const void*() const {
  if (type == POINTER) return pointer_v;
  if (type == INT && int_v == 0) return nullptr;
  throw "VX_Variable::operator const void*(): can't convert to const void*";
}

Variable Variable::getElement(int i) const {
  if (type != STRING) throw "VX_Variable::GETElement(): can't convert VX_variable to array";
  // Bounded by the stored bytes, so bytes after an embedded NUL can be indexed.
  if (i < 0 || i >= stored_length(*this)) throw "VX_Variable::GETElement(): bad index for string VX_variable";
  // Read through signed char, so a byte 0xE9 yields -23 whatever the signedness of plain char.
  return Variable(static_cast<int>(static_cast<signed char>(string_v.GetData()[i])));
}

void Variable::setElement(int i, const Variable& v) {
  if (type != STRING) throw "VX_Variable::SETElement(): can't convert VX_variable to array";
  if (i < 0 || i >= stored_length(*this)) throw "VX_Variable::SETElement(): bad index  for string VX_variable";
  // The value goes through operator int, so a float 65.7 stores 65, 'A', and a string stores 1 or
  // 0.
  string_v[i] = static_cast<char>(static_cast<int>(v));
}

float Variable::getSwizzle(int) const { throw "VX_Variable::getSwizzle(): can't access component"; }

void Variable::setSwizzle(int, float) {}

void Variable::print() const {
  switch (type) {
    case AVOID: std::fputs("void\n", stdout); return;
    case INT: std::printf("int: %d\n", int_v); return;
    case FLOAT: std::printf("float: %g\n", static_cast<double>(float_v)); return;
    case POINTER:
      if (type_info)
        std::printf("pointer: %p %s\n", pointer_v, type_info->name());
      else
        std::printf("pointer: %p\n", pointer_v);
      return;
    case STRING: break;
    default: throw "VX_Variable::print(): unknown type of VX_Variable";
  }
  std::fputs("string: \"", stdout);
  // Stops at the first NUL, so bytes after an embedded NUL are not shown.
  for (const char* p = text_of(*this); *p; ++p) {
    const char* escaped = std::strchr("\b\f\n\r\t\"\v\a\\", *p);
    if (escaped) {
      std::fputc('\\', stdout);
      // The offset into the control set picks the same offset in the letter set, e.g. a tab at
      // offset 4 prints \t.
      std::fputc("bfnrt\"va\\"[escaped - "\b\f\n\r\t\"\v\a\\"], stdout);
    } else {
      std::fputc(*p, stdout);
    }
  }
  std::fputs("\"\n", stdout);
}

Variable Variable::operator+(const Variable& b) const {
  // Two ints stay ints and wrap; a float on either side lifts both, e.g. 1 + 2.5 is 3.5; a string
  // with a number appends the number's text, e.g. "n" + 3 is "n3".
  if (type == INT && b.type == INT) return make_int(wrap_add(int_v, b.int_v));
  if (is_number(*this) && is_number(b)) return make_float(as_float(*this) + as_float(b));
  if (joins_as_text(*this, b)) return concatenate(*this, b);
  throw "VX_Variable::operator+(): bad operands";
}

void Variable::plusAssign(const Variable& b) {
  // Any receiver that is not a string, or an operand that cannot join it, goes through operator+,
  // which also throws for bad operands.
  if (type != STRING || !joins_as_text(*this, b)) {
    *this = *this + b;
    return;
  }
  TextPiece right(b);
  if (stored_length(*this) + right.length() > kMaxTextLength) throw "VX_Variable::operator+(): string too long";
  try {
    string_v.append(right.text(), static_cast<int>(right.length()));
  } catch (const std::bad_alloc&) {
    throw "VX_Variable::operator+(): string too long";
  }
  // As a new concatenation: plain text without raw bytes, no identity.
  string_v.SetLenAftherSetBuffer(0);
  type_info = nullptr;
}

Variable Variable::operator-(const Variable& b) const {
  if (type == INT && b.type == INT) return make_int(wrap_sub(int_v, b.int_v));
  if (is_number(*this) && is_number(b)) return make_float(as_float(*this) - as_float(b));
  throw "VX_Variable::operator-(): bad operands";
}

Variable Variable::operator*(const Variable& b) const {
  if (type == INT && b.type == INT) return make_int(wrap_mul(int_v, b.int_v));
  if (is_number(*this) && is_number(b)) return make_float(as_float(*this) * as_float(b));
  throw "VX_Variable::operator*(): bad operands";
}

// Always a float division, so an int division by zero gives an infinity or
// NaN and never traps.
Variable Variable::operator/(const Variable& b) const {
  if (is_number(*this) && is_number(b)) return make_float(as_float(*this) / as_float(b));
  throw "VX_Variable::operator/(): bad operands";
}

Variable Variable::operator%(const Variable& b) const {
  static const char* const bad = "VX_Variable::operator%(): bad operands";
  if (!is_number(*this) || !is_number(b)) throw bad;
  // Floats truncate toward zero first, so 7.9 % 3 is 7 % 3 = 1; the result takes the dividend's
  // sign, so -7 % 3 is -1.
  int x = type == INT ? int_v : truncate_to_int(float_v, bad);
  int y = b.type == INT ? b.int_v : truncate_to_int(b.float_v, bad);
  if (y == 0) throw "VX_Variable::operator%(): division by zero";
  // INT32_MIN % -1 is undefined in C++ because the matching quotient does not fit an int.
  if (x == INT32_MIN && y == -1) throw "VX_Variable::operator%(): integer overflow";
  return make_int(x % y);
}

int Variable::operator==(const Variable& b) const {
  if (type == INT && b.type == INT) return int_v == b.int_v;
  // The tolerance is absolute: 1.0 and 1.0000005 count equal, while near 1e8, where adjacent
  // floats are 8 apart, only identical values do.
  if (is_number(*this) && is_number(b)) return std::fabs(as_float(*this) - as_float(b)) < kEpsilon;
  if (type == STRING && b.type == STRING) return string_v == b.string_v ? 1 : 0;
  // A pointer equals an int only as its address, so a null pointer equals 0.
  if (pointer_pair(*this, b)) return address_of(*this) == address_of(b);
  throw "VX_Variable::operator==(): bad operands";
}

int Variable::operator!=(const Variable& b) const {
  if (type == INT && b.type == INT) return int_v != b.int_v;
  if (is_number(*this) && is_number(b)) return std::fabs(as_float(*this) - as_float(b)) > kEpsilon;
  if (type == STRING && b.type == STRING) return string_v == b.string_v ? 0 : 1;
  if (pointer_pair(*this, b)) return address_of(*this) != address_of(b);
  throw "VX_Variable::operator!=(): bad operands";
}

int Variable::operator<(const Variable& b) const {
  return order(*this, b, "VX_Variable::operator<(): bad operands") == -1;
}

int Variable::operator>(const Variable& b) const {
  return order(*this, b, "VX_Variable::operator>(): bad operands") == 1;
}

int Variable::operator<=(const Variable& b) const {
  int c = order(*this, b, "VX_Variable::operator<=(): bad operands");
  return c == -1 || c == 0;
}

// Tests 1 or 0 rather than c >= 0, since order's NaN result 2 would pass that test.
int Variable::operator>=(const Variable& b) const {
  int c = order(*this, b, "VX_Variable::operator>=(): bad operands");
  return c == 1 || c == 0;
}

Variable Variable::operator&&(const Variable& b) const {
  // Both operands are already evaluated, so nothing short-circuits; the result is 0 or 1, and 1 &&
  // 2.0 throws.
  require_ints(*this, b, "VX_Variable::operator&&(): bad operands");
  return make_int(int_v != 0 && b.int_v != 0);
}

Variable Variable::operator||(const Variable& b) const {
  require_ints(*this, b, "VX_Variable::operator||(): bad operands");
  return make_int(int_v != 0 || b.int_v != 0);
}

Variable Variable::operator&(const Variable& b) const {
  require_ints(*this, b, "VX_Variable::operator&(): bad operands");
  return make_int(int_v & b.int_v);
}

Variable Variable::operator|(const Variable& b) const {
  require_ints(*this, b, "VX_Variable::operator|(): bad operands");
  return make_int(int_v | b.int_v);
}
