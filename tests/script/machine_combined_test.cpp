// The machine's combined steps: without a hook it does common runs of
// instructions as one step. A run with a hook installed goes instruction by
// instruction, so it is the reference: both must leave the same variables,
// stack, program counter and failure.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "script/call_bindings.h"
#include "script/interpreter.h"
#include "script/namespace.h"
#include "tests/script/assembler.h"
#include "tests/script/engine_errors.h"
#include "tests/script/script_runner.h"
#include "tests/script/value_text.h"

namespace {

const std::string kNothing = "<nothing thrown>";

void quiet_hook(void*) {}

Variable raw_text(const char* bytes, int size) {
  Variable v;
  v.setType(Variable::STRING);
  v.string_v.SetBuffer(bytes, size);
  return v;
}

Variable with_identity(Variable v) {
  v.setTypeInfo(typeid(int));
  return v;
}

class Combined : public testing::Test {
protected:
  // Runs the program from word 0 with x and y set and `depth` values
  // already on the stack; everything the run leaves, as one text.
  std::string outcome(const Variable& x_value, const Variable& y_value, int depth, bool hooked) {
    engine.thread_function = hooked ? quiet_hook : nullptr;
    engine.stack.clear();
    for (int i = 0; i < depth; ++i) engine.stack.push(Variable(i));
    var(x) = x_value;
    var(y) = y_value;
    std::string text = thrown_text([&] { engine.run(0); });
    text += " | x " + held(var(x)) + " | y " + held(var(y)) + " | depth " + std::to_string(engine.stack.size());
    if (engine.stack.size() > depth) text += " | top " + held(engine.stack.top());
    return text;
  }

  // The program must give the same outcome with and without a hook for
  // every pair of values.
  void expect_same_as_plain(const std::vector<Variable>& values, int depth = 0) {
    for (const Variable& a : values)
      for (const Variable& b : values) {
        const std::string plain = outcome(a, b, depth, true);
        EXPECT_EQ(outcome(a, b, depth, false), plain) << held(a) << " , " << held(b);
      }
  }

  Variable& var(int ref) { return NameSpace::variable_at(&engine, ref).variable; }

  // Emits the tail that shows where a jump went: "fell" when it fell
  // through, "jumped" at the landing of `hole`.
  void emit_fell_or_jumped(int hole) {
    as.push(Variable("fell"))(vx_ret);
    as.land(hole);
    as.push(Variable("jumped"))(vx_ret);
  }

