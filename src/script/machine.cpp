// The byte-code machine: Interpreter::run(int), one activation per call.
//
// Values are worked on in place in the stack's slots: a popped slot stays
// valid until the next push, so a binary operation pops b and overwrites a
// (the new top) with the result. Int operands take a fast path that touches
// no String; every other case goes through the Variable operators, which
// give the language's results and failure texts.
#include <atomic>

#include "interpreter.h"
#include "namespace.h"
#include "opcodes.h"

namespace {

const char* const kBadProgram = "VX_Scripting::run(): bad program";
const char* const kStopped = "VX_Scripting::run(): stopped by request";

const Variable kOne(1);
const Variable kMinusOne(-1);

int wrap_add(int a, int b) { return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b)); }
int wrap_sub(int a, int b) { return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b)); }
int wrap_mul(int a, int b) { return static_cast<int>(static_cast<unsigned>(a) * static_cast<unsigned>(b)); }

bool both_int(const Variable& a, const Variable& b) { return a.type == Variable::INT && b.type == Variable::INT; }

// Overwrites an int slot with an int result (no identity, as an operator's
// result has none).
void store_int(Variable& slot, int value) {
  slot.int_v = value;
  slot.type_info = nullptr;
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

// `relation` is the opcode's place in its group of six.
int compare(int relation, const Variable& a, const Variable& b) {
  return both_int(a, b) ? holds(relation, a.int_v, b.int_v) : holds(relation, a, b);
}

int as_int(const Variable& v) { return v.type == Variable::INT ? v.int_v : static_cast<int>(v); }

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

// A direct self-call: the caller's variables are saved on the value stack
// around the nested activation and restored after it. The depth right after
// the save is remembered, so that an activation that ends early (the stop
// flag) or leaves more than its result still restores the right values.
void call_self(Interpreter* engine, NameSpace::NSFunction& f) {
  Stack<Variable>& stack = engine->stack;
  const int count = f.arguments.size();
  for (int i = 0; i < count; ++i) f.arguments[i].variable = stack.pop();
  if (f.ns) f.ns->push(engine);
  const int mark = stack.size();
  for (int i = count - 1; i >= 0; --i) stack.push(f.arguments[i].variable);
  engine->run(f.begin);
  Variable result = stack.size() > mark ? stack.top() : Variable(0);
  while (stack.size() > mark) stack.pop();
  if (f.ns) f.ns->pop(engine);
  stack.push(result);
}

}  // namespace

