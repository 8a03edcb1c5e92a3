// The byte-code machine: Interpreter::run(int), one activation per call.
//
// Values are worked on in place in the stack's slots: a popped slot stays
// valid until the next push, so a binary operation pops b and overwrites a
// (the new top) with the result. Int and float operands take a fast path
// that touches no String; every other case goes through the Variable
// operators, which give the language's results and failure texts.
#include <atomic>
#include <climits>

#include "script/interpreter.h"
#include "script/namespace.h"
#include "script/opcodes.h"

namespace {

const char* const kBadProgram = "VX_Scripting::run(): bad program";
const char* const kStopped = "VX_Scripting::run(): stopped by request";

const Variable kOne(1);
const Variable kMinusOne(-1);

int wrap_add(int a, int b) { return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b)); }
int wrap_sub(int a, int b) { return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b)); }
int wrap_mul(int a, int b) { return static_cast<int>(static_cast<unsigned>(a) * static_cast<unsigned>(b)); }

bool both_int(const Variable& a, const Variable& b) { return a.type == Variable::INT && b.type == Variable::INT; }

bool both_numbers(const Variable& a, const Variable& b) {
  return (a.type == Variable::INT || a.type == Variable::FLOAT) && (b.type == Variable::INT || b.type == Variable::FLOAT);
}

float as_float(const Variable& v) { return v.type == Variable::INT ? static_cast<float>(v.int_v) : v.float_v; }

// The operators that the machine computes itself for numbers, with the
// rules of the Variable operators: ints wrap, and a float operand makes the
// result a 32-bit float. Every other pair goes to the Variable operator,
// which joins texts and throws the failure texts.
struct Add {
  static int ints(int x, int y) { return wrap_add(x, y); }
  static float floats(float x, float y) { return x + y; }
  static void other(Variable& x, const Variable& y) { x.plusAssign(y); }
};
struct Subtract {
  static int ints(int x, int y) { return wrap_sub(x, y); }
  static float floats(float x, float y) { return x - y; }
  static void other(Variable& x, const Variable& y) { x = x - y; }
};
struct Multiply {
  static int ints(int x, int y) { return wrap_mul(x, y); }
  static float floats(float x, float y) { return x * y; }
  static void other(Variable& x, const Variable& y) { x = x * y; }
};

// a = a op b, in a's slot; the int case inline, as it is the common one.
template <class Op>
void arithmetic_other(Variable& a, const Variable& b) {
  if (both_numbers(a, b))
    a.setFloat(Op::floats(as_float(a), as_float(b)));
  else
    Op::other(a, b);
}

template <class Op>
inline void arithmetic(Variable& a, const Variable& b) {
  if (both_int(a, b))
    a.setInt(Op::ints(a.int_v, b.int_v));
  else
    arithmetic_other<Op>(a, b);
}

// The logical and bitwise operators take two ints only: the machine computes
// that case, and every other pair goes to the operator, which throws.
struct And {
  static int ints(int x, int y) { return x != 0 && y != 0; }
  static void other(Variable& x, const Variable& y) { x = x && y; }
};
struct Or {
  static int ints(int x, int y) { return x != 0 || y != 0; }
  static void other(Variable& x, const Variable& y) { x = x || y; }
};
struct BitAnd {
  static int ints(int x, int y) { return x & y; }
  static void other(Variable& x, const Variable& y) { x = x & y; }
};
struct BitOr {
  static int ints(int x, int y) { return x | y; }
  static void other(Variable& x, const Variable& y) { x = x | y; }
};

template <class Op>
inline void ints_only(Variable& a, const Variable& b) {
  if (both_int(a, b))
    a.setInt(Op::ints(a.int_v, b.int_v));
  else
    Op::other(a, b);
}

// Always a float division, ints included.
void divide(Variable& a, const Variable& b) {
  if (both_numbers(a, b))
    a.setFloat(as_float(a) / as_float(b));
  else
    a = a / b;
}

// Ints that cannot fail are computed here; a zero divisor, the one
// overflowing pair and float operands go to the operator.
void remainder(Variable& a, const Variable& b) {
  if (both_int(a, b) && b.int_v != 0 && !(a.int_v == INT_MIN && b.int_v == -1))
    a.setInt(a.int_v % b.int_v);
  else
    a = a % b;
}

// The comparing opcodes and the comparing jumps list the six relations in
// one order: eq, ne, le, ge, lt, gt.
static_assert(vx_gt - vx_eq == 5 && vx_jgt - vx_jeq == 5 && vx_ne - vx_eq == vx_jne - vx_jeq &&
              vx_le - vx_eq == vx_vjle - vx_jeq && vx_ge - vx_eq == vx_jge - vx_jeq &&
              vx_lt - vx_eq == vx_jlt - vx_jeq);

template <class T>
int holds(int relation, const T& x, const T& y) {
  switch (relation) {
    case 0: return x == y;
    case 1: return x != y;
    case 2: return x <= y;
    case 3: return x >= y;
    case 4: return x < y;
    default: return x > y;
  }
}

