// The byte-code machine driven by hand-assembled programs.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "script/call_bindings.h"
#include "script/extern_class.h"
#include "script/interpreter.h"
#include "script/namespace.h"
#include "script/running_script.h"
#include "tests/script/assembler.h"
#include "tests/script/engine_errors.h"
#include "tests/script/value_text.h"

namespace {

// The text thrown_text yields when its callable returns without throwing; run and eval compare
// against it to tell a normal finish from a failure.
const std::string kNothing = "<nothing thrown>";

// One Interpreter with its global scope, plus an Assembler that appends to the engine's opcodes.
// Tests reuse the engine for several programs by clearing opcodes and stack between them, so
// variables and constants declared earlier stay in place.
class Machine : public testing::Test {
protected:
  // Runs from word index start and gives the thrown text, or kNothing if the run returned
  // normally. The stack is left as the program left it, for inspection.
  std::string run(int start = 0) {
    return thrown_text([&] { engine.run(start); });
  }

  // Runs a fresh program: the operands pushed in order, then `op`, then
  // vx_ret. Gives the one value left, or the failure text.
  std::string eval(std::initializer_list<Variable> operands, int op) {
    // Clearing both first makes each eval program start at word 0 on an empty stack, so the depth
    // check sees only what op left. Example: eval({2, 3}, vx_add) assembles push 2, push 3, add,
    // ret and gives "int 5".
    engine.opcodes.clear();
    engine.stack.clear();
    for (const Variable& v : operands) as.push(v);
    as(op)(vx_ret);
    std::string failure = run();
    if (failure != kNothing) return failure;
    // Any depth other than one is turned into text, so the caller's string comparison fails with a
    // readable value.
    if (engine.stack.size() != 1) return "depth " + std::to_string(engine.stack.size());
    return describe(engine.stack.top());
  }

  // Resolves a scope reference through the engine and returns the stored variable by reference, so
  // tests can set it before a run and read it after.
  Variable& var(int ref) { return NameSpace::variable_at(&engine, ref).variable; }

