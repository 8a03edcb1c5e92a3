// The byte-code machine: Interpreter::run(int), one activation per call
// (a direct self-call without a hook runs as a frame in its caller's loop).
//
// Values are worked on in place in the stack's slots: a popped slot stays
// valid until the next push, so a binary operation pops b and overwrites a
// (the new top) with the result. Int and float operands take a fast path
// that touches no String; every other case goes through the Variable
// operators, which give the language's results and failure texts. Without
// a hook, common runs of instructions are done as combined steps decoded
// once (machine_memo.h).
#include <atomic>
#include <climits>
#include <vector>

#include "script/interpreter.h"
#include "script/namespace.h"
#include "script/opcodes.h"
#include "script/running_script.h"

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
  return (a.type == Variable::INT || a.type == Variable::FLOAT) &&
         (b.type == Variable::INT || b.type == Variable::FLOAT);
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

// The six relations on ints without a branch on the relation: bit k of
// the relation's mask says whether it holds when x is below (k 2), equal to
// (k 1) or above (k 0) y.
inline int int_holds(int relation, int x, int y) {
  static constexpr unsigned kMasks[6] = {0b010, 0b101, 0b110, 0b011, 0b100, 0b001};
  const int outcome = x < y ? 2 : x == y ? 1 : 0;
  return static_cast<int>(kMasks[relation] >> outcome) & 1;
}

int compare_values(int relation, const Variable& a, const Variable& b) { return holds(relation, a, b); }