int compare_values(int relation, const Variable& a, const Variable& b) { return holds(relation, a, b); }

// `relation` is the opcode's place in its group of six. Small enough to be
// inlined with the int case; the others go through the Variable operators.
inline int compare(int relation, const Variable& a, const Variable& b) {
  return both_int(a, b) ? holds(relation, a.int_v, b.int_v) : compare_values(relation, a, b);
}

int as_int(const Variable& v) { return v.type == Variable::INT ? v.int_v : static_cast<int>(v); }

[[noreturn]] void unknown_code(Interpreter* engine, int op) {
  engine->fail("VX_Scripting::run(): unknown code 0x%02x", op);
}

// The tests that only an instruction at the end of the program needs: a
// known opcode, then operand words inside the program.
void check_last_instruction(Interpreter* engine, const int* code, int pc, int size) {
  const int op = code[pc];
  if (!is_executable_opcode(op)) unknown_code(engine, op);
  if (pc + kOpcodes[op].operands >= size) throw kBadProgram;
}

// A stop request from another thread ends the script at the next jump or
// call, so that no loop runs on after it.
void check_stop(const Interpreter* engine) {
  if (engine->stop_requested.load(std::memory_order_relaxed)) throw kStopped;
}

// Counts one activation while it runs, also when a failure unwinds it.
class Activation {
 public:
  explicit Activation(Interpreter* engine) : engine(engine) {
    check_stop(engine);
    if (engine->activations >= Interpreter::kMaxActivations) throw "VX_Scripting::run(): too many nested calls";
    ++engine->activations;
  }
  ~Activation() { --engine->activations; }
  Activation(const Activation&) = delete;
  Activation& operator=(const Activation&) = delete;

 private:
  Interpreter* engine;
};

ExternClassBase* adaptor_of(Interpreter* engine, const NameSpace::NSExternClass& record) {
  if (record.type < 0 || record.type >= engine->extern_classes.size())
    throw "VX_Scripting::run(): bad native class number";
  return engine->extern_classes[record.type].extern_class;
}

ExternFunctionBase* native_function(Interpreter* engine, int index) {
  if (index < 0 || index >= engine->extern_functions.size()) throw "VX_Scripting::run(): bad native function number";
  return engine->extern_functions[index].extern_function;
}

ExternVariableBase* native_variable(Interpreter* engine, int index) {
  if (index < 0 || index >= engine->extern_variables.size()) throw "VX_Scripting::run(): bad native variable number";
  return engine->extern_variables[index].extern_variable;
}

const Variable kZero(0);

// A direct self-call: the caller's variables are saved on the value stack
// around the nested activation and restored after it. The depth right after
// the save is remembered, so that an activation that ends early (the stop
// flag) or leaves more than its result still restores the right values.
// The result is not copied out: its slot, at or above that depth, stays as
// it is while the stack is only popped, and the final push copies it down.
void call_self(Interpreter* engine, NameSpace::NSFunction& f) {
  Stack<Variable>& stack = engine->stack;
  const int count = f.arguments.size();
  for (int i = 0; i < count; ++i) f.arguments[i].variable = stack.pop();
  if (f.ns) f.ns->push(engine);
  const int mark = stack.size();
  for (int i = count - 1; i >= 0; --i) stack.push(f.arguments[i].variable);
  engine->run(f.begin);
  const Variable* result = stack.size() > mark ? &stack.top() : &kZero;
  while (stack.size() > mark) stack.pop();
  if (f.ns) f.ns->pop(engine);
  stack.push(*result);
}

}  // namespace