void Interpreter::run(int start) {
  const int size = opcodes.size();
  if (size == 0) throw "VX_Scripting::run(): empty program";
  if (static_cast<unsigned>(start) >= static_cast<unsigned>(size)) fail("VX_Scripting::run(): bad address 0x%08x", start);
  Activation activation(this);
  const int* code = &opcodes[0];
  int pc = start;
  while (!done) {
    const int op = code[pc];
    if (!is_executable_opcode(op)) fail("VX_Scripting::run(): unknown code 0x%02x", op);
    if (pc + kOpcodes[op].operands >= size) throw kBadProgram;
    int next = pc + 1 + kOpcodes[op].operands;
    switch (op) {
      case vx_pushc: stack.push(NameSpace::constant_at(this, code[pc + 1])); break;
      case vx_pushv: stack.push(NameSpace::variable_at(this, code[pc + 1]).variable); break;
      case vx_pushev: stack.push(native_variable(this, code[pc + 1])->get_variable()); break;
      case vx_pusha: stack.push(Variable(NameSpace::array_at(this, code[pc + 1]).redirect)); break;
      case vx_pushav: NameSpace::redirected_array(this, code[pc + 1]).push(this); break;
      case vx_pushec: {
        const NameSpace::NSExternClass& record = NameSpace::extern_class_at(this, code[pc + 1]);
        stack.push(adaptor_of(this, record)->get_variable(record.number));
        break;
      }
      case vx_pop: stack.pop(); break;
      case vx_popv: NameSpace::variable_at(this, code[pc + 1]).variable = stack.pop(); break;
      case vx_popa: {
        NameSpace::NSArray& record = NameSpace::array_at(this, code[pc + 1]);
        const int target = as_int(stack.pop());
        NameSpace::array_at(this, target);  // must name an existing array of a live scope
        record.redirect = target;
        break;
      }
      case vx_popav: NameSpace::redirected_array(this, code[pc + 1]).pop(this); break;
      case vx_popec: {
        const NameSpace::NSExternClass& record = NameSpace::extern_class_at(this, code[pc + 1]);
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
        NameSpace::NSArray& record = NameSpace::array_at(this, code[pc + 1]);
        record.array.constructor(record.type, this);
        break;
      }
      case vx_callf: {
        check_stop(this);
        NameSpace::NSFunction& f = NameSpace::function_at(this, code[pc + 1]);
        if (f.begin == start)
          call_self(this, f);
        else
          run(f.begin);
        break;
      }
      case vx_callef: native_function(this, code[pc + 1])->run(this); break;
      case vx_callecc:
      case vx_callecd:
      case vx_callecf: {
        const NameSpace::NSExternClass& record = NameSpace::extern_class_at(this, code[pc + 1]);
        ExternClassBase* adaptor = adaptor_of(this, record);
        if (op == vx_callecc)
          adaptor->constructor(record.number, this);
        else if (op == vx_callecd)
          adaptor->destructor(record.number, this);
        else
          adaptor->run(record.number, code[pc + 2], this);
        break;
      }
      case vx_nop: break;
      case vx_not: {
        Variable& a = stack.top();
        a.setInt(as_int(a) == 0);
        break;
      }
      case vx_neg: {
        Variable& a = stack.top();
        if (a.type == Variable::INT)
          store_int(a, wrap_mul(a.int_v, -1));
        else
          a = a * kMinusOne;
        break;
      }
      case vx_inc:
      case vx_dec: {
        Variable& a = stack.top();
        if (a.type == Variable::INT)
          store_int(a, op == vx_inc ? wrap_add(a.int_v, 1) : wrap_sub(a.int_v, 1));
        else
          a = op == vx_inc ? a + kOne : a - kOne;
        break;
      }
      case vx_incv:
      case vx_decv: {
        Variable& v = NameSpace::variable_at(this, code[pc + 1]).variable;
        if (v.type == Variable::INT)
          store_int(v, op == vx_incv ? wrap_add(v.int_v, 1) : wrap_sub(v.int_v, 1));
        else
          v = op == vx_incv ? v + kOne : v - kOne;
        break;
      }
      case vx_mul: {
        Variable& b = stack.pop();
        Variable& a = stack.top();
        if (both_int(a, b))
          store_int(a, wrap_mul(a.int_v, b.int_v));
        else
          a = a * b;
        break;
      }
      case vx_div: {
        Variable& b = stack.pop();
        Variable& a = stack.top();
        a = a / b;
        break;
      }
      case vx_mod: {
        Variable& b = stack.pop();
        Variable& a = stack.top();
        a = a % b;
        break;
      }
      case vx_add: {
        Variable& b = stack.pop();
        Variable& a = stack.top();
        if (both_int(a, b))
          store_int(a, wrap_add(a.int_v, b.int_v));
        else
          a = a + b;
        break;
      }
      case vx_sub: {
        Variable& b = stack.pop();
        Variable& a = stack.top();
        if (both_int(a, b))
          store_int(a, wrap_sub(a.int_v, b.int_v));
        else
          a = a - b;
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
        Variable& a = stack.top();
        a = a && b;
        break;
      }
      case vx_or: {
        Variable& b = stack.pop();
        Variable& a = stack.top();
        a = a || b;
        break;
      }
      case vx_bit_and: {
        Variable& b = stack.pop();
        Variable& a = stack.top();
        a = a & b;
        break;
      }
      case vx_bit_or: {
        Variable& b = stack.pop();
        Variable& a = stack.top();
        a = a | b;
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
        next = code[pc + 1];
        break;
      case vx_jz:
      case vx_jnz: {
        check_stop(this);
        const int zero = as_int(stack.pop()) == 0;
        if (zero == (op == vx_jz)) next = code[pc + 1];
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
        if (compare(op - vx_jeq, a, b)) next = code[pc + 1];
        break;
      }
      case vx_ret: return;
    }
    if (static_cast<unsigned>(next) >= static_cast<unsigned>(size)) throw kBadProgram;
    pc = next;
    if (thread_function && (next & 8) == 0) thread_function(m_pparam);
  }
}