  Interpreter engine;
  // Members are initialized in declaration order, so global and as are built only after engine
  // exists.
  NameSpace* global = engine.global_ns;  // owned by the engine
  Assembler as{engine, global};
};

TEST_F(Machine, ConstantReturnAndStartAddress) {
  as.push(Variable("abc"))(vx_ret);
  EXPECT_EQ(run(), kNothing);
  ASSERT_EQ(engine.stack.size(), 1);
  EXPECT_EQ(describe(engine.stack.top()), "string \"abc\"");

  // The program is three words (pushc, its constant, ret), so start 3 is just past the end and -1
  // is before the start. Both are logged in hex, and the thrown text is a single space.
  EXPECT_EQ(run(3), " ");
  EXPECT_EQ(run(-1), " ");
  EXPECT_EQ(logged_messages(engine.m_log),
            "VX_Scripting::run(): bad address 0x00000003|VX_Scripting::run(): bad address 0xffffffff");

  // An engine with no opcodes fails before any address check, with its own message and nothing
  // logged.
  Interpreter empty;
  EXPECT_EQ(thrown_text([&] { empty.run(0); }), "VX_Scripting::run(): empty program");
  EXPECT_EQ(empty.m_log.m_logs.GetSize(), 0);
}

TEST_F(Machine, BinaryOperators) {
  const Variable nan(std::nanf(""));
  // The cases show int wraparound (INT_MAX + 1 gives INT_MIN), int/float mixing (2 * 0.25f gives
  // float 0.5), and division giving float even for ints (7 / 2 is 3.5). They also show equality
  // with a float tolerance (1.0f equals 1.0000001f) and comparisons that are false on NaN. Xor
  // converts both sides to int: 6.9f ^ 3 is 6 ^ 3 = 5, and "x" ^ 1 is 1 ^ 1 = 0.
  struct Case {
    int op;
    Variable a, b;
    std::string expected;
  } cases[] = {
      {vx_add, 2, 3, "int 5"},
      {vx_add, INT_MAX, 1, "int -2147483648"},
      {vx_add, 1.5f, 1, "float 2.5"},
      {vx_add, "ab", 1, "string \"ab1\""},
      {vx_add, "ab", "cd", "string \"abcd\""},
      {vx_add, Variable(), 1, "VX_Variable::operator+(): bad operands"},
      {vx_sub, 2, 5, "int -3"},
      {vx_sub, INT_MIN, 1, "int 2147483647"},
      {vx_sub, "a", 1, "VX_Variable::operator-(): bad operands"},
      {vx_mul, 6, 7, "int 42"},
      {vx_mul, 65536, 65536, "int 0"},
      {vx_mul, 2, 0.25f, "float 0.5"},
      {vx_div, 7, 2, "float 3.5"},
      {vx_div, 1, 0, "float inf"},
      {vx_mod, 7, 3, "int 1"},
      {vx_mod, -7, 3, "int -1"},
      {vx_mod, 7, 0, "VX_Variable::operator%(): division by zero"},
      {vx_mod, INT_MIN, -1, "VX_Variable::operator%(): integer overflow"},
      {vx_eq, 1.0f, 1.0000001f, "int 1"},
      {vx_eq, "a", "a", "int 1"},
      {vx_eq, 1, "1", "VX_Variable::operator==(): bad operands"},
      {vx_ne, 3, 4, "int 1"},
      {vx_le, 4, 4, "int 1"},
      {vx_ge, 3, 4, "int 0"},
      {vx_lt, "a", "b", "int 1"},
      {vx_gt, 2.5f, 2, "int 1"},
      {vx_lt, nan, 1, "int 0"},
      {vx_ge, nan, 1, "int 0"},
      {vx_lt, Variable(), 1, "VX_Variable::operator<(): bad operands"},
      {vx_and, 1, 0, "int 0"},
      {vx_or, 1, 0, "int 1"},
      {vx_and, 1.0f, 1, "VX_Variable::operator&&(): bad operands"},
      {vx_bit_and, 6, 3, "int 2"},
      {vx_bit_or, 6, 3, "int 7"},
      {vx_bit_or, "6", 3, "VX_Variable::operator|(): bad operands"},
      {vx_bit_xor, 6, 3, "int 5"},
      {vx_bit_xor, 6.9f, 3, "int 5"},
      {vx_bit_xor, "x", 1, "int 0"},
      {vx_bit_xor, Variable(), 1, "VX_Variable::operator int(): can't convert to int"},
  };
  // The streamed format entry and both operands tell the failing case apart among the many per
  // opcode.
  for (const Case& c : cases)
    EXPECT_EQ(eval({c.a, c.b}, c.op), c.expected) << kOpcodes[c.op].format << describe(c.a) << ", " << describe(c.b);
}

// A value with a float shown by its bits, so that results compare exactly
// (NaN, signed zeros and the last bit included).
std::string exact(const Variable& v) {
  // Non-floats fall back to describe. A float's bits are copied out with memcpy, so -0.0f shows as
  // float bits 80000000 and 0.0f as 00000000, apart although they compare equal.
  if (v.type != Variable::FLOAT) return describe(v);
  uint32_t bits;
  std::memcpy(&bits, &v.float_v, sizeof bits);
  char text[32];
  std::snprintf(text, sizeof text, "float bits %08x", bits);
  return text;
}

// What the Variable operator behind an opcode gives: the value or the text
// it throws.
std::string by_operator(int op, const Variable& a, const Variable& b) {
  // The operators throw const char* texts. Catching them here makes the expected failure the same
  // kind of string that run gives for the machine.
  try {
    switch (op) {
      case vx_add: return exact(a + b);
      case vx_sub: return exact(a - b);
      case vx_mul: return exact(a * b);
      case vx_div: return exact(a / b);
      case vx_mod: return exact(a % b);
      // Each fused jump is paired with the comparison it tests, wrapped in a Variable so it shows
      // as a value like the opcode's own result.
      case vx_eq:
      case vx_jeq: return exact(Variable(a == b));
      case vx_ne:
      case vx_jne: return exact(Variable(a != b));
      case vx_le:
      case vx_vjle: return exact(Variable(a <= b));
      case vx_ge:
      case vx_jge: return exact(Variable(a >= b));
      case vx_lt:
      case vx_jlt: return exact(Variable(a < b));
      case vx_gt:
      case vx_jgt: return exact(Variable(a > b));
      case vx_and: return exact(a && b);
      case vx_or: return exact(a || b);
      case vx_bit_and: return exact(a & b);
      case vx_bit_or: return exact(a | b);
    }
  } catch (const char* text) {
    return text;
  }
  // Reached for any opcode the switch does not list.
  return "no operator";
}

// The machine computes int and float operands itself; every result and
// every failure must still be the operator's, at the edges of both types.
// The operands go straight onto the stack, as the constant table would
// merge floats within the equality's tolerance (0.0 and -0.0 for one).
TEST_F(Machine, NumberFastPathsGiveTheOperatorsResults) {
  const float inf = std::numeric_limits<float>::infinity();
  // 19 values, 8 ints and 11 others, so each opcode is tried on 361 pairs. The ints sit at the
  // edges and the floats include signed zeros, infinities and NaN, while the string and the empty
  // Variable drive the failure paths.
  const std::vector<Variable> values = {
      0,    1,     -1,   3,     -7,         INT_MAX, INT_MIN, 16777217,  // not exact as a float
      0.0f, -0.0f, 2.5f, -7.9f, 1.0000001f, 1e30f,   inf,     -inf,     std::nanf(""), Variable("ab"), Variable(),
  };
  // Runs the program on a stack holding `operands`; the value it leaves or
  // the failure.
  auto outcome = [&](std::initializer_list<Variable> operands, Variable* result) {
    // Operands go straight onto the stack, bypassing the constant table, and the program in
    // opcodes is reused unchanged for every pair. With result set, that variable is read after the
    // run instead of the stack top, for opcodes that work in place.
    engine.stack.clear();
    for (const Variable& v : operands) engine.stack.push(v);
    const std::string failure = run();
    return failure != kNothing ? failure : exact(result ? *result : engine.stack.top());
  };

  for (int op : {vx_add, vx_sub, vx_mul, vx_div, vx_mod, vx_eq, vx_ne, vx_le, vx_ge, vx_lt, vx_gt, vx_and, vx_or,
                 vx_bit_and, vx_bit_or}) {
    // The program is just the opcode then vx_ret, so what is left on the stack is the operator's
    // result.
    engine.opcodes.clear();
    as(op)(vx_ret);
    for (const Variable& a : values)
      for (const Variable& b : values)
        EXPECT_EQ(outcome({a, b}, nullptr), by_operator(op, a, b))
            << kOpcodes[op].format << exact(a) << ", " << exact(b);
  }

  // The fused jumps decide as the comparison would.
  for (int op : {vx_jeq, vx_jne, vx_vjle, vx_jge, vx_jlt, vx_jgt}) {
    engine.opcodes.clear();
    // A taken jump leaves int 1 and a fall-through leaves int 0, the same text by_operator gives
    // for a true or false comparison.
    int hole = as.jump(op);
    as.push(0)(vx_ret);
    as.land(hole);
    as.push(1)(vx_ret);
    for (const Variable& a : values)
      for (const Variable& b : values)
        EXPECT_EQ(outcome({a, b}, nullptr), by_operator(op, a, b))
            << kOpcodes[op].format << exact(a) << ", " << exact(b);
  }

  // The increments and the negation are + 1, - 1 and * -1, on the stack and
  // in a variable alike.
  const int v = as.variable("v");
  // operator_op and operand name the binary operation the opcode must match: vx_dec on a is
  // checked against a - 1, and vx_neg against a * -1.
  const struct {
    int op, operator_op;
    Variable operand;
    bool on_variable;
  } unary[] = {
      {vx_inc, vx_add, 1, false}, {vx_dec, vx_sub, 1, false}, {vx_neg, vx_mul, -1, false},
      {vx_incv, vx_add, 1, true}, {vx_decv, vx_sub, 1, true},
  };
  for (const auto& u : unary) {
    engine.opcodes.clear();
    if (u.on_variable)
      as(u.op, v)(vx_ret);
    else
      as(u.op)(vx_ret);
    // For the in-place forms the variable starts at a and outcome reads it back after the run. For
    // the stack forms a is pushed as the operand.
    for (const Variable& a : values) {
      var(v) = a;
      EXPECT_EQ(u.on_variable ? outcome({}, &var(v)) : outcome({a}, nullptr), by_operator(u.operator_op, a, u.operand))
          << kOpcodes[u.op].format << exact(a);
    }
  }
}

TEST_F(Machine, UnaryOperators) {
  // vx_neg on INT_MIN stays INT_MIN, because the failure text shows negation runs through
  // operator*, which wraps. vx_inc on a string appends "1" as + 1 does, while vx_dec on a string
  // fails as - does.
  struct Case {
    int op;
    Variable a;
    std::string expected;
  } cases[] = {
      {vx_not, 0, "int 1"},
      {vx_not, 5, "int 0"},
      {vx_not, 0.5f, "int 1"},  // int(0.5) is 0
      {vx_not, "", "int 1"},
      {vx_not, Variable(), "VX_Variable::operator int(): can't convert to int"},
      {vx_neg, 4, "int -4"},
      {vx_neg, INT_MIN, "int -2147483648"},
      {vx_neg, 2.5f, "float -2.5"},
      {vx_neg, "a", "VX_Variable::operator*(): bad operands"},
      {vx_inc, INT_MAX, "int -2147483648"},
      {vx_inc, 1.5f, "float 2.5"},
      {vx_inc, "a", "string \"a1\""},
      {vx_dec, INT_MIN, "int 2147483647"},
      {vx_dec, "a", "VX_Variable::operator-(): bad operands"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval({c.a}, c.op), c.expected) << kOpcodes[c.op].format << describe(c.a);
}

TEST_F(Machine, VariablesInPlace) {
  int i = as.variable("i");
  int s = as.variable("s", Variable::STRING);
  var(i).setInt(INT_MAX);
  var(s).setString("x");
  // vx_incv on s appends, giving "x1". vx_popv then stores a string constant into i, which was
  // declared as an int.
  as(vx_incv, i)(vx_incv, s)(vx_pushc, global->add_constant(Variable("now a string")))(vx_popv, i)(vx_ret);
  ASSERT_EQ(run(), kNothing);
  EXPECT_EQ(describe(var(s)), "string \"x1\"");
  EXPECT_EQ(describe(var(i)), "string \"now a string\"");  // the variable takes the value's type

  engine.opcodes.clear();
  var(i).setInt(INT_MIN);
  // The run stops at the first failure. decv has already wrapped i from INT_MIN to INT_MAX when
  // decv on the string s throws, and i keeps that change.
  as(vx_decv, i)(vx_decv, s)(vx_ret);
  EXPECT_EQ(run(), "VX_Variable::operator-(): bad operands");
  EXPECT_EQ(describe(var(i)), "int 2147483647");
}

TEST_F(Machine, StackOperations) {
  as.push(Variable("s"))(vx_copy)(vx_ret);
  ASSERT_EQ(run(), kNothing);
  ASSERT_EQ(engine.stack.size(), 2);
  EXPECT_EQ(describe(engine.stack.pop()), "string \"s\"");
  EXPECT_EQ(describe(engine.stack.pop()), "string \"s\"");

  engine.opcodes.clear();
  // After the swap the string pushed first is on top, so it pops first.
  as.push(Variable("first")).push(2)(vx_swap)(vx_ret);
  ASSERT_EQ(run(), kNothing);
  EXPECT_EQ(describe(engine.stack.pop()), "string \"first\"");
  EXPECT_EQ(describe(engine.stack.pop()), "int 2");

  // Stack underflow texts end in a newline, unlike the operator texts. A swap with one operand
  // fails in pop, and a copy of an empty stack fails in top.
  EXPECT_EQ(eval({1}, vx_swap), "Stack::pop(): stack underflow\n");
  EXPECT_EQ(eval({}, vx_pop), "Stack::pop(): stack underflow\n");
  EXPECT_EQ(eval({}, vx_copy), "Stack::top(): stack underflow\n");
  // vx_pop discards the top value, 2, so 1 is the single value left.
  EXPECT_EQ(eval({1, 2}, vx_pop), "int 1");
}

TEST_F(Machine, ConditionalJumps) {
  // vx_jz and vx_jnz test the operand converted to int, so 0.5f counts as zero and "x" as nonzero.
  // The fused jumps compare two operands by the operators' rules, so 1.0f and 1.0000005f count as
  // equal.
  struct Case {
    int op;
    std::vector<Variable> operands;
    bool taken;
  } cases[] = {
      {vx_jz, {0}, true},
      {vx_jz, {"x"}, false},
      {vx_jnz, {0.5f}, false},
      {vx_jnz, {-1}, true},
      {vx_jeq, {1.0f, 1.0000005f}, true},
      {vx_jne, {"a", "b"}, true},
      {vx_vjle, {3, 3}, true},
      {vx_jge, {2, 3}, false},
      {vx_jlt, {2, 3}, true},
      {vx_jgt, {2.5f, 2}, true},
      // A fused jump tests the comparison itself: with NaN neither a < b
      // nor a >= b holds.
      {vx_jlt, {std::nanf(""), 1}, false},
      {vx_jge, {std::nanf(""), 1}, false},
  };
  // Each program pushes its operands, then the jump, whose hole land patches to the second branch;
  // the single string left shows which branch ran.
  for (const Case& c : cases) {
    engine.opcodes.clear();
    engine.stack.clear();
    for (const Variable& v : c.operands) as.push(v);
    int hole = as.jump(c.op);
    as.push(Variable("fell through"))(vx_ret);
    as.land(hole);
    as.push(Variable("jumped"))(vx_ret);
    ASSERT_EQ(run(), kNothing) << kOpcodes[c.op].format;
    ASSERT_EQ(engine.stack.size(), 1) << kOpcodes[c.op].format;
    EXPECT_EQ(describe(engine.stack.top()), c.taken ? "string \"jumped\"" : "string \"fell through\"")
        << kOpcodes[c.op].format << describe(c.operands[0]);
  }
  // An empty Variable cannot convert to int, and operator< refuses to compare a string with an
  // int.
  EXPECT_EQ(eval({Variable()}, vx_jz), "VX_Variable::operator int(): can't convert to int");
  EXPECT_EQ(eval({"a", 1}, vx_jlt), "VX_Variable::operator<(): bad operands");
}

TEST_F(Machine, ProgramBoundsAndBadCodes) {
  struct Case {
    std::vector<int> program;
    std::string failure;
    std::string logged;
  } cases[] = {
      {{vx_jmp, 2}, "VX_Scripting::run(): bad program", ""},         // just past the end
      {{vx_jmp, -4}, "VX_Scripting::run(): bad program", ""},        // before the start
      {{vx_nop}, "VX_Scripting::run(): bad program", ""},            // falls off the end
      {{vx_nop, vx_pushc}, "VX_Scripting::run(): bad program", ""},  // operand cut off
      {{vx_callecf, 0}, "VX_Scripting::run(): bad program", ""},
      {{vx_nop, 57}, " ", "VX_Scripting::run(): unknown code 0x39"},
      {{-1}, " ", "VX_Scripting::run(): unknown code 0xffffffff"},
      {{vx_pushvs, 0, 0, vx_ret}, " ", "VX_Scripting::run(): unknown code 0x02"},
      {{vx_popavs, 0, 0, vx_ret}, " ", "VX_Scripting::run(): unknown code 0x0e"},
  };
  // Each raw program runs in a fresh engine, so its log holds only that program's messages.
  // Out-of-range jumps, operands cut off and falling off the end throw "bad program" without
  // logging, while an unknown code is logged in hex and thrown as a single space. run rejects
  // vx_pushvs and vx_popavs as unknown codes, though the listing shows vx_pushvs.
  for (const Case& c : cases) {
    Interpreter fresh;
    for (int word : c.program) fresh.opcodes.append(word);
    EXPECT_EQ(thrown_text([&] { fresh.run(0); }), c.failure) << c.logged;
    EXPECT_EQ(logged_messages(fresh.m_log), c.logged);
  }
}

TEST_F(Machine, LoopSumsWithVariables) {
  // i = 1; s = 0; while (i <= 100) { s += i; i++; }
  int i = as.variable("i"), s = as.variable("s");
  as.push(1)(vx_popv, i).push(0)(vx_popv, s);
  // top marks the loop test, so the backward vx_jmp evaluates i <= 100 again on each pass; the
  // exit hole is patched only after the body is emitted.
  int top = as.here();
  as(vx_pushv, i).push(100)(vx_le);
  int exit = as.jump(vx_jz);
  as(vx_pushv, s)(vx_pushv, i)(vx_add)(vx_popv, s)(vx_incv, i)(vx_jmp, top);
  as.land(exit);
  as(vx_pushv, s)(vx_ret);
  ASSERT_EQ(run(), kNothing);
  // 1 + 2 + ... + 100 = 100 * 101 / 2 = 5050. A depth of 1 shows the loop left nothing behind on
  // any pass.
  EXPECT_EQ(describe(engine.stack.top()), "int 5050");
  EXPECT_EQ(engine.stack.size(), 1);
}

TEST_F(Machine, ArraysIndexedAndAssociative) {
  int a = as.array("a"), m = as.array("m", Variable::STRING), alias = as.array("alias");
  // vx_callac takes the size from the stack: 3 makes an indexed array and 0 an associative one.
  // vx_popav takes the index from the top and the value beneath it, so 42 goes to a[1].
  as.push(3)(vx_callac, a).push(42).push(1)(vx_popav, a);
  as.push(0)(vx_callac, m).push(Variable("v")).push(Variable("k"))(vx_popav, m);
  // vx_pusha a then vx_popa alias points alias at a, so writing alias[2] = 7 lands in a, and
  // reading a[2] gives 7.
  as(vx_pusha, a)(vx_popa, alias).push(7).push(2)(vx_popav, alias);  // writes through to a
  as.push(1)(vx_pushav, a).push(2)(vx_pushav, a).push(Variable("k"))(vx_pushav, m)(vx_ret);
  ASSERT_EQ(run(), kNothing);
  ASSERT_EQ(engine.stack.size(), 3);
  EXPECT_EQ(describe(engine.stack.pop()), "string \"v\"");
  EXPECT_EQ(describe(engine.stack.pop()), "int 7");
  EXPECT_EQ(describe(engine.stack.pop()), "int 42");

  struct Case {
    std::vector<Variable> operands;
    int op, array;
    std::string failure;
  } cases[] = {
      {{-1}, vx_pushav, a, "Array::pop(): bad array index"},
      {{3}, vx_pushav, a, "Array::pop(): bad array index"},
      {{9, 3}, vx_popav, a, "Array::pop(): bad array index"},
      {{Variable("missing")}, vx_pushav, m, "Array::push(): uninitialized key"},
      {{-1}, vx_callac, a, "Array::constructor(): bad array size"},
  };
  for (const Case& c : cases) {
    engine.opcodes.clear();
    engine.stack.clear();
    for (const Variable& v : c.operands) as.push(v);
    as(c.op, c.array)(vx_ret);
    EXPECT_EQ(run(), c.failure) << kOpcodes[c.op].format;
  }
}

// An array name may be made to denote any array; a reference that names no
// live array is refused when it is set and when it is used.
TEST_F(Machine, ArrayRedirectsAreValidated) {
  int alias = as.array("alias");
  struct Case {
    Variable reference;
    std::string failure;
  } cases[] = {
      {7, "NS::getarray(): bad array reference"},
      {scope_ref(99, 0), "NS::getnamespace(): bad namespace reference"},
      {327680, "NS::getnamespace(): bad namespace reference"},
      {Variable(), "VX_Variable::operator int(): can't convert to int"},
  };
  for (const Case& c : cases) {
    engine.opcodes.clear();
    as.push(c.reference)(vx_popa, alias)(vx_ret);
    EXPECT_EQ(run(), c.failure) << describe(c.reference);
    // After each refused vx_popa the alias still redirects to itself, so a failed redirect leaves
    // the name as it was.
    EXPECT_EQ(NameSpace::array_at(&engine, alias).redirect, alias);
  }

  // A redirect to a scope that was deleted after it was set.
  NameSpace* other = new NameSpace(&engine, nullptr);
  int elsewhere = other->add_array(Variable::INT, "elsewhere");
  engine.opcodes.clear();
  as.push(2)(vx_callac, elsewhere)(vx_pusha, elsewhere)(vx_popa, alias)(vx_ret);
  ASSERT_EQ(run(), kNothing);
  delete other;
  engine.opcodes.clear();
  as.push(0)(vx_pushav, alias)(vx_ret);
  // After the delete, the redirect's scope number no longer resolves, so the read fails at the
  // scope lookup.
  EXPECT_EQ(run(), "NS::getnamespace(): bad namespace reference");
}

TEST_F(Machine, CallPassesArgumentsFirstOnTop) {
  // int sub(x, y) { return x - y; }   sub(10, 3)
  Function sub(as, "sub", {"x", "y"});
  sub.open();
  as(vx_pushv, sub.parameters[0])(vx_pushv, sub.parameters[1])(vx_sub)(vx_ret);
  sub.close();
  // Arguments are pushed last first, 3 then 10, so x, the first parameter, takes 10 from the top,
  // and the result is 10 - 3 = 7.
  as.push(3).push(10)(vx_callf, sub.ref)(vx_ret);
  ASSERT_EQ(run(), kNothing);
  ASSERT_EQ(engine.stack.size(), 1);
  EXPECT_EQ(describe(engine.stack.top()), "int 7");
}

// int fact(n) { if (n > 1) return n * fact(n - 1); return 1; }
Function& emit_factorial(Assembler& as, Function& fact) {
  int n = fact.parameters[0];
  fact.open();
  as(vx_pushv, n).push(1);
  // vx_vjle jumps to base, which returns 1, when n <= 1.
  int base = as.jump(vx_vjle);
  // n is pushed before the call, so it stays on the stack while the nested call changes the
  // variable n; the level then returns n * fact(n - 1).
  as(vx_pushv, n)(vx_pushv, n).push(1)(vx_sub)(vx_callf, fact.ref)(vx_mul)(vx_ret);
  as.land(base);
  as.push(1)(vx_ret);
  fact.close();
  return fact;
}

TEST_F(Machine, DirectSelfCallSavesTheCallersVariables) {
  Function fact(as, "fact", {"n"});
  emit_factorial(as, fact);
  // The run starts at call, after fact's body, rather than at word 0, which lies inside fact.
  int call = as.here();
  int arg = as.variable("arg");
  as(vx_pushv, arg)(vx_callf, fact.ref)(vx_ret);
  const int results[][2] = {{1, 1}, {2, 2}, {5, 120}, {10, 3628800}, {12, 479001600}};
  for (const auto& r : results) {
    engine.stack.clear();
    var(arg).setInt(r[0]);
    ASSERT_EQ(run(call), kNothing);
    ASSERT_EQ(engine.stack.size(), 1);
    EXPECT_EQ(describe(engine.stack.top()), "int " + std::to_string(r[1]));
    // Every level restored the value of the level that called it.
    EXPECT_EQ(describe(var(fact.parameters[0])), "int " + std::to_string(r[0] > 1 ? r[0] : 1));
  }

  // Deep enough, the saved values exhaust the value stack.
  engine.stack.clear();
  // Each level keeps its pending n and its saved variables on the value stack, so 2000 levels
  // overflow it. activations back at 0 shows the failure unwound every level.
  var(arg).setInt(2000);
  EXPECT_EQ(run(call), "Stack::push(): stack overflow\n");
  EXPECT_EQ(engine.activations, 0);
}

TEST_F(Machine, ReentryThroughAnotherFunctionSharesTheVariables) {
  // int a(n) { if (n > 0) b(n - 1); return n; }   int b(m) { return a(m); }
  Function a(as, "a", {"n"});
  Function b(as, "b", {"m"});
  int n = a.parameters[0];
  a.open();
  as(vx_pushv, n).push(0);
  int skip = as.jump(vx_vjle);
  as(vx_pushv, n).push(1)(vx_sub)(vx_callf, b.ref)(vx_pop);
  as.land(skip);
  as(vx_pushv, n)(vx_ret);
  a.close();
  b.open();
  as(vx_pushv, b.parameters[0])(vx_callf, a.ref)(vx_ret);
  b.close();
  // From 3, a calls b(2), b calls a(2), and so on down to a(0), which returns 0. Each outer a then
  // reads n after its call and finds 0, so a call that comes back through b does not restore a's
  // n.
  int call = as.here();
  as.push(3)(vx_callf, a.ref)(vx_ret);
  ASSERT_EQ(run(call), kNothing);
  ASSERT_EQ(engine.stack.size(), 1);
  EXPECT_EQ(describe(engine.stack.top()), "int 0");  // the innermost call's n
}

TEST_F(Machine, NestingDepthIsLimited) {
  // Calls that save nothing on the value stack: mutual recursion, and a
  // function without variables calling itself.
  Function a(as, "a", {});
  Function b(as, "b", {});
  Function self(as, "self", {});
  a.open();
  as(vx_callf, b.ref)(vx_ret);
  a.close();
  b.open();
  as(vx_callf, a.ref)(vx_ret);
  b.close();
  self.open();
  as(vx_callf, self.ref)(vx_ret);
  self.close();
  // a and b recurse into each other, and self calls itself with no variables, so neither fills the
  // value stack; the engine's nesting limit ends both.
  for (int f : {a.ref, self.ref}) {
    engine.stack.clear();
    // Each pass appends a new entry point after the bodies and starts the run there.
    int call = as.here();
    as(vx_callf, f)(vx_ret);
    EXPECT_EQ(run(call), "VX_Scripting::run(): too many nested calls");
    EXPECT_EQ(engine.activations, 0);
  }
}

// Natives are plain functions with no engine argument, so tests that stop a script set this global
// to the engine first.
Interpreter* stopping_engine = nullptr;
int stop_script() {
  // exit() ends the run without an error, so run still returns normally.
  stopping_engine->exit();
  return 0;
}

TEST_F(Machine, ExitStopsEveryActivationAndKeepsSelfCallsBalanced) {
  stopping_engine = &engine;
  engine.addExternFunction("stop", new ExternFunction0<int>(&stop_script, ""));
  // int f(n) { if (n > 0) return n + f(n - 1); stop(); }
  // The stop comes while every level holds its n mid-expression.
  Function f(as, "f", {"n"});
  int n = f.parameters[0];
  int after = as.variable("after");
  f.open();
  as(vx_pushv, n).push(0);
  int base = as.jump(vx_vjle);
  as(vx_pushv, n)(vx_pushv, n).push(1)(vx_sub)(vx_callf, f.ref)(vx_add)(vx_ret);
  as.land(base);
  // The base case calls stop and only then increments after. after staying 0 shows nothing past
  // the stop ran, in this level or in any caller.
  as(vx_callef, engine.get_extern_function("stop"))(vx_incv, after)(vx_ret);
  f.close();
  int call = as.here();
  as.push(3)(vx_callf, f.ref)(vx_incv, after)(vx_ret);
  ASSERT_EQ(run(call), kNothing);
  EXPECT_EQ(describe(var(after)), "int 0");  // nothing ran after the stop
  EXPECT_EQ(describe(var(n)), "int 3");      // each level restored its caller's n
  // The outermost level's n and the value its nested call handed back.
  EXPECT_EQ(engine.stack.size(), 2);
  EXPECT_EQ(engine.activations, 0);

  // The flag stays set: an activation entered now runs nothing.
  engine.stack.clear();
  ASSERT_EQ(run(call), kNothing);
  EXPECT_EQ(engine.stack.size(), 0);
}

// Stack depths that record_depth collects, one for each hook call.
std::vector<int> hook_depths;
// Receives m_pparam, which the test sets to the engine.
void record_depth(void* engine) { hook_depths.push_back(static_cast<Interpreter*>(engine)->stack.size()); }

TEST_F(Machine, HookRunsWhenTheNextWordIndexHasBitThreeClear) {
  for (int i = 0; i < 10; ++i) as.push(i);  // instruction i starts at word 2i
  as(vx_ret);                               // word 20
  engine.thread_function = record_depth;
  engine.m_pparam = &engine;
  hook_depths.clear();
  // Pushes 0 to 2 end at words 2, 4 and 6, where the depths are 1, 2 and 3. Words 8 to 14 have bit
  // 3 set, so depths 4 to 7 are never recorded; words 16, 18 and 20 give 8, 9 and 10.
  ASSERT_EQ(run(), kNothing);
  // Next indexes 2, 4, 6, 16, 18, 20 have bit 3 clear; none after vx_ret.
  EXPECT_EQ(hook_depths, (std::vector<int>{1, 2, 3, 8, 9, 10}));
}

// Natives reached through the registries and object slots.
struct Box {
  explicit Box(int v) : value(v) {}
  int get() { return value; }
  int value;
};

int twice(int v) { return 2 * v; }

TEST_F(Machine, NativeFunctionsVariablesAndObjects) {
  int host_value = 21;
  engine.addExternFunction("twice", new ExternFunction1<int, int>(&twice, ""));
  engine.addExternVariable("host", new ExternVariable<int>(&host_value));
  auto* boxes = new ExternClass1<Box, int>("");
  boxes->addClassFunction("get", new ExternClassFunction0<Box, int>(&Box::get, ""));
  engine.addExternClass("Box", boxes);
  // Both slots are declared with class type 0, which the later calls resolve to Box; add_object
  // gives each slot its own object number.
  int box = global->add_extern_class(0, "box");
  int other = global->add_extern_class(0, "other");
  NameSpace::extern_class_at(&engine, box).number = boxes->add_object();
  NameSpace::extern_class_at(&engine, other).number = boxes->add_object();

  as(vx_pushev, 0)(vx_callef, engine.get_extern_function("twice"));  // twice(host)
  as.push(5)(vx_callecc, box)(vx_pushec, box)(vx_popec, other);      // box = new Box(5); other = box
  as(vx_callecf, {other, 0})(vx_ret);                                // other.get()
  ASSERT_EQ(run(), kNothing);
  // other.get() returns 5, so vx_popec made other reach the object that vx_callecc built with 5.
  // The value below it is twice(21) = 42.
  ASSERT_EQ(engine.stack.size(), 2);
  EXPECT_EQ(describe(engine.stack.pop()), "int 5");
  EXPECT_EQ(describe(engine.stack.pop()), "int 42");

  engine.opcodes.clear();
  // Destroying box's object also leaves other without one, so the method call finds no object.
  as(vx_callecd, box)(vx_callecf, {other, 0})(vx_ret);
  EXPECT_EQ(run(), "ScriptClass::run(): object is NULL");

  const int five = global->add_constant(Variable(5));
  const int ghost = global->add_extern_class(5, "ghost");  // names no registered class
  struct Case {
    std::vector<int> program;
    std::string failure;
  } cases[] = {
      {{vx_callef, engine.extern_functions.size(), vx_ret}, "VX_Scripting::run(): bad native function number"},
      {{vx_pushev, -1, vx_ret}, "VX_Scripting::run(): bad native variable number"},
      {{vx_pushc, five, vx_callecc, box, vx_callecf, box, 3, vx_ret}, "ExternClass: bad method number"},
      {{vx_callecd, scope_ref(0, 9), vx_ret}, "NS::get_extern_class(): bad class reference"},
      {{vx_pushec, ghost, vx_ret}, "VX_Scripting::run(): bad native class number"},
  };
  for (const Case& c : cases) {
    engine.opcodes.clear();
    for (int word : c.program) engine.opcodes.append(word);
    EXPECT_EQ(run(), c.failure);
  }
}

TEST_F(Machine, Listing) {
  auto* boxes = new ExternClass1<Box, int>("");
  boxes->addClassFunction("get", new ExternClassFunction0<Box, int>(&Box::get, ""));
  engine.addExternClass("Box", boxes);
  engine.addExternFunction("twice", new ExternFunction1<int, int>(&twice, ""));
  int host_value = 0;
  engine.addExternVariable("host", new ExternVariable<int>(&host_value));
  int x = as.variable("x");
  int arr = as.array("arr");
  int box = global->add_extern_class(0, "box");
  Function f(as, "fn", {});
  // The program mixes operands the listing can name with ones it cannot. Method 7 and variable
  // reference 12345 print as ?, and after word 99 the listing logs an unknown code and stops.
  as.push(5)(vx_pushv, x)(vx_pushvs, {x, 3})(vx_pushev, 0)(vx_pusha, arr)(vx_callac, arr);
  as(vx_callf, f.ref)(vx_callef, engine.get_extern_function("twice"))(vx_callecf, {box, 0})(vx_callecf, {box, 7})(
      vx_vjle, 0x1c)(vx_popv, 12345);
  as(vx_ret)(99)(vx_nop);

  // The listing writes the constant vx_pushc pushes to standard output, apart from its log line,
  // so stdout is captured to check it.
  testing::internal::CaptureStdout();
  engine.disassemble();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "int: 5\n");
  EXPECT_EQ(logged_messages(engine.m_log),
            "vx_pushc    |vx_pushv    x\n|vx_pushvs   x.3\n|vx_pushev   host\n|vx_pusha    arr[]\n|"
            "vx_callac   arr\n|vx_callf    fn\n|vx_callef   twice\n|vx_callecf  box->get\n|vx_callecf  box->?\n|"
            "vx_vjle     0x0000001c\n|vx_popv     ?\n|vx_ret\n|"
            "VX_Scripting::disassemble() = unknown code 0x63| ");

  // An empty program is logged, not thrown, by disassemble.
  Interpreter empty;
  empty.disassemble();
  EXPECT_EQ(logged_messages(empty.m_log), "VX_Scripting::disassemble() = empty program");
}

TEST_F(Machine, StopRequestFromAnotherThreadEndsARunawayLoop) {
  int top = as.here();
  as(vx_nop)(vx_jmp, top);  // while (1) {}
  // The stopper asks for a stop after 30 ms while run spins in the loop on this thread. Joining
  // before the checks keeps the thread from outliving the test.
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    engine.requestStop();
  });
  std::string failure = run();
  stopper.join();
  EXPECT_EQ(failure, "VX_Scripting::run(): stopped by request");
  EXPECT_EQ(engine.activations, 0);
  // Later runs fail the same way, before their first instruction.
  engine.opcodes.clear();
  as.push(1)(vx_ret);
  EXPECT_EQ(run(), "VX_Scripting::run(): stopped by request");
  // An empty stack shows the push never ran.
  EXPECT_EQ(engine.stack.size(), 0);
}