  Interpreter engine;
  NameSpace* global = engine.global_ns;  // owned by the engine
  Assembler as{engine, global};
  int x = as.variable("x");
  int y = as.variable("y");
};

const std::vector<Variable>& numbers() {
  static const std::vector<Variable> values = {0, 1, -1, 7, INT_MAX, INT_MIN, 2.5f, -0.0f, std::nanf(""), Variable()};
  return values;
}

int pointed_at = 0;

const std::vector<Variable>& texts() {
  static const std::vector<Variable> values = {
      Variable(""),
      Variable("ab"),
      Variable(static_cast<const char*>(nullptr)),
      raw_text("r\0w", 3),
      raw_text("rawlonger", 3),
      with_identity(Variable("id")),
      42,
      -1.5f,
      Variable(static_cast<const void*>(&pointed_at)),
  };
  return values;
}

// Updates of a variable by a constant, by another variable and by itself.
TEST_F(Combined, UpdateInPlace) {
  for (int op : {vx_add, vx_sub}) {
    for (int second : {vx_pushv, vx_pushc}) {
      engine.opcodes.clear();
      as(vx_pushv, x);
      if (second == vx_pushv)
        as(vx_pushv, y);
      else
        as.push(Variable("c"));
      as(op)(vx_popv, x)(vx_ret);
      expect_same_as_plain(numbers());
      expect_same_as_plain(texts());
    }
  }
  // x = x + x
  engine.opcodes.clear();
  as(vx_pushv, x)(vx_pushv, x)(vx_add)(vx_popv, x)(vx_ret);
  expect_same_as_plain(numbers());
  expect_same_as_plain(texts());
  // Storing into another variable is no update of x.
  engine.opcodes.clear();
  as(vx_pushv, x)(vx_pushv, y)(vx_add)(vx_popv, y)(vx_ret);
  expect_same_as_plain(texts());
}

// A native can leave raw bytes beyond the text in a variable's buffer
// itself; a copy takes the raw size, not the text's length, so such a text
// is never grown in place.
TEST_F(Combined, RawBytesBeyondTheTextInTheVariable) {
  as(vx_pushv, x)(vx_pushv, y)(vx_add)(vx_popv, x)(vx_ret);
  for (int raw : {x, y}) {
    std::string left[2];
    for (bool hooked : {true, false}) {
      engine.thread_function = hooked ? quiet_hook : nullptr;
      var(x) = Variable("hi");
      var(y) = Variable("yo");
      var(raw).string_v.Allocate(8);
      var(raw).string_v.SetLenAftherSetBuffer(5);
      ASSERT_EQ(thrown_text([&] { engine.run(0); }), kNothing);
      left[hooked] = held(var(x));
    }
    EXPECT_EQ(left[false], left[true]);
    EXPECT_EQ(var(x).string_v.size(), 7);
  }
}

// A text at the length limit fails as the plain `+` does, and a growing
// text stays whole across many appends.
TEST_F(Combined, AppendsAtTheLimitAndManyAppends) {
  engine.opcodes.clear();
  as(vx_pushv, x)(vx_pushv, y)(vx_add)(vx_popv, x)(vx_ret);
  const Variable full(std::string(Variable::kMaxTextLength - 1, 'x').c_str());
  // What a run leaves, with the long text shown by its size.
  auto at_limit = [&](const Variable& added, bool hooked) {
    engine.thread_function = hooked ? quiet_hook : nullptr;
    engine.stack.clear();
    var(x) = full;
    var(y) = added;
    const std::string failure = thrown_text([&] { engine.run(0); });
    return failure + " | size " + std::to_string(var(x).string_v.size()) + " | depth " +
           std::to_string(engine.stack.size());
  };
  for (const Variable& added : {Variable("a"), Variable("ab"), Variable(5), Variable(12345)})
    EXPECT_EQ(at_limit(added, false), at_limit(added, true)) << held(added);
  EXPECT_EQ(at_limit(Variable("ab"), false), "VX_Variable::operator+(): string too long | size 67108863 | depth 1");

  // for (i = 0; i < 3000; i++) { x = x + i; x = x + ","; }
  engine.opcodes.clear();
  const int i = as.variable("i");
  as.push(0)(vx_popv, i);
  const int top = as.here();
  as(vx_pushv, i).push(3000)(vx_lt);
  const int done = as.jump(vx_jz);
  as(vx_pushv, x)(vx_pushv, i)(vx_add)(vx_popv, x);
  as(vx_pushv, x).push(Variable(","))(vx_add)(vx_popv, x);
  as(vx_incv, i)(vx_jmp, top);
  as.land(done);
  as(vx_pushv, x)(vx_ret);
  std::string expected;
  for (int n = 0; n < 3000; ++n) expected += std::to_string(n) + ",";
  EXPECT_EQ(outcome(Variable(""), 0, 0, false), outcome(Variable(""), 0, 0, true));
  EXPECT_EQ(std::string(var(x).string_v.GetData(), var(x).string_v.size()), expected);
}

// pushv x, push y, add|sub|mul leaves x op y on the stack, and needs two
// free slots as the plain pushes do.
TEST_F(Combined, PushedResults) {
  for (int op : {vx_add, vx_sub, vx_mul}) {
    engine.opcodes.clear();
    as(vx_pushv, x)(vx_pushv, y)(op)(vx_ret);
    expect_same_as_plain(numbers());
    expect_same_as_plain({Variable("s"), 3});
    for (int depth : {Interpreter::kStackSize - 2, Interpreter::kStackSize - 1, Interpreter::kStackSize})
      expect_same_as_plain({1, INT_MAX}, depth);
  }
  // At the very end of the program, with no vx_ret after it.
  engine.opcodes.clear();
  as(vx_pushv, x)(vx_pushv, y)(vx_add);
  expect_same_as_plain({1, 2});
}

// Every combined step that stands for two pushes needs the two free slots
// the plain pushes need: on a full stack it fails as they fail.
TEST_F(Combined, StepsThatPushFailOnAFullStack) {
  const std::vector<std::vector<int>> programs = {
      {vx_pushv, x, vx_pushv, y, vx_add, vx_popv, x, vx_ret},                // x = x + y
      {vx_pushv, x, vx_pushv, y, vx_lt, vx_jz, 8, vx_ret, vx_ret},           // if (x < y)
      {vx_pushv, x, vx_pushv, y, vx_jlt, 7, vx_ret, vx_ret},                 // fused
      {vx_incv, x, vx_jmp, 4, vx_pushv, x, vx_pushv, y, vx_jlt, 0, vx_ret},  // x++ then x < y
  };
  for (const auto& words : programs) {
    engine.opcodes.clear();
    for (int word : words) engine.opcodes.append(word);
    for (int depth : {Interpreter::kStackSize - 2, Interpreter::kStackSize - 1, Interpreter::kStackSize})
      expect_same_as_plain({1, 5, Variable("s")}, depth);
  }
}

// Every relation, before jz and jnz and as a fused jump, decides as the
// plain instructions do.
TEST_F(Combined, ComparisonsAndJumps) {
  const std::vector<Variable> values = {0, 1, -1, INT_MAX, INT_MIN, 1.0f, std::nanf(""), Variable("1")};
  for (int relation = 0; relation < 6; ++relation) {
    for (int jump : {vx_jz, vx_jnz}) {
      engine.opcodes.clear();
      as(vx_pushv, x)(vx_pushv, y)(vx_eq + relation);
      emit_fell_or_jumped(as.jump(jump));
      expect_same_as_plain(values);
    }
    engine.opcodes.clear();
    as(vx_pushv, x).push(1);
    emit_fell_or_jumped(as.jump(vx_jeq + relation));
    expect_same_as_plain(values);
  }
}

// Bad references, jumps out of the program and runs cut off by its end
// fail as the plain instructions fail.
TEST_F(Combined, FaultsAreThePlainInstructionsFaults) {
  const int bad_variable = scope_ref(0, 999);
  const int bad_scope = scope_ref(999, 0);
  const std::vector<std::vector<int>> programs = {
      {vx_pushv, x, vx_pushv, bad_variable, vx_add, vx_popv, x, vx_ret},
      {vx_pushv, bad_scope, vx_pushv, y, vx_add, vx_popv, bad_scope, vx_ret},
      {vx_pushv, x, vx_pushc, bad_variable, vx_lt, vx_jz, 0, vx_ret},
      {vx_pushv, x, vx_pushv, y, vx_lt, vx_jnz, 1000, vx_ret},
      {vx_pushv, x, vx_pushv, y, vx_jlt, 1000, vx_ret},
      {vx_pushv, x, vx_pushv, y, vx_lt, vx_jz},
      {vx_pushv, x, vx_pushv, y, vx_jlt},
      {vx_pushv, x, vx_pushv, y, vx_add, vx_popv},
      {vx_incv, x, vx_jmp, 1000},
      {vx_incv, x, vx_jmp},
      // Targets before the program's start.
      {vx_incv, x, vx_jmp, -1, vx_ret},
      {vx_pushv, x, vx_pushv, y, vx_lt, vx_jnz, -1, vx_pushv, x, vx_pushv, y, vx_ge, vx_jnz, -1, vx_ret},
      {vx_pushv, x, vx_pushv, y, vx_jlt, -1, vx_pushv, x, vx_pushv, y, vx_jge, -1, vx_ret},
  };
  for (const auto& words : programs) {
    engine.opcodes.clear();
    for (int word : words) engine.opcodes.append(word);
    expect_same_as_plain({0, 1, 2.5f});
  }
}

// for (x = 0; x < 10; x++) y = y + x, with the counting step combined.
TEST_F(Combined, CountingLoop) {
  as.push(0)(vx_popv, x);
  const int top = as.here();
  as(vx_pushv, x).push(10);
  const int done = as.jump(vx_jge);
  as(vx_pushv, y)(vx_pushv, x)(vx_add)(vx_popv, y)(vx_incv, x)(vx_jmp, top);
  as.land(done);
  as(vx_pushv, y)(vx_ret);
  EXPECT_EQ(outcome(0, 0, 0, false), outcome(0, 0, 0, true));
  EXPECT_EQ(describe(var(y)), "int 45");
}

// for (; x < y; x++) z = z + 1, the test after the step written both ways,
// with counters and limits of every kind: the step and the test run plain
// where their operands need it.
TEST_F(Combined, CountingStepAndTest) {
  const int z = as.variable("z");
  for (bool fused : {true, false}) {
    engine.opcodes.clear();
    as.push(0)(vx_popv, z);
    const int top = as.here();
    as(vx_pushv, x)(vx_pushv, y);
    int done;
    if (fused) {
      done = as.jump(vx_jge);
    } else {
      as(vx_lt);
      done = as.jump(vx_jz);
    }
    as(vx_pushv, z).push(1)(vx_add)(vx_popv, z)(vx_incv, x)(vx_jmp, top);
    as.land(done);
    as(vx_pushv, z)(vx_ret);
    expect_same_as_plain({0, 3, -2, 10, 2.5f, Variable("s"), Variable()});
  }
}

// Native code may add to the scopes in the middle of a run, which can move
// their tables; the host may rewrite the program between two runs. Steps
// decoded before must not be used after either.
Interpreter* changing_engine = nullptr;
int grow_scope() {
  for (int i = 0; i < 200; ++i)
    changing_engine->global_ns->add_variable(Variable::INT, ("added" + std::to_string(i)).c_str());
  return 0;
}

TEST_F(Combined, ScopeAndHostChangesAreSeen) {
  changing_engine = &engine;
  engine.addExternFunction("grow", new ExternFunction0<int>(&grow_scope, ""));
  const int eight = global->add_constant(8);
  // while (x < 100) { x++; y = y + x; if (x == 3) grow(); }
  const int top = as.here();
  as(vx_pushv, x);
  const int limit_word = as.here() + 1;
  as.push(100);
  const int done = as.jump(vx_jge);
  as(vx_incv, x)(vx_pushv, y)(vx_pushv, x)(vx_add)(vx_popv, y)(vx_pushv, x).push(3);
  const int skip = as.jump(vx_jne);
  as(vx_callef, engine.get_extern_function("grow"))(vx_pop);
  as.land(skip);
  as(vx_jmp, top);
  as.land(done);
  as(vx_pushv, y)(vx_ret);
  EXPECT_EQ(outcome(0, 0, 0, false),
            kNothing + " | x 1 identity none 100 | y 1 identity none 5050 | depth 1 | top 1 identity none 5050");

  // The host changes the limit between two runs (from x = 4 on, the
  // native is not called again).
  EXPECT_EQ(outcome(4, 0, 0, false),
            kNothing + " | x 1 identity none 100 | y 1 identity none 5040 | depth 1 | top 1 identity none 5040");
  engine.opcodes[limit_word] = eight;
  EXPECT_EQ(outcome(4, 0, 0, false),
            kNothing + " | x 1 identity none 8 | y 1 identity none 26 | depth 1 | top 1 identity none 26");
}

// A native that installs the hook in the middle of a loop: from then on
// the hook runs after each instruction as it would have from the start.
int hook_calls = 0;
bool counting = false;
void counting_hook(void*) { hook_calls += counting; }
int install_hook() {
  changing_engine->thread_function = counting_hook;
  counting = true;
  return 0;
}

TEST_F(Combined, HookInstalledByANativeTakesEffectAtOnce) {
  changing_engine = &engine;
  engine.addExternFunction("install", new ExternFunction0<int>(&install_hook, ""));
  // for (x = 0; x < 50; x++) { if (x == 20) install(); y = y + x; }
  as.push(0)(vx_popv, x);
  const int top = as.here();
  as(vx_pushv, x).push(50);
  const int done = as.jump(vx_jge);
  as(vx_pushv, x).push(20);
  const int skip = as.jump(vx_jne);
  as(vx_callef, engine.get_extern_function("install"))(vx_pop);
  as.land(skip);
  as(vx_pushv, y)(vx_pushv, x)(vx_add)(vx_popv, y)(vx_incv, x)(vx_jmp, top);
  as.land(done);
  as(vx_pushv, y)(vx_ret);

  counting = false;
  hook_calls = 0;
  engine.thread_function = counting_hook;  // the reference: hooked from the start
  ASSERT_EQ(thrown_text([&] { engine.run(0); }), kNothing);
  const int expected = hook_calls;
  EXPECT_GT(expected, 0);

  counting = false;
  hook_calls = 0;
  engine.thread_function = nullptr;
  engine.stack.clear();
  var(y) = 0;
  ASSERT_EQ(thrown_text([&] { engine.run(0); }), kNothing);
  EXPECT_EQ(hook_calls, expected);
  EXPECT_EQ(describe(var(y)), "int 1225");
}

// A stop request ends loops made only of combined steps.
TEST_F(Combined, StopRequestEndsCombinedLoops) {
  const std::vector<std::vector<int>> loops = {
      {vx_incv, x, vx_jmp, 0},                        // for (;;) x++;
      {vx_pushv, x, vx_pushv, y, vx_jge, 0, vx_ret},  // while (x >= y);
      {vx_pushv, x, vx_pushv, y, vx_ge, vx_jnz, 0, vx_ret},
  };
  for (const auto& words : loops) {
    Interpreter stopped;
    NameSpace* scope = stopped.global_ns;
    Assembler code(stopped, scope);
    const int a = code.variable("x"), b = code.variable("y");
    ASSERT_EQ(a, x);
    ASSERT_EQ(b, y);
    for (int word : words) stopped.opcodes.append(word);
    std::thread stopper([&stopped] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      stopped.requestStop();
    });
    const std::string failure = thrown_text([&] { stopped.run(0); });
    stopper.join();
    EXPECT_EQ(failure, "VX_Scripting::run(): stopped by request");
    EXPECT_EQ(stopped.activations, 0);
  }
}

}  // namespace