// `relation` is the opcode's place in its group of six. Small enough to be
// inlined with the int case; the others go through the Variable operators.
inline int compare(int relation, const Variable& a, const Variable& b) {
  return both_int(a, b) ? int_holds(relation, a.int_v, b.int_v) : compare_values(relation, a, b);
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

// Counts one activation while it runs, also when a failure unwinds it, and
// makes its script the one the natives it calls see running.
class Activation {
public:
  explicit Activation(Interpreter* engine) : engine(engine), running(engine) {
    check_stop(engine);
    if (engine->activations >= Interpreter::kMaxActivations) throw "VX_Scripting::run(): too many nested calls";
    ++engine->activations;
  }
  ~Activation() { --engine->activations; }
  Activation(const Activation&) = delete;
  Activation& operator=(const Activation&) = delete;

private:
  Interpreter* engine;
  RunningScript running;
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

void run_activation(Interpreter* engine, int start);

// A direct self-call: the caller's variables (those NameSpace::push and
// pop would save and restore, as the memo lists them) are saved on the value
// stack around the nested activation and restored after it. The depth right
// after the save is remembered, so that an activation that ends early (the
// stop flag) or leaves more than its result still restores the right
// values. The result is not copied out: its slot, at or above that depth,
// stays as it is while the stack is only popped, and the final push copies
// it down.
// The caller's side of a direct self-call before the nested activation:
// gives the depth right after the save.
int save_for_self_call(Interpreter* engine, NameSpace::NSFunction& f) {
  Stack<Variable>& stack = engine->stack;
  const int count = f.arguments.size();
  NameSpace::NSArgument* arguments = count ? &*f.arguments.begin() : nullptr;
  for (int i = 0; i < count; ++i) arguments[i].variable = stack.pop();
  if (f.ns)
    for (Variable* saved : engine->machine_memo.saved_by(f.ns, f.ns->id)) stack.push(*saved);
  const int mark = stack.size();
  for (int i = count - 1; i >= 0; --i) stack.push(arguments[i].variable);
  return mark;
}

// The caller's side after it. The saved variables are listed again: native
// code in the nested activation may have changed the scopes.
void restore_after_self_call(Interpreter* engine, NameSpace* scope, int mark) {
  Stack<Variable>& stack = engine->stack;
  const Variable* result = stack.size() > mark ? &stack.top() : &kZero;
  while (stack.size() > mark) stack.pop();
  if (scope) {
    const std::vector<Variable*>& saved = engine->machine_memo.saved_by(scope, scope->id);
    for (auto v = saved.rbegin(); v != saved.rend(); ++v) **v = stack.pop();
  }
  stack.push(*result);
}

void call_self(Interpreter* engine, NameSpace::NSFunction& f) {
  const int mark = save_for_self_call(engine, f);
  run_activation(engine, f.begin);
  restore_after_self_call(engine, f.ns, mark);
}

// Without a hook, a direct self-call runs in the caller's loop: the checks
// that the nested activation makes on entry are made here, and the frame
// keeps what its vx_ret needs.
void enter_self_call(Interpreter* engine, NameSpace::NSFunction& f, int resume) {
  const int mark = save_for_self_call(engine, f);
  check_stop(engine);
  if (engine->activations >= Interpreter::kMaxActivations) throw "VX_Scripting::run(): too many nested calls";
  engine->self_calls.push_back({f.ns, resume, mark});
  ++engine->activations;
}

// The vx_ret of a self-call run in its caller's loop: where the caller goes
// on.
int leave_self_call(Interpreter* engine) {
  const SelfCallFrame frame = engine->self_calls.back();
  engine->self_calls.pop_back();
  --engine->activations;
  restore_after_self_call(engine, frame.scope, frame.mark);
  return frame.resume;
}

// Combined steps. Without a hook, nothing outside the machine sees the
// stack between two instructions, so a few common runs of instructions are
// done as one step with the same effect on variables, the program counter
// and the stack depth. A run is combined only when none of its instructions
// can fail (valid references, operand types that the fast path computes, no
// stop request at its jump); anything else runs instruction by instruction
// and fails in order.

// Strings whose copy is their `length` bytes exactly (a raw buffer is
// copied by other rules).
bool plain_text(const Variable& v) { return v.type == Variable::STRING && v.string_v.GetRealBufferSize() < 1; }

long text_length(const Variable& v) { return v.string_v.GetData() ? v.string_v.size() : 0; }

// Upper bound of the text of a number joined to a string.
constexpr long kNumberTextBound = 64;

// x = x + text, in the variable's own storage, where that cannot fail: a
// string grows in place, so building a text piece by piece costs no copy of
// what was built so far.
bool append_in_place(Variable& x, const Variable& y) {
  if (!plain_text(x)) return false;
  long added;
  if (plain_text(y))
    added = text_length(y);
  else if (y.type == Variable::INT || y.type == Variable::FLOAT)
    added = kNumberTextBound;
  else
    return false;
  if (text_length(x) + added > Variable::kMaxTextLength) return false;
  x.plusAssign(y);
  return true;
}

// x = x + y or x = x - y in x: what pushv x, push y, add or sub, popv x
// leave.
[[gnu::always_inline]] inline bool update_in_place(int op, Variable& x, const Variable& y) {
  if (both_int(x, y)) {
    x.setInt(op == vx_add ? wrap_add(x.int_v, y.int_v) : wrap_sub(x.int_v, y.int_v));
    return true;
  }
  return op == vx_add && append_in_place(x, y);
}

// Every combined step but the counting jump stands for pushing x and y:
// on a stack without two free slots the plain pushes fail, so they run.
[[gnu::always_inline]] inline bool room_for_two(const Interpreter* engine) {
  return engine->stack.size() <= Interpreter::kStackSize - 2;
}

// Runs a decoded step from the machine's pc; false, leaving pc as it was,
// where an operand's type, the stack's room or a stop request needs the
// plain instructions.
[[gnu::always_inline]] inline bool run_combined(Interpreter* engine, const CombinedStep& step, int& pc) {
  if (step.kind == CombinedStep::NONE) return false;
  if (step.counter) {
    Variable& counter = *step.counter;
    if (counter.type != Variable::INT || engine->stop_requested.load(std::memory_order_relaxed)) return false;
    counter.setInt(wrap_add(counter.int_v, 1));
    if (step.kind == CombinedStep::INCREMENT_JUMP) {
      pc = step.next;
      return true;
    }
    // The test at the jump's target runs plain when its operands or the
    // stack need it.
    if (!both_int(*step.x, *step.y) || !room_for_two(engine)) {
      pc = step.jump;
      return true;
    }
    pc = int_holds(step.op, step.x->int_v, step.y->int_v) ? step.next : step.otherwise;
    return true;
  }
  Variable& x = *step.x;
  if (step.kind == CombinedStep::COMPARE_JUMP) {
    if (!both_int(x, *step.y) || !room_for_two(engine) || engine->stop_requested.load(std::memory_order_relaxed))
      return false;
    pc = int_holds(step.op, x.int_v, step.y->int_v) ? step.next : step.otherwise;
  } else if (step.kind == CombinedStep::UPDATE) {
    if (!room_for_two(engine) || !update_in_place(step.op, x, *step.y)) return false;
    pc = step.next;
  } else {
    // PUSH_RESULT.
    Stack<Variable>& stack = engine->stack;
    if (!both_int(x, *step.y) || !room_for_two(engine)) return false;
    const int y = step.y->int_v;
    stack.push(x);
    Variable& result = stack.top();
    result.setInt(step.op == vx_add   ? wrap_add(result.int_v, y)
                  : step.op == vx_sub ? wrap_sub(result.int_v, y)
                                      : wrap_mul(result.int_v, y));
    pc = step.next;
  }
  return true;
}

bool begins_combined_step(int op) { return op == vx_pushv || op == vx_incv; }

// Without a hook, a vx_pushv or vx_incv may begin a combined step. Steps
// follow one another in loops, so the next is tried at once while it lies
// clear of the program's end (where the plain instruction's checks are
// due); pc is left at the instruction that was not combined.
template <bool kHooked>
[[gnu::always_inline]] inline bool combined(Interpreter* engine, const int* code, int& pc, int size) {
  if constexpr (kHooked) {
    return false;
  } else {
    MachineMemo& memo = engine->machine_memo;
    if (!run_combined(engine, memo.step_at(engine, code, pc, size), pc)) return false;
    // A step's jump may lead anywhere, before the program's start included:
    // the plain check after the step reports that.
    while (static_cast<unsigned>(pc) < static_cast<unsigned>(size - 2) && begins_combined_step(code[pc])) {
      int next = pc + 1;
      if (!run_combined(engine, memo.step_at(engine, code, next, size), next)) break;
      pc = next;
    }
    return true;
  }
}

// The hook is due after an instruction when bit 3 of the next word index
// is clear.
void call_hook_after(Interpreter* engine, int pc) {
  if (engine->thread_function && (pc & 8) == 0) engine->thread_function(engine->m_pparam);
}

// The instruction loop of one activation from `pc`. Without a hook
// (kHooked false) the stop flag and the hook can only change inside code
// outside the machine, so they are looked at after the instructions that
// call out, and common runs of instructions are combined; when such a call
// installed a hook, the loop returns for the hooked loop to go on. Returns kEnded when the activation ended (vx_ret or
// the stop flag), else the index of the next instruction.
constexpr int kEnded = -1;

template <bool kHooked>
int run_loop(Interpreter* engine, int start, int pc, size_t frames) {
  Stack<Variable>& stack = engine->stack;
  const int size = engine->opcodes.size();
  const int* code = &engine->opcodes[0];
  for (;;) {
    if constexpr (kHooked) {
      if (engine->done) {
        // Each self-call run in this loop ends as its own activation would,
        // and its caller's callf completes.
        if (engine->self_calls.size() == frames) return kEnded;
        pc = leave_self_call(engine);
        if (static_cast<unsigned>(pc) >= static_cast<unsigned>(size)) throw kBadProgram;
        call_hook_after(engine, pc);
        continue;
      }
    }
    // Instructions have at most two operand words: only one that starts in
    // the last two words can be cut off by the end of the program.
    if (pc >= size - 2) check_last_instruction(engine, code, pc, size);
    const int op = code[pc++];
    bool called_out = false;
    switch (op) {
      case vx_pushc: stack.push(NameSpace::constant_at(engine, code[pc++])); break;
      case vx_pushv:
      case vx_incv:
        if (combined<kHooked>(engine, code, pc, size)) break;
        if (op == vx_pushv)
          stack.push(NameSpace::variable_at(engine, code[pc++]).variable);
        else
          arithmetic<Add>(NameSpace::variable_at(engine, code[pc++]).variable, kOne);
        break;
      case vx_pushev:
        stack.push(native_variable(engine, code[pc++])->get_variable());
        called_out = true;
        break;
      case vx_pusha: stack.push(Variable(NameSpace::array_at(engine, code[pc++]).redirect)); break;
      case vx_pushav: NameSpace::redirected_array(engine, code[pc++]).push(engine); break;
      case vx_pushec: {
        const NameSpace::NSExternClass& record = NameSpace::extern_class_at(engine, code[pc++]);
        stack.push(adaptor_of(engine, record)->get_variable(record.number));
        called_out = true;
        break;
      }
      case vx_pop: stack.pop(); break;
      case vx_popv: NameSpace::variable_at(engine, code[pc++]).variable = stack.pop(); break;
      case vx_popa: {
        NameSpace::NSArray& record = NameSpace::array_at(engine, code[pc++]);
        const int target = as_int(stack.pop());
        NameSpace::array_at(engine, target);  // must name an existing array of a live scope
        record.redirect = target;
        break;
      }
      case vx_popav: NameSpace::redirected_array(engine, code[pc++]).pop(engine); break;
      case vx_popec: {
        const NameSpace::NSExternClass& record = NameSpace::extern_class_at(engine, code[pc++]);
        adaptor_of(engine, record)->assignment(record.number, engine);
        called_out = true;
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
        NameSpace::NSArray& record = NameSpace::array_at(engine, code[pc++]);
        record.array.constructor(record.type, engine);
        break;
      }
      case vx_callf: {
        check_stop(engine);
        NameSpace::NSFunction& f = NameSpace::function_at(engine, code[pc++]);
        if (f.begin != start) {
          run_activation(engine, f.begin);
        } else if (!kHooked) {
          enter_self_call(engine, f, pc);
          pc = start;
          break;
        } else {
          call_self(engine, f);
        }
        called_out = true;
        break;
      }
      case vx_callef:
        native_function(engine, code[pc++])->run(engine);
        called_out = true;
        break;
      case vx_callecc:
      case vx_callecd:
      case vx_callecf: {
        const NameSpace::NSExternClass& record = NameSpace::extern_class_at(engine, code[pc++]);
        ExternClassBase* adaptor = adaptor_of(engine, record);
        if (op == vx_callecc) {
          adaptor->constructor(record.number, engine);
        } else if (op == vx_callecd) {
          adaptor->destructor(record.number, engine);
        } else {
          const int method = code[pc++];
          adaptor->run(record.number, method, engine);
        }
        called_out = true;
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
      case vx_decv: arithmetic<Subtract>(NameSpace::variable_at(engine, code[pc++]).variable, kOne); break;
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
        check_stop(engine);
        pc = code[pc];
        break;
      case vx_jz:
      case vx_jnz: {
        check_stop(engine);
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
        check_stop(engine);
        Variable& b = stack.pop();
        Variable& a = stack.pop();
        pc = compare(op - vx_jeq, a, b) ? code[pc] : pc + 1;
        break;
      }
      case vx_ret:
        if (engine->self_calls.size() == frames) return kEnded;
        pc = leave_self_call(engine);
        called_out = true;  // the caller's callf completes now
        break;
      default: unknown_code(engine, op);  // the reserved component opcodes too
    }
    if (static_cast<unsigned>(pc) >= static_cast<unsigned>(size)) throw kBadProgram;
    if constexpr (kHooked) {
      call_hook_after(engine, pc);
    } else if (called_out) {
      // As the hooked loop's top does when the stop flag is set.
      for (;;) {
        if (engine->thread_function) return pc;
        if (!engine->done) break;
        if (engine->self_calls.size() == frames) return kEnded;
        pc = leave_self_call(engine);
        if (static_cast<unsigned>(pc) >= static_cast<unsigned>(size)) throw kBadProgram;
      }
    }
  }
}

}  // namespace

namespace {

// Self-calls run inside this activation's loops end with it, also when a
// failure unwinds it: their frames go and their activations are uncounted.
class SelfCallFrames {
public:
  explicit SelfCallFrames(Interpreter* engine) : engine(engine), base(engine->self_calls.size()) {}
  ~SelfCallFrames() {
    engine->activations -= static_cast<int>(engine->self_calls.size() - base);
    engine->self_calls.resize(base);
  }
  SelfCallFrames(const SelfCallFrames&) = delete;
  SelfCallFrames& operator=(const SelfCallFrames&) = delete;

  Interpreter* const engine;
  const size_t base;
};

void run_activation(Interpreter* engine, int start) {
  const int size = engine->opcodes.size();
  if (size == 0) throw "VX_Scripting::run(): empty program";
  if (static_cast<unsigned>(start) >= static_cast<unsigned>(size))
    engine->fail("VX_Scripting::run(): bad address 0x%08x", start);
  Activation activation(engine);
  SelfCallFrames frames(engine);
  // `pc` moves past the opcode word and then past each operand word as it is
  // read, so after an instruction it is the index of the next one.
  int pc = start;
  if (!engine->thread_function) {
    if (engine->done) return;
    pc = run_loop<false>(engine, start, pc, frames.base);
    if (pc == kEnded) return;
    // A call installed the hook: it is due after that call, as after any
    // instruction.
    call_hook_after(engine, pc);
  }
  run_loop<true>(engine, start, pc, frames.base);
}

}  // namespace

// An entry from outside: the program or the scopes may have changed since
// the last run.
void Interpreter::run(int start) {
  machine_memo.forget();
  run_activation(this, start);
}
