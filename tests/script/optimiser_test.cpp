// The optimiser: listings before and after, and the same results with and
// without it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "script/call_bindings.h"
#include "script/interpreter.h"
#include "script/namespace.h"
#include "script/opcodes.h"
#include "tests/script/engine_errors.h"
#include "tests/script/script_runner.h"

namespace {

// Host function behind the script's "length"; a null text counts as length 0.
int text_length(const char* text) { return text ? static_cast<int>(std::strlen(text)) : 0; }

// A compiled script in an engine with the built-ins and a host function
// registered as "length".
struct Compiled {
  // The host function is registered before compiling so that scripts calling length() compile. A
  // compile error is kept as its thrown text, and "<nothing thrown>" means the compile succeeded.
  explicit Compiled(const char* text) {
    engine.addExternFunction("length", new ExternFunction1<int, const char*>(&text_length, ""));
    failure = thrown_text([&] { engine.compile_program(text, global); });
  }

  // "" or the failure as shown: the thrown text, or the logged detail.
  std::string optimise() {
    // The helper reports the sentinel "<nothing thrown>" when optimisation succeeds. A single
    // blank means the real detail went to the engine log instead, so the log is read.
    std::string thrown = thrown_text([&] { engine.optimize(); });
    if (thrown == "<nothing thrown>") return "";
    return thrown == " " ? logged_messages(engine.m_log) : thrown;
  }

  // Runs from `start` with the given arguments (the first ends on top).
  std::string run(int start = 0, std::initializer_list<Variable> arguments = {}) {
    // Clearing the stack stops a result left by an earlier run from being read as this run's
    // result.
    engine.stack.clear();
    // Pushing in reverse leaves the first argument on top: {a, b} pushes b, then a.
    for (auto a = std::rbegin(arguments); a != std::rend(arguments); ++a) engine.stack.push(*a);
    std::string thrown = thrown_text([&] { engine.run(start); });
    if (thrown != "<nothing thrown>") return thrown;
    // The script's result is whatever is on top of the stack after the run.
    return describe(engine.stack.pop());
  }

  // Returns a reference into the namespace's record, so begin and end read after optimise() show
  // any changes it made.
  NameSpace::NSFunction& function(const char* name) {
    return NameSpace::function_at(&engine, global->get_function(name));
  }

  // Words [from, to) as "mnemonic operand|...": constants by value, jump
  // targets by word index, other operands left out.
  std::string listing(int from = 0, int to = -1) {
    if (to < 0) to = engine.opcodes.size();
    std::string all;
    for (int p = from; p < to;) {
      const int op = engine.opcodes[p];
      // The mnemonic is the format text after its first three characters, cut at the first space
      // or newline.
      std::string item = kOpcodes[op].format + 3;
      item = item.substr(0, item.find_first_of(" \n"));
      if (op == vx_pushc) item += " " + describe(NameSpace::constant_at(&engine, engine.opcodes[p + 1]));
      // This relies on every jump opcode lying between vx_jmp and vx_jgt in opcode order.
      if (op >= vx_jmp && op <= vx_jgt) item += " " + std::to_string(engine.opcodes[p + 1]);
      all += (all.empty() ? "" : "|") + item;
      // Stepping over the operands keeps p on instruction starts, so `from` must itself be an
      // instruction start.
      p += 1 + kOpcodes[op].operands;
    }
    return all;
  }