void Interpreter::run(int start) {
  const int size = opcodes.size();
  if (size == 0) throw "VX_Scripting::run(): empty program";
  if (static_cast<unsigned>(start) >= static_cast<unsigned>(size)) fail("VX_Scripting::run(): bad address 0x%08x", start);
  Activation activation(this);
  const int* code = &opcodes[0];
  // `pc` moves past the opcode word and then past each operand word as it is
  // read, so after an instruction it is the index of the next one.
  int pc = start;
  while (!done) {
    // Instructions have at most two operand words: only one that starts in
    // the last two words can be cut off by the end of the program.
    if (pc >= size - 2) check_last_instruction(this, code, pc, size);
    const int op = code[pc++];
    switch (op) {
      case vx_pushc: stack.push(NameSpace::constant_at(this, code[pc++])); break;
      case vx_pushv: stack.push(NameSpace::variable_at(this, code[pc++]).variable); break;
      case vx_pushev: stack.push(native_variable(this, code[pc++])->get_variable()); break;
      case vx_pusha: stack.push(Variable(NameSpace::array_at(this, code[pc++]).redirect)); break;
      case vx_pushav: NameSpace::redirected_array(this, code[pc++]).push(this); break;
      case vx_pushec: {
        const NameSpace::NSExternClass& record = NameSpace::extern_class_at(this, code[pc++]);
        stack.push(adaptor_of(this, record)->get_variable(record.number));
        break;
      }
      case vx_pop: stack.pop(); break;
      case vx_popv: NameSpace::variable_at(this, code[pc++]).variable = stack.pop(); break;
      case vx_popa: {
        NameSpace::NSArray& record = NameSpace::array_at(this, code[pc++]);
        const int target = as_int(stack.pop());
        NameSpace::array_at(this, target);  // must name an existing array of a live scope
        record.redirect = target;
        break;
      }
      case vx_popav: NameSpace::redirected_array(this, code[pc++]).pop(this); break;
      case vx_popec: {
        const NameSpace::NSExternClass& record = NameSpace::extern_class_at(this, code[pc++]);
        adaptor_of(this, record)->assignment(record.number, this);
        break;
      }
      case vx_copy: stack.push(stack.top()); break;
      case vx_swap: {
        Variable& b = stack.pop();
        Variable& a = stack.pop();
        Variable kept(a);
        stack.push(b);
        stack.push(kept);
        break;
      }
      case vx_callac: {
        NameSpace::NSArray& record = NameSpace::array_at(this, code[pc++]);
        record.array.constructor(record.type, this);
        break;
      }
      case vx_callf: {
        check_stop(this);
        NameSpace::NSFunction& f = NameSpace::function_at(this, code[pc++]);
        if (f.begin == start)
          call_self(this, f);
        else
          run(f.begin);
        break;
      }
      case vx_callef: native_function(this, code[pc++])->run(this); break;
      case vx_callecc:
      case vx_callecd:
      case vx_callecf: {
        const NameSpace::NSExternClass& record = NameSpace::extern_class_at(this, code[pc++]);
        ExternClassBase* adaptor = adaptor_of(this, record);
        if (op == vx_callecc) {
          adaptor->constructor(record.number, this);
        } else if (op == vx_callecd) {
          adaptor->destructor(record.number, this);
        } else {
          const int method = code[pc++];
          adaptor->run(record.number, method, this);
        }
        break;
      }
      case vx_nop: break;
      case vx_not: {
        Variable& a = stack.top();
        a.setInt(as_int(a) == 0);
        break;
      }
      case vx_neg: arithmetic<Multiply>(stack.top(), kMinusOne); break;
      case vx_inc: arithmetic<Add>(stack.top(), kOne); break;
      case vx_dec: arithmetic<Subtract>(stack.top(), kOne); break;
      case vx_incv: arithmetic<Add>(NameSpace::variable_at(this, code[pc++]).variable, kOne); break;
      case vx_decv: arithmetic<Subtract>(NameSpace::variable_at(this, code[pc++]).variable, kOne); break;
      case vx_mul: {
        Variable& b = stack.pop();
        arithmetic<Multiply>(stack.top(), b);
        break;
      }
      case vx_div: {
        Variable& b = stack.pop();
        divide(stack.top(), b);
        break;
      }
      case vx_mod: {
        Variable& b = stack.pop();
        remainder(stack.top(), b);
        break;
      }
      case vx_add: {
        Variable& b = stack.pop();
        arithmetic<Add>(stack.top(), b);
        break;
      }
      case vx_sub: {
        Variable& b = stack.pop();
        arithmetic<Subtract>(stack.top(), b);
        break;
      }
      case vx_eq:
      case vx_ne:
      case vx_le:
      case vx_ge:
      case vx_lt:
      case vx_gt: {
        Variable& b = stack.pop();
        Variable& a = stack.top();
        a.setInt(compare(op - vx_eq, a, b));
        break;
      }
      case vx_and: {
        Variable& b = stack.pop();
        ints_only<And>(stack.top(), b);
        break;
      }
      case vx_or: {
        Variable& b = stack.pop();
        ints_only<Or>(stack.top(), b);
        break;
      }
      case vx_bit_and: {
        Variable& b = stack.pop();
        ints_only<BitAnd>(stack.top(), b);
        break;
      }
      case vx_bit_or: {
        Variable& b = stack.pop();
        ints_only<BitOr>(stack.top(), b);
        break;
      }
      case vx_bit_xor: {
        Variable& b = stack.pop();
        Variable& a = stack.top();
        const int y = as_int(b);
        a.setInt(as_int(a) ^ y);
        break;
      }
      case vx_jmp:
        check_stop(this);
        pc = code[pc];
        break;
      case vx_jz:
      case vx_jnz: {
        check_stop(this);
        const bool zero = as_int(stack.pop()) == 0;
        pc = zero == (op == vx_jz) ? code[pc] : pc + 1;
        break;
      }
      case vx_jeq:
      case vx_jne:
      case vx_vjle:
      case vx_jge:
      case vx_jlt:
      case vx_jgt: {
        check_stop(this);
        Variable& b = stack.pop();
        Variable& a = stack.pop();
        pc = compare(op - vx_jeq, a, b) ? code[pc] : pc + 1;
        break;
      }
      case vx_ret: return;
      default: unknown_code(this, op);  // the reserved component opcodes too
    }
    if (static_cast<unsigned>(pc) >= static_cast<unsigned>(size)) throw kBadProgram;
    if (thread_function && (pc & 8) == 0) thread_function(m_pparam);
  }
}