// What natives see of the stop request of the script that called them: the
// running script's own, also after a script run inside a native call ends,
// and nothing outside a script.
int stop_seen_inside = -1;
// -1 means the native never ran, so a missing call fails the checks.
int stop_seen_by_inner = -1;
int ask_stop() { return ScriptStopRequested() ? 1 : 0; }
int inner_ask() {
  stop_seen_by_inner = ask_stop();
  return 0;
}
int stop_then_run_inner() {
  // Asks the outer engine to stop from inside its own native call, then runs a second engine whose
  // native must see no request. Once that run returns, ask_stop must again see the outer request.
  stopping_engine->requestStop();
  // Another script, not asked to stop, run from this native call.
  Interpreter inner;
  NameSpace* scope = inner.global_ns;
  Assembler code(inner, scope);
  inner.addExternFunction("ask", new ExternFunction0<int>(&inner_ask, ""));
  code(vx_callef, inner.get_extern_function("ask"))(vx_ret);
  inner.run(0);
  stop_seen_inside = ask_stop();
  return 0;
}

TEST_F(Machine, NativesSeeTheStopRequestOfTheScriptThatCalledThem) {
  stopping_engine = &engine;
  engine.addExternFunction("ask", new ExternFunction0<int>(&ask_stop, ""));
  engine.addExternFunction("stop", new ExternFunction0<int>(&stop_then_run_inner, ""));
  int before = as.variable("before");
  as(vx_callef, engine.get_extern_function("ask"))(vx_popv, before);
  as(vx_callef, engine.get_extern_function("stop"))(vx_ret);
  // Outside any run there is no calling script, so the request reads false both before and after.
  EXPECT_FALSE(ScriptStopRequested());
  EXPECT_EQ(run(), kNothing);
  EXPECT_EQ(describe(var(before)), "int 0");
  EXPECT_EQ(stop_seen_by_inner, 0);
  EXPECT_EQ(stop_seen_inside, 1);
  EXPECT_FALSE(ScriptStopRequested());
}

}  // namespace