namespace {

// A direct self-call saves and restores the variables of the function's
// scope and of every block inside it, in one order: each level must see its
// own a, b and c again after the nested call.
TEST(SelfCall, RestoresTheVariablesOfNestedBlocks) {
  const char* script =
      "int f(int n) {\n"
      "  int a = n;\n"
      "  int total = 0;\n"
      "  if (n > 0) {\n"
      "    int b = n * 10;\n"
      "    if (n > 0) {\n"
      "      int c = n * 100;\n"
      "      total = f(n - 1);\n"
      "      total = total + a + b + c;\n"
      "    }\n"
      "  }\n"
      "  if (n > 0) {\n"
      "    int d = n * 1000;\n"
      "    total = total + d;\n"
      "  }\n"
      "  return total;\n"
      "}\n"
      "return f(6);\n";
  for (bool hooked : {false, true}) {
    ScriptRunner runner;
    runner.engine.thread_function = hooked ? quiet_hook : nullptr;
    EXPECT_EQ(runner.run(script), "int 23331") << hooked;
  }
}

}  // namespace

namespace {

// Self-calls run inside their caller's loop: a hook that a native installs
// deep in the recursion is called after the same instructions as in a run
// hooked from the start, while each level still returns its own value.
TEST(SelfCall, HookInstalledDeepInTheRecursion) {
  const char* script =
      "int g(int n) {\n"
      "  if (n == 0) { install(); return 0; }\n"
      "  int r = g(n - 1);\n"
      "  return r + n;\n"
      "}\n"
      "return g(40);\n";
  int calls[2];
  for (bool hooked : {true, false}) {
    ScriptRunner runner;
    changing_engine = &runner.engine;
    runner.engine.addExternFunction("install", new ExternFunction0<int>(&install_hook, ""));
    counting = false;
    hook_calls = 0;
    runner.engine.thread_function = hooked ? counting_hook : nullptr;
    EXPECT_EQ(runner.run(script), "int 820") << hooked;
    EXPECT_EQ(runner.engine.activations, 0);
    calls[hooked] = hook_calls;
  }
  EXPECT_GT(calls[true], 0);
  EXPECT_EQ(calls[false], calls[true]);
}

}  // namespace