  Interpreter engine;
  // This initialiser reads engine, so engine must stay declared above global.
  NameSpace* global = engine.global_ns;
  std::string failure;
};

struct ListingCase {
  const char* script;
  const char* before;
  const char* after;
};

TEST(Optimiser, FoldsAndFusesTopLevelCode) {
  // Folding keeps each region's word count, padding it with nop so jump targets stay valid. For 2
  // + 3 * 4, three two-word pushc plus mul and add make 8 words; the folded pushc int 14 takes 2
  // words, leaving 6 nop.
  const ListingCase cases[] = {
      {"return 2 + 3 * 4;", "pushc int 2|pushc int 3|pushc int 4|mul|add|ret",
       "pushc int 14|nop|nop|nop|nop|nop|nop|ret"},
      {"return !0;", "pushc int 0|not|ret", "pushc int 1|nop|ret"},
      {"return 1 + 2 > 2;", "pushc int 1|pushc int 2|add|pushc int 2|gt|ret",
       "pushc int 1|nop|nop|nop|nop|nop|nop|ret"},
      {"return \"a\" + 1;", "pushc string \"a\"|pushc int 1|add|ret", "pushc string \"a1\"|nop|nop|nop|ret"},
      {"return sqrt(16.0);", "pushc float 16|callef|ret", "pushc float 4|nop|nop|ret"},
      {"return pow(2, 3.0);", "pushc float 3|pushc int 2|callef|ret", "pushc float 8|nop|nop|nop|nop|ret"},
      {"return length(\"abcd\");", "pushc string \"abcd\"|callef|ret", "pushc int 4|nop|nop|ret"},
      // Not foldable by name, or with a variable among the arguments.
      {"return rand(10);", "pushc int 10|callef|ret", "pushc int 10|callef|ret"},
      {"return floor(2.5);", "pushc float 2.5|callef|ret", "pushc float 2.5|callef|ret"},
      {"int a = 4; return pow(a, 2.0);", "pushc int 4|popv|pushc float 2|pushv|callef|ret",
       "pushc int 4|popv|pushc float 2|pushv|callef|ret"},
      {"int a; return a + 1 + 2;", "pushv|pushc int 1|add|pushc int 2|add|ret",
       "pushv|pushc int 1|add|pushc int 2|add|ret"},
      // A comparison before a jump-when-true becomes one compare-and-jump;
      // before a jump-when-false it stays (the opposite relation is not its
      // negation for NaN); a constant condition is folded and keeps its jump.
      {"int a; int b; if (a < b) a = 1;", "pushv|pushv|lt|jz 11|pushc int 1|popv",
       "pushv|pushv|lt|jz 11|pushc int 1|popv"},
      {"int a; int b = 1; do { } while (a == b);", "pushc int 1|popv|pushv|pushv|eq|jnz 4",
       "pushc int 1|popv|pushv|pushv|jeq 4|nop"},
      {"int a; if (1 < 2) a = 1;", "pushc int 1|pushc int 2|lt|jz 11|pushc int 1|popv",
       "pushc int 1|nop|nop|nop|jz 11|pushc int 1|popv"},
  };
  for (const ListingCase& c : cases) {
    Compiled program(c.script);
    ASSERT_EQ(program.failure, "<nothing thrown>") << c.script;
    // The appended "return 0" is pushc int 0 plus ret, which is three words.
    const int end = program.engine.opcodes.size() - 3;  // without the appended "return 0"
    EXPECT_EQ(program.listing(0, end), c.before) << c.script;
    // The result is taken before optimising so it can be compared with the optimised run.
    const std::string unoptimised = program.run();
    EXPECT_EQ(program.optimise(), "") << c.script;
    EXPECT_EQ(program.listing(0, end), c.after) << c.script;
    EXPECT_EQ(program.run(), unoptimised) << c.script;
  }
}

// Inside a function body, folded code is packed toward the start and the nops go to its end, so
// begin, end and the code before the body stay put. Folding (1 + 1) and (2 + 3) saves 3 words
// each, so jz 27 becomes jz 24 and six nops trail. s steps 0, 2, 4, 6, 8 and stops at 8, and 8 * 5
// = 40.
TEST(Optimiser, PacksFunctionBodiesInPlace) {
  Compiled program("int f(int n) { int s = 0; while (s < n) { s = s + (1 + 1); } return s * (2 + 3); } return f(7);");
  ASSERT_EQ(program.failure, "<nothing thrown>");
  const NameSpace::NSFunction f = program.function("f");
  // Only the first two words are checked, and the next assertion on them expects them unchanged.
  const std::string jump_over = program.listing(0, 2);
  EXPECT_EQ(program.listing(f.begin, f.end),
            "popv|pushc int 0|popv|pushv|pushv|lt|jz 27|pushv|pushc int 1|pushc int 1|add|add|popv|jmp 8|"
            "pushv|pushc int 2|pushc int 3|add|mul|ret|pushc int 0|ret");
  EXPECT_EQ(program.optimise(), "");
  EXPECT_EQ(program.function("f").begin, f.begin);
  EXPECT_EQ(program.function("f").end, f.end);
  EXPECT_EQ(program.listing(0, 2), jump_over);
  EXPECT_EQ(program.listing(f.begin, f.end),
            "popv|pushc int 0|popv|pushv|pushv|lt|jz 24|pushv|pushc int 2|add|popv|jmp 8|"
            "pushv|pushc int 5|mul|ret|pushc int 0|ret|nop|nop|nop|nop|nop|nop");
  EXPECT_EQ(program.run(), "int 40");
}

TEST(Optimiser, FunctionsInsideFunctionsStayCallable) {
  Compiled program(
      "int f(int x) {"
      "  int g(int y) { if (y < 2) return 1 + 1; int h(int z) { return z * (3 - 1); } return h(y) * (2 + 3); }"
      "  return g(x) + (1 + 2);"
      "}"
      "return f(1) * 1000 + f(4);");
  ASSERT_EQ(program.failure, "<nothing thrown>");
  // f(1): g(1) is 2, and 2 + 3 = 5. f(4): h(4) is 8, g(4) is 8 * 5 = 40, and 40 + 3 = 43. Together
  // 5 * 1000 + 43 = 5043.
  ASSERT_EQ(program.run(), "int 5043");
  EXPECT_EQ(program.optimise(), "");
  EXPECT_EQ(program.run(), "int 5043");
  // Every record still starts on its first instruction.
  NameSpace::NSFunction& f = program.function("f");
  // g is declared in the scope owned by f, so it is found through f's namespace and not through
  // global.
  NameSpace* g_scope = f.ns;
  NameSpace::NSFunction& g = g_scope->functions[0];
  EXPECT_EQ(program.engine.opcodes[g.begin], vx_popv);
  EXPECT_EQ(program.engine.opcodes[g.end - 1], vx_ret);
  // Running g by itself with y = 4 gives h(4) * 5 = 40. This only works if g.begin still marks its
  // first instruction after packing.
  EXPECT_EQ(program.run(g.begin, {Variable(4)}), "int 40");
}

TEST(Optimiser, Failures) {
  const struct {
    const char* script;
    const char* failure;
  } cases[] = {
      // A fold runs the operator at load time, also in code that never runs.
      {"int x; if (0) { x = \"a\" - 1; }", "VX_Variable::operator-(): bad operands"},
      {"return 1 % 0;", "VX_Variable::operator%(): division by zero"},
      {"return sqrt(\"x\");", "sqrt(): unknown type of operand\n"},
  };
  for (const auto& c : cases) {
    Compiled program(c.script);
    ASSERT_EQ(program.failure, "<nothing thrown>") << c.script;
    EXPECT_EQ(program.optimise(), c.failure) << c.script;
  }

  Compiled unknown("int a = 1;");
  // Word 57 is appended after the compiled program; the message prints it in hex as 0x39.
  unknown.engine.opcodes.append(57);
  EXPECT_EQ(unknown.optimise(), "VX_Scripting::OPT() = unknown code 0x39");

  Compiled inside("int f() { return 1; }");
  NameSpace::NSFunction& f = inside.function("f");
  // Overwriting the first word of f's body checks that unknown codes are found inside functions
  // too.
  inside.engine.opcodes[f.begin] = 0x7f;
  EXPECT_EQ(inside.optimise(), "VX_Scripting::OPT() = unknown code 0x7f");
  // The log is cleared so that only the message from optimize_function is read back.
  inside.engine.m_log.m_logs.RemoveAll();
  // optimize_function throws a single blank and leaves its detail in the log.
  EXPECT_EQ(thrown_text([&] { inside.engine.optimize_function(f.begin, f.end); }), " ");
  EXPECT_EQ(logged_messages(inside.engine.m_log), "VX_Scripting::OPT_function() = unknown code 0x7f");

  // An interpreter that never compiled anything has no program to optimise.
  Interpreter empty;
  EXPECT_EQ(thrown_text([&] { empty.optimize(); }), "VX_Scripting::OPT() = empty program");
}

// Scripts whose results must not depend on the optimiser.
TEST(Optimiser, SameResultsWithAndWithout) {
  const char* const scripts[] = {
      "return 7 / 2 + 7 % 3 - -2;",
      "return (1 < 2) + (2 <= 2) * 10 + (3 >= 4) * 100 + (1 != 1) * 1000 + (2 == 2.0) * 10000;",
      "return (6 & 3) + (6 | 1) * 10 + (6 ^ 3) * 100 + (1 && 0) * 1000 + (0 || 2) * 10000;",
      "return \"ab\" + 1.5 + 2;",
      "return \"abc\" < \"abd\";",
      "float x = 1.0; int i; for (i = 0; i < 10; i++) { x = x * 1.5; } return x;",
      "int f(int n) { if (n < 2) return 1; return n * f(n - 1); } return f(10);",
      "int fib(int n) { if (n <= 1) return n; return fib(n - 1) + fib(n - 2); } return fib(15);",
      "int s = 0; int i = 0; while (i != 100) { if (i % 3 == 0) s = s + i; else s = s - 1; i = i + (2 - 1); } return "
      "s;",
      "int s = 0; int i = 10; do { s = s + i; i--; } while (i > 0); return s;",
      "int count(int n) { int c = 0; int i; for (i = 0; i < n; i++) { if (i > 5) break; c = c + 1; } return c; }"
      " return count(3) * 10 + count(50);",
      "string s = \"\"; int i; for (i = 0; i < 5; i++) s = s + (2 + 3); return s;",
      "return sqrt(4.0) + pow(2, 10.0) + floor(2.5) + length(\"xyz\");",
      // Every comparison with NaN is false, its conditions included.
      "float n = 0.0 / 0; int c = 0; if (n < 1) c = c + 1; if (n >= 1) c = c + 10; if (n == 1) c = c + 100;"
      " if (n != 1) c = c + 1000; if (n > 1) c = c + 10000; if (n <= 1) c = c + 100000; return c;",
      "float n = 0.0 / 0; int i = 0; while (n < 1) { i++; if (i > 3) break; } return i;",
      "float n = 0.0 / 0; int i = 0; do { i++; } while (n > 1 && i < 3); return i;",
      "int a = 1; string s = \"a\"; if (a < s) return 1; return 2;",
      "int a = 1; string s = \"a\"; while (a == s) return 1; return 2;",
  };
  for (const char* script : scripts) {
    // Two separate compiles, so optimising one leaves the other's code as compiled. The optimised
    // copy is optimised before either program runs.
    Compiled plain(script), optimised(script);
    ASSERT_EQ(plain.failure, "<nothing thrown>") << script;
    ASSERT_EQ(optimised.optimise(), "") << script;
    EXPECT_EQ(optimised.run(), plain.run()) << script;
  }
}

}  // namespace
