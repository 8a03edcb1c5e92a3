// Numeric built-in functions of the script language.
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "script/variable.h"

namespace {

// The operand of a one-operand function as a float; `error` for other types.
float operand(const Variable& x, const char* error) {
  if (x.type == Variable::INT) return static_cast<float>(x.int_v);
  if (x.type == Variable::FLOAT) return x.float_v;
  throw error;
}

Variable apply(const Variable& x, float (*fn)(float), const char* error) { return Variable(fn(operand(x, error))); }

float reciprocal_sqrt(float x) { return 1.0f / std::sqrt(x); }
float reciprocal(float x) { return 1.0f / x; }

}  // namespace

Variable sin(const Variable& x) { return apply(x, ::sinf, "sin(): unknown type of operand\n"); }
Variable asin(const Variable& x) { return apply(x, ::asinf, "asin(): unknown type of operand\n"); }
Variable cos(const Variable& x) { return apply(x, ::cosf, "cos(): unknown type of operand\n"); }
Variable acos(const Variable& x) { return apply(x, ::acosf, "acos(): unknown type of operand\n"); }
Variable tan(const Variable& x) { return apply(x, ::tanf, "tan(): unknown type of operand\n"); }
Variable atan(const Variable& x) { return apply(x, ::atanf, "atan(): unknown type of operand\n"); }
Variable log(const Variable& x) { return apply(x, ::logf, "log(): unknown type of operand\n"); }
Variable exp(const Variable& x) { return apply(x, ::expf, "exp(): unknown type of operand\n"); }
Variable sqrt(const Variable& x) { return apply(x, ::sqrtf, "sqrt(): unknown type of operand\n"); }
Variable rsq(const Variable& x) { return apply(x, reciprocal_sqrt, "rsq(): unknown type of operand\n"); }
Variable rcp(const Variable& x) { return apply(x, reciprocal, "rcp(): unknown type of operand\n"); }
Variable fabs(const Variable& x) { return apply(x, ::fabsf, "fabs(): unknown type of operand\n"); }
Variable floor(const Variable& x) { return apply(x, ::floorf, "floor(): unknown type of operand\n"); }

Variable pow(const Variable& x, float y) { return Variable(::powf(operand(x, "pow(): unknown type of operand\n"), y)); }

// Clamps to 0..1 keeping the operand's type.
Variable saturate(const Variable& x) {
  if (x.type == Variable::INT) return Variable(x.int_v < 0 ? 0 : (x.int_v > 1 ? 1 : x.int_v));
  float f = operand(x, "saturate(): unknown type of operand\n");
  return Variable(f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f));
}

// Reseeds the process-wide generator from the clock on every call, so calls
// within one second give the same number. A zero range is an error rather
// than a division trap.
Variable rand(const Variable& n) {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  static const char* const zero = "rand(): division by zero\n";
  if (n.type == Variable::INT) {
    if (n.int_v == 0) throw zero;
    int r = std::rand() % n.int_v;
    return Variable(static_cast<int>(static_cast<unsigned>(r) + 1u));
  }
  if (n.type == Variable::FLOAT) {
    int m = truncate_to_int(n.float_v, "rand(): operand out of range\n");
    if (m == 0) throw zero;
    return Variable(static_cast<float>(std::rand() % m) + 1.0f);
  }
  throw "rand(): unknown type of operand\n";
}

// Vector helpers of the value library that no value type supports.
Variable length(const Variable&) { throw "length(): unknown type of operand\n"; }
Variable normalize(const Variable&) { throw "normalize(): unknown type of operand\n"; }
Variable dot(const Variable&, const Variable&) { throw "dot(): unknown type of operand\n"; }
Variable cross(const Variable&, const Variable&) { throw "cross(): unknown type of operand\n"; }
