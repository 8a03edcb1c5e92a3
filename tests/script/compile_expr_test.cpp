// The expression compiler: values and priorities of whole expressions run on
// the machine, the byte code it emits, literals, calls with their argument
// matching, and every failure text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/call_bindings.h"
#include "script/extern_class.h"
#include "script/opcodes.h"
#include "tests/script/script_runner.h"

namespace {

// One table row: the expression or script text and the exact string the runner reports for it,
// either a typed value such as "int 14" or a failure text.
struct Case {
  const char* text;
  const char* expected;
};

// Runs "return <expression>;" in a fresh engine with the given declarations
// in front of it.
std::string value_of(const std::string& expression, const std::string& declarations = "") {
  // A fresh runner for each call, so names declared for one case never leak into the next; the
  // declarations come first so the returned expression can use them.
  ScriptRunner script;
  return script.run((declarations + " return " + expression + ";").c_str());
}

// Each case pins one rule of priority or associativity by picking values where another grouping
// gives another result: "3 > 2 > 1" reads as (3 > 2) > 1, that is 1 > 1, giving 0, and "1 || 0 &&
// 0" reads as (1 || 0) && 0, giving 0 where C grouping would give 1.
TEST(ExpressionValues, ArithmeticPriorityAndGrouping) {
  const Case cases[] = {
      {"2 + 3 * 4", "int 14"},
      {"(2 + 3) * 4", "int 20"},
      {"10 - 4 - 3", "int 3"},
      {"2 * 3 % 4", "int 2"},
      {"7 / 2", "float 3.5"},  // division always gives a float
      {"7 % 3", "int 1"},
      {"-2 * 3", "int -6"},
      {"- -5", "int 5"},
      {"+5", "int 5"},
      {"!!7", "int 1"},
      {"!0", "int 1"},
      {"-(2 + 3) * 2", "int -10"},
      {"1 < 2 == 1", "int 1"},  // comparisons share one level, left first
      {"3 > 2 > 1", "int 0"},
      {"1 + 2 == 3", "int 1"},
      {"1 || 0 && 0", "int 0"},  // && and || share one level: (1 || 0) && 0
      {"0 && 1 || 1", "int 1"},
      {"6 & 3", "int 2"},
      {"6 | 3", "int 7"},
      {"6 ^ 3", "int 5"},
      {"1 | 2 == 2", "int 1"},  // bit operators bind looser than comparisons
      {"2 & 3 && 4", "int 1"},
      {"1 != 2", "int 1"},
      {"2 <= 2", "int 1"},
      {"3 >= 4", "int 0"},
      {"((((1))))", "int 1"},
      {"1.5 + 1", "float 2.5"},
      {"\"ab\" + \"cd\"", "string \"abcd\""},
  };
  // Streaming c.text into the failure names the row that broke, since every row shares this one
  // loop.
  for (const Case& c : cases) EXPECT_EQ(value_of(c.text), c.expected) << c.text;
}

// Number, character and string literals as the tokenizer reads them; "0xffffffff" comes out as int
// -1, so a hex value keeps its bits in a signed int.
TEST(ExpressionValues, Literals) {
  const Case cases[] = {
      {"5", "int 5"},
      {"010", "int 10"},  // leading zeros are decimal
      {"0x10", "int 16"},
      {"0XfF", "int 255"},
      {"0xffffffff", "int -1"},
      {"0.5", "float 0.5"},
      {"5e-1", "float 0.5"},
      {"2E2", "float 200"},
      {"2f", "int 2"},
      {"'a'", "int 97"},
      {"' '", "int 32"},
      {"'''", "int 39"},
      {"\"a\" \"b\"\n  \"c\"", "string \"abc\""},  // adjacent literals form one
      {"\"\"", "string \"\""},
      {"\"tab\\there\"", "string \"tab\there\""},
      {"\"\\041\"", "string \"!\""},
      {"\"a\\0b\"", "string \"a\""},  // \0 without two octal digits ends the value
      {"\"\\\"q\\\"\"", "string \"\"q\"\""},
      {"\"\\\\\\?\\'\"", "string \"\\?'\""},
      {"\"(;,)\"", "string \"(;,)\""},
  };
  for (const Case& c : cases) EXPECT_EQ(value_of(c.text), c.expected) << c.text;
  // The expected text holds the real control bytes, so each of the six escapes must turn into the
  // single C character of the same letter.
  EXPECT_EQ(value_of("\"\\a\\b\\f\\n\\r\\v\""), "string \"\a\b\f\n\r\v\"");
}

// One declaration text serves every row and gives an operand of each kind: variable, float,
// string, indexed and keyed array, script function, and the global-scope form "::v". For instance
// a[1] + a[v - 2] is 20 + a[2], that is 20 + 30 = 50, and sub(sq(3), sub(5, 4)) is 9 - 1 = 8.
TEST(ExpressionValues, OperandsOfEveryKind) {
  const std::string declarations =
      "int v = 4; float f = 0.25; string s = \"x\"; int a[3] = {10, 20, 30}; int m[] = {\"k\": 7};"
      "int sq(int n) { return n * n; } int sub(int a, int b) { return a - b; }";
  const Case cases[] = {
      {"v * 2", "int 8"},
      {"f + v", "float 4.25"},
      {"s + s", "string \"xx\""},
      {"a[1] + a[v - 2]", "int 50"},
      {"m[\"k\"]", "int 7"},
      {"sq(v) + 1", "int 17"},
      {"sq(sq(2))", "int 16"},
      {"sub(10, 3)", "int 7"},  // the first argument is the first parameter
      {"sub(sq(3), sub(5, 4))", "int 8"},
      {"::v", "int 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_of(c.text, declarations), c.expected) << c.text;
}

// The listing of the program that an expression compiles to, one mnemonic
// per instruction, constants shown by value.
std::string listing(ScriptRunner& script) {
  // Instruction lengths come from kOpcodes: each step skips the opcode word plus its operand
  // count, so a wrong count in the table or a cut-off program would misalign every later mnemonic.
  std::string out;
  const Vector<int>& words = script.engine.opcodes;
  for (int pc = 0; pc < words.size();) {
    int op = words[pc];
    if (!out.empty()) out += " ";
    std::string mnemonic = kOpcodes[op].format;
    // The mnemonic is the format text up to its first blank or newline; the rest of the format is
    // dropped.
    out += mnemonic.substr(0, mnemonic.find_first_of(" \n"));
    // The operand of vx_pushc is an index into the constant table, so it is looked up and shown by
    // value, which keeps the listing independent of where the constants landed.
    if (op == vx_pushc) out += "(" + describe(NameSpace::constant_at(&script.engine, words[pc + 1])) + ")";
    pc += 1 + kOpcodes[op].operands;
  }
  return out;
}

// The compiler emits postfix code, operands first and each operator once its operands are in
// place: "2 + 3 * 4" pushes 2, 3 and 4, multiplies, then adds.
TEST(ExpressionCode, PostfixOrderOfOperatorsAndOperands) {
  const Case cases[] = {
      {"2 + 3 * 4", "vx_pushc(int 2) vx_pushc(int 3) vx_pushc(int 4) vx_mul vx_add"},
      {"(2 + 3) * 4", "vx_pushc(int 2) vx_pushc(int 3) vx_add vx_pushc(int 4) vx_mul"},
      {"-2 * 3", "vx_pushc(int 2) vx_neg vx_pushc(int 3) vx_mul"},
      {"+2", "vx_pushc(int 2)"},  // a prefix "+" emits nothing
      {"!-2", "vx_pushc(int 2) vx_neg vx_not"},
      {"1 == 2 && 3", "vx_pushc(int 1) vx_pushc(int 2) vx_eq vx_pushc(int 3) vx_and"},
      {"", ""},  // the empty expression compiles to no code
  };
  for (const Case& c : cases) {
    ScriptRunner script;
    // parse_expression appends straight to engine.opcodes with no surrounding return, so the
    // listing shows only the expression's own code.
    script.engine.parse_expression(c.text, script.global);
    EXPECT_EQ(listing(script), c.expected) << c.text;
  }
}

// With pushv and callf each one word plus one operand, the layout is pushv b at 0, callf g at 2,
// pushv a at 4, callf f at 6; the checks on words 1 and 5 prove that b, the last argument's
// operand, is pushed before a.
TEST(ExpressionCode, CallArgumentsAreEvaluatedLastFirst) {
  ScriptRunner script;
  ASSERT_EQ(script.compile("int a = 1; int b = 2; int g(int x) { return x; } int f(int x, int y) { return x; }"), "");
  // compile left the declarations and function bodies in the program; clearing it makes word 0 the
  // first word of the expression.
  script.engine.opcodes.clear();
  script.engine.parse_expression("f(a, g(b))", script.global);
  EXPECT_EQ(listing(script), "vx_pushv vx_callf vx_pushv vx_callf");
  EXPECT_EQ(script.engine.opcodes[1], script.global->get_variable("b"));
  EXPECT_EQ(script.engine.opcodes[5], script.global->get_variable("a"));
}

// A bare array name pushes the whole array with vx_pusha; an indexed read evaluates the index,
// here i + 1, and then reads the element with vx_pushav.
TEST(ExpressionCode, ArraysPassedWholeOrReadByElement) {
  ScriptRunner script;
  ASSERT_EQ(script.compile("int a[2]; int i;"), "");
  script.engine.opcodes.clear();
  script.engine.parse_expression("a", script.global);
  EXPECT_EQ(listing(script), "vx_pusha");
  script.engine.opcodes.clear();
  script.engine.parse_expression("a[i + 1]", script.global);
  EXPECT_EQ(listing(script), "vx_pushv vx_pushc(int 1) vx_add vx_pushav");
}

// A native class for the tests: ticks grows across calls on one object, so the order of calls
// shows in the results.
struct Clock {
  int ticks = 0;
  int tick(int n) { return ticks += n; }
  // span packs its three arguments into decimal digits, so a result such as 127 shows which value
  // landed in which parameter.
  int span(int a, int b, int c) { return a * 100 + b * 10 + c; }
};

// The same digit packing as Clock::span: sum3(1, 2) giving 120 shows that the missing third
// argument came from the default 0.
int sum3(int a, int b, int c) { return a * 100 + b * 10 + c; }
int first_of_many(int a) { return a; }
int answer() { return 42; }
int host_number = 9;

// An engine with a native class "Clock", native functions and a host
// variable.
class NativeScript : public ScriptRunner {
public:
  NativeScript() {
    // Clock is built with no constructor arguments, so its default text is empty.
    auto* clocks = new ExternClass0<Clock>("");
    // The last argument is the default text, one entry per parameter: with "1", c.tick() runs
    // tick(1). In "c.tick(); return c->tick(4) + c.tick();" ticks goes 1, then 5, then 6, and 5 +
    // 6 = 11 shows that the left operand is called first.
    clocks->addClassFunction("tick", new ExternClassFunction1<Clock, int, int>(&Clock::tick, "1"));
    // ",,7" leaves the first two parameters without a default and gives the third 7, so span(1, 2)
    // yields 127 while span(1) fails for want of a default for the second.
    clocks->addClassFunction("span", new ExternClassFunction3<Clock, int, int, int, int>(&Clock::span, ",,7"));
    engine.addExternClass("Clock", clocks);
    engine.addExternFunction("sum3", new ExternFunction3<int, int, int, int>(&sum3, ",,0"));
    // ",..." marks a variable argument list after the one declared parameter; many(5, 6, 7) still
    // returns 5.
    engine.addExternFunction("many", new ExternFunction1<int, int>(&first_of_many, ",..."));
    engine.addExternFunction("answer", new ExternFunction0<int>(&answer, ""));
    // Two default entries for a single parameter: a call that passes its argument runs, but one
    // that needs the defaults fails with "too many default arguments".
    engine.addExternFunction("overfilled", new ExternFunction1<int, int>(&first_of_many, "5,6"));
    // host reads host_number, 9, so answer() + host is 42 + 9 = 51.
    engine.addExternVariable("host", new ExternVariable<int>(&host_number));
  }
};

TEST(ExpressionCalls, NativeArgumentsCompletedFromDefaults) {
  const Case cases[] = {
      {"return sum3(1, 2, 3);", "int 123"},
      {"return sum3(1, 2);", "int 120"},  // the third from the default text
      {"return sum3(1);", "VX_Scripting::PR_args() = can't read 1 default argument"},
      {"return sum3(1, 2, 3, 4);",
       "VX_Scripting::PR_args() = it isn't a function with the variable number of arguments"},
      {"return many(5, 6, 7) + 0;", "int 5"},  // further values leave the stack with the call
      {"return many(5) + 0;", "int 5"},
      {"return answer() + host;", "int 51"},
      {"return overfilled(1);", "int 1"},
      {"return overfilled();", "VX_Scripting::PR_args() = too many default arguments"},
      {"return answer + 1;", "VX_Scripting::PR_args() = it isn't a function with the variable number of arguments"},
      {"return answer;", "int 42"},  // a name without "(" takes the rest as its arguments
      {"Clock c = new Clock(); c.tick(); return c->tick(4) + c.tick();", "int 11"},
      {"Clock c = new Clock(); return c.span(1, 2);", "int 127"},
      {"Clock c = new Clock(); return c.span(1);", "VX_Scripting::PR_args() = can't read 1 default argument"},
      {"Clock c = new Clock(); return c.stop();",
       "VX_Scripting::PR_class() = function \"stop\" is not the function of class \"Clock\""},
      {"Clock c = new Clock(); return c == c;", "int 1"},
  };
  for (const Case& c : cases) {
    // A new NativeScript for each row, so each Clock starts with ticks at 0 and the registrations
    // are made once per engine.
    NativeScript script;
    EXPECT_EQ(script.run(c.text), c.expected) << c.text;
  }
}

// An unknown name is reported in two places: the thrown text is a lone blank and the message
// itself is in the engine's log.
TEST(ExpressionCalls, CallOfANameThatIsNoFunction) {
  ScriptRunner script;
  EXPECT_EQ(thrown_text([&] { script.engine.parse_function("nothing", "1", script.global); }), " ");
  EXPECT_EQ(logged_messages(script.engine.m_log), "Interpreter::parse_function(): unknown function \"nothing\"");
}

// A name used without "(" takes the rest of the expression as its argument text, so "f + 1" counts
// "+ 1" as an argument and is refused, while "(f) + 1" fails on the count of parentheses instead.
// A comma inside a quoted argument stays part of that string.
TEST(ExpressionCalls, ScriptFunctionArgumentCounts) {
  const Case cases[] = {
      {"int f(int a, int b) { return a - b; } return f(5, 3);", "int 2"},
      {"int f(int a, int b) { return a - b; } return f(5, 3, 1);", "VX_Scripting::PR_args() = too many arguments"},
      {"int f(int a, int b) { return a - b; } return f(5);", "VX_Scripting::PR_args() = too few arguments"},
      {"int f(int a, int b) { return a - b; } return f(5, , 3);", "VX_Scripting::PR_args() = too few arguments"},
      {"int f(int a) { return a; } return f(\"a,b\");", "string \"a,b\""},
      {"int f() { return 3; } return f + 1;", "VX_Scripting::PR_args() = too many arguments"},
      {"int f() { return 3; } return (f) + 1;",
       "VX_Scripting::read_block() = some errors with counts of '(' and ')' symbols"},
  };
  for (const Case& c : cases) {
    ScriptRunner script;
    EXPECT_EQ(script.run(c.text), c.expected) << c.text;
  }
}

// Each row starts from a NativeScript with v, a, x and the Clock c declared, so every name and
// type is known and only the expression text can fail.
TEST(ExpressionErrors, TextsOfTheExpressionCompiler) {
  const std::string vars = "int v; int a[2]; float x; Clock c; ";
  const Case cases[] = {
      {"v (1)", "VX_Scripting::PR_expression() = error before \"(\""},
      {"(v +)", "VX_Scriptingr::PR_expression() = error before \")\""},
      {"* v", "VX_Scripting::PR_expression() = bad unary operator '*' in \"* v\" expression"},
      {"v ! 1", "VX_Scripting::PR_expression() = unknown token '!' in \"v ! 1\" expression"},
      {"v = 1", "VX_Scripting::PR_expression() = unknown token '=' in \"v = 1\" expression"},
      {"v + == 1", "VX_Scripting::PR_expression() = error before \" \""},
      {"v 2", "VX_Scripting::PR_expression(): error before \"2\""},
      {"v \"s\"", "VX_Scripting::PR_expression(): error before \"s\""},
      {"v v", "VX_Scripting::PR_expression(): error before \"v\""},
      {"v 'a'", "VX_Scripting::PR_expression(): error before \"'a'\""},
      {"v # 1", "VX_Scripting::PR_expression(): unknown token '#' in \"v # 1\" expression"},
      {"nothing + 1", "VX_Scripting::PR_expression() = unknown token \"nothing\" in \"nothing + 1\" expression"},
      {"(v + 1", "VX_Scripting::PR_expression(): unknown operation 0x1f in \"(v + 1\" expression"},
      {"v.x", "VX_Scripting::swizzle() =  unknown dot ... only pointer (class)-> \"x\""},
      {"a[0].y", "VX_Scripting::swizzle() =  unknown dot ... only pointer (class)-> \"y\""},
      {"c.", "VX_Scripting::RD_name() = bad name"},
      {"\"\\q\"", "VX_Scripting::CV_string() = unsupported string code \\q"},
      {"'ab'", "VX_Scripting::PR_expression(): unknown token ''' in \"'ab'\" expression"},
      {"'\\n'", "VX_Scripting::PR_expression(): unknown token ''' in \"'\\n'\" expression"},
      {".5", "VX_Scripting::PR_expression() = bad number \"\" in \".5\" expression"},
      {"nope(1)", "VX_Scripting::PR_expression() = unknown token \"nope\" in \"nope(1)\" expression"},
  };
  for (const Case& c : cases) {
    NativeScript script;
    ASSERT_EQ(script.compile(vars.c_str()), "");
    std::string failed = thrown_text([&] { script.engine.parse_expression(c.text, script.global); });
    // Some failures throw a lone blank and log their text; reading the log in that case lets one
    // expected string cover either way of reporting.
    if (failed == " ") failed = logged_messages(script.engine.m_log);
    EXPECT_EQ(failed, c.expected) << c.text;
  }
}

// 1025 leading minus signs are more prefix operators than the operator stack accepts, and the
// stray ")" in "1)" pops an operator that was never pushed.
TEST(ExpressionErrors, OperatorStackLimits) {
  ScriptRunner script;
  std::string deep(1025, '-');
  deep += "1";
  EXPECT_EQ(thrown_text([&] { script.engine.parse_expression(deep.c_str(), script.global); }),
            "Stack::push(): stack overflow\n");
  EXPECT_EQ(thrown_text([&] { script.engine.parse_expression("1)", script.global); }),
            "Stack::top(): stack underflow\n");
}

// Mended: these compiled to code that took a missing operand from whatever
// lay on the value stack, or read past the end of the text.
TEST(ExpressionErrors, MissingOperandsAndIncompleteLiteralsAreRefused) {
  // Each row is a statement, so the statement compiler reaches the expression compiler. An
  // operator with no operand after or before it is refused by name, "0x" with no digits is a bad
  // number, an empty right side or index is an empty expression, and a trailing blank argument
  // just ends the list, so f(1, ) runs as f(1).
  const Case cases[] = {
      {"return 1 +;", "VX_Scripting::PR_expression() = missing operand at the end of \"1 +\" expression"},
      {"return -;", "VX_Scripting::PR_expression() = missing operand at the end of \"-\" expression"},
      {"return == 1;", "VX_Scripting::PR_expression() = missing operand before \"==\" in \"== 1\" expression"},
      {"return (< 1);", "VX_Scripting::PR_expression() = missing operand before \"<\" in \"(< 1)\" expression"},
      {"return ();", "VX_Scriptingr::PR_expression() = error before \")\""},
      {"return (-) 1;", "VX_Scriptingr::PR_expression() = error before \")\""},
      {"return 0x;", "VX_Scripting::PR_expression() = bad number \"0x\" in \"0x\" expression"},
      {"return 0x + 1;", "VX_Scripting::PR_expression() = bad number \"0x\" in \"0x + 1\" expression"},
      {"return 'a", "VX_Scripting::PR_expression(): unknown token ''' in \"'a\" expression"},
      {"return '", "VX_Scripting::PR_expression(): unknown token ''' in \"'\" expression"},
      {"int x; x = ;", "VX_Scripting::PR_expression() = empty expression"},
      {"int x; x += ;", "VX_Scripting::PR_expression() = empty expression"},
      {"int x = ;", "VX_Scripting::PR_expression() = empty expression"},
      {"int a[2]; return a[];", "VX_Scripting::PR_expression() = empty expression"},
      {"int f(int x) { return x; } return f(1, \n);", "int 1"},  // a blank argument ends the list
  };
  for (const Case& c : cases) {
    ScriptRunner script;
    EXPECT_EQ(script.run(c.text), c.expected) << c.text;
  }
}

// A 255-character name is declared and read back, while a name one character longer is refused by
// the name reader before any lookup.
TEST(ExpressionErrors, NamesLongerThanTheirRecordsAreRefused) {
  std::string fits(255, 'n'), too_long(256, 'n');
  ScriptRunner script;
  EXPECT_EQ(script.run(("int " + fits + " = 3; return " + fits + ";").c_str()), "int 3");
  ScriptRunner other;
  EXPECT_EQ(other.run(("return " + too_long + ";").c_str()), "VX_Scripting::RD_name() = buffer overflow");
}

// Extern lookups of an unknown name throw a lone blank and log the message, get_builtin_type
// throws its text directly, and is_builtin_type matches type names case-sensitively.
TEST(ExpressionErrors, RegistryLookupTexts) {
  ScriptRunner script;
  Interpreter& engine = script.engine;
  auto logged = [&](const std::function<void()>& lookup) {
    EXPECT_EQ(thrown_text(lookup), " ");
    std::string text = logged_messages(engine.m_log);
    // logged_messages joins every entry in the log, so the log is emptied after each lookup to
    // keep the next text on its own.
    engine.m_log.m_logs.RemoveAll();
    return text;
  };
  EXPECT_EQ(logged([&] { engine.get_extern_variable("q"); }),
            "VX_Scripting::getextern_variable() = can't find \"q\" VX_variable");
  EXPECT_EQ(logged([&] { engine.get_extern_function("q"); }),
            "VX_Scripting::getextern_function() = can't find \"q\" function");
  EXPECT_EQ(logged([&] { engine.get_extern_class_type("q"); }),
            "VX_Scripting::getexternclasstype(): can't find \"q\" class");
  EXPECT_EQ(thrown_text([&] { engine.get_builtin_type("text"); }),
            "VX_Scripting::getbuiltin_type() =  unknown type of VX_Variable");
  EXPECT_EQ(engine.get_builtin_type("pointer"), Variable::POINTER);
  EXPECT_EQ(engine.is_builtin_type("void"), 1);
  EXPECT_EQ(engine.is_builtin_type("Void"), 0);
}

}  // namespace
