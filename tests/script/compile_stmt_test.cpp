// The statement and declaration compiler: whole small scripts compiled and
// run on the machine, their results, and every failure text with the source
// line it is reported with.
#include <gtest/gtest.h>

#include <string>

#include "script/call_bindings.h"
#include "script/extern_class.h"
#include "script/opcodes.h"
#include "tests/script/script_runner.h"

namespace {

// One table row: the script text and the exact string the run reports, a typed value or a failure
// text.
struct Case {
  const char* text;
  const char* expected;
};

// A fresh ScriptRunner for each row, so the declarations of one script cannot clash with
// another's.
void expect_results(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    ScriptRunner script;
    EXPECT_EQ(script.run(c->text), c->expected) << c->text;
  }
}

// The array reference lets N be deduced, so a caller passes the table alone.
template <size_t N>
void expect_results(const Case (&cases)[N]) {
  expect_results(cases, cases + N);
}

// Uninitialised scalars read as zero of their type, and a sized array with a short list keeps
// zeros after it: n[4] = {7, 8} gives n[1] + n[3] = 8 + 0. A list longer than the size fails with
// the array's index error. "int a, b = 2, c = b + 1" runs left to right, so a + b * c is 0 + 2 * 3
// = 6.
TEST(Statements, DeclarationsOfEveryKind) {
  const Case cases[] = {
      {"int x; return x;", "int 0"},
      {"float x; return x;", "float 0"},
      {"string s; return s;", "string \"<none>\""},  // a string that never held text
      {"pointer p; return p;", "pointer null"},
      {"void v; return v;", "void"},
      {"int a, b = 2, c = b + 1; return a + b * c;", "int 6"},
      {"int x = 1; { int x = 2; } return x;", "int 1"},
      {"int x = 1; { int x = x + 5; return x; }", "int 6"},  // the initialiser sees the outer x
      {"int x = 5; x = \"text\"; return x;", "string \"text\""},
      {"int n[3] = {7, 8, 9}; return n[0] * 100 + n[1] * 10 + n[2];", "int 789"},
      {"int n[4] = {7, 8}; return n[1] + n[3];", "int 8"},
      {"int n[2] = {7, 8, 9};", "Array::pop(): bad array index"},
      {"int k = 2; int n[k + 1]; n[2] = 5; return n[2];", "int 5"},
      {"int m[] = {\"a\": 1, \"b\": 2 + 3}; return m[\"a\"] + m[\"b\"];", "int 6"},
      {"int m[] = {\"a\": 1, \"b\": 2}; return m[\"c\"];", "Array::push(): uninitialized key"},
      {"int m[] = {1, 2};", "VX_Scripting::PR_variable() = bad value for \"1, 2\" key"},
      {"int m[]; m[\"new\"] = 4; return m[\"new\"];", "int 4"},
      {"int b, a[3]; a[2] = 1; return b + a[2];", "int 1"},
      {"int a[3], b;", "VX_Scripting::PR_variable() = unknown token ',' after \"a\""},
      {"int a[2] = {1, 2}, b;", "VX_Scripting::RD_name() = bad name"},
      {"int x y;", "VX_Scripting::PR_variable() = unknown token 'y' after \"x\""},
      {"int x; int x;", "NS::add_variable(): name \"x\" already defined"},
      {"int if = 3; if = if + 1; return if;", "int 4"},  // a name hides the keyword
      {"int x = , y;", "VX_Scripting::PR_expression() = empty expression"},
  };
  expect_results(cases);
}

// Compound assignments follow the plain operators, so /= yields a float and %= keeps the sign of
// the left side: a[0] goes 0, -4, -12, then -12 % 5 = -2. Assigning one whole array to another
// makes both names reach the same elements, as the 6 read through b shows.
TEST(Statements, AssignmentsAndSteps) {
  const Case cases[] = {
      {"int v = 7; v += 3; return v;", "int 10"},
      {"int v = 7; v -= 3; return v;", "int 4"},
      {"int v = 7; v *= 3; return v;", "int 21"},
      {"int v = 7; v /= 2; return v;", "float 3.5"},
      {"int v = 7; v %= 3; return v;", "int 1"},
      {"int v = 7; v++; v++; v--; return v;", "int 8"},
      {"int a[3]; int i = 1; a[i] = 5; a[i] += 2; a[i + 1] = a[i] * 2; return a[1] + a[2];", "int 21"},
      {"int a[2]; a[1]++; a[1]++; a[0]--; return a[1] * 10 + a[0];", "int 19"},
      {"int a[2]; a[0] -= 4; a[0] *= 3; a[0] %= 5; return a[0];", "int -2"},
      {"int a[1] = {6}; a[0] /= 4; return a[0];", "float 1.5"},
      {"int a[2]; int b[2]; a = b; a[0] = 6; return b[0];", "int 6"},  // a becomes an alias of b
      {"int v; ++v;", "VX_Scripting::PR() = unknown symbol '+'"},
      {"int v; v ** 2;", "VX_Scripting::PR(): unknown operation \"** 2\" for varaible"},
      {"int v; v++ 1;", "VX_Scripting::PR(): unknown operation \"++ 1\" for varaible"},
      {"int v; v == 1;", "VX_Scripting::PR(): unknown operation \"== 1\" for varaible"},
      {"int v; v.x = 1;", "VX_Scripting::swizzle() =  unknown dot ... only pointer (class)-> \"x\""},
      {"int a[2]; a[0] ! 1;", "VX_Scripting::PR() = unknown operation \"! 1\" for array variable"},
      {"int a[2]; a += 1;", "VX_Scripting::PR() = unknown operation \"+= 1\" for array"},
      {"int a[2]; a[] = 1;", "VX_Scripting::PR_expression() = empty expression"},
      {"nothing = 1;", "VX_Scripting::PR() = unknown token \"nothing\""},
      {"# x;", "VX_Scripting::PR() = unknown symbol '#'"},
  };
  expect_results(cases);
}

// A declaration without "=" emits no code, so a local keeps its value between calls and n counts
// 1, 2, 3, while "int n = 0" resets it on each call. A function must be defined before its first
// use; array parameters write through to the caller's array, and a function can be defined inside
// another.
TEST(Statements, FunctionsAndRecursion) {
  const Case cases[] = {
      {"int f() { int n; n = n + 1; return n; } f(); f(); return f();", "int 3"},  // locals keep their value
      {"int f() { int n = 0; n = n + 1; return n; } f(); f(); return f();", "int 1"},
      {"int fact(int n) { if (n < 2) return 1; return n * fact(n - 1); } return fact(10);", "int 3628800"},
      {"int f() { } return f();", "int 0"},
      {"int f() { return; } return f() + 1;", "int 1"},
      {"string greet(string who) { return \"hi \" + who; } return greet(\"bob\");", "string \"hi bob\""},
      {"int f(int x)\n{\n  return x;\n}\nreturn f(4);", "int 4"},  // "{" on the next line
      {"int f\n(int x) { return x; } f\n(1); return f\n(4);", "int 4"},
      {"void fill(int t[], int v) { t[0] = v; } int a[1]; fill(a, 3); return a[0];", "int 3"},
      {"int outer() { int inner(int x) { return x * 2; } return inner(5); } return outer();", "int 10"},
      {"int f() { return 1; } f(1) + 1;", "VX_Scripting::expectsymbol() = bad '+' symbol expecting ';'"},
      {"int f() { return 1; } f;", "VX_Scripting::getsymbol() = bad ';' symbol expecting ("},
      {"return f(); int f() { return 1; }",
       "VX_Scripting::PR_expression() = unknown token \"f\" in \"f()\" expression"},
      {"f(); int f() { return 1; }", "VX_Scripting::PR() = unknown token \"f\""},
      {"int f(int a);", "VX_Scripting::expectsymbol() = bad ';' symbol expecting '{'"},
      {"int f(*a) { }", "VX_Scripting::PR_function() = can't read argument type in \"f\" function"},
      {"int f(void a) { }", "VX_Scripting::PR_function(): void argument in \"f\" function"},
      {"int f(Thing a) { }", "VX_Scripting::PR_function(): unknown type of argument \"Thing\" in \"f\" function"},
      {"int f(int a = 1) { }", "VX_Scripting::expectsymbol() = bad '=' symbol"},
      {"int f(int a[x]) { }", "VX_Scripting::expectsymbol() = bad 'x' symbol expecting ']'"},
      {"int f() { } int f() { }", "NS::addfunction(): name \"f\" already defined"},
  };
  expect_results(cases);
}

// Running the top-level code again stores every initialiser again; a
// declaration without one emits no code and keeps the value it has.
TEST(Statements, RerunStoresOnlyInitialisedDeclarations) {
  // The first run gives kept 1, reset 6 and a[0] 1, so 100 + 60 + 1 = 161.
  ScriptRunner script;
  const char* text =
      "int kept; int reset = 5; int a[2]; kept++; reset++; a[0]++; return kept * 100 + reset * 10 + a[0];";
  // The later run_compiled needs no compile: kept goes from 1 to 2, reset is stored as 5 again and
  // becomes 6, a[0] goes from 1 to 2, so 200 + 60 + 2 = 262.
  EXPECT_EQ(script.run(text), "int 161");
  // An indexed array constructed again with the same size keeps its
  // elements.
  EXPECT_EQ(script.run_compiled(), "int 262");
}

// A do body runs once before its test, so i = 10 becomes 11 even though 10 < 5 is false. In the
// nested for, the inner loop breaks at j == 2, adding 2 per outer pass, so 3 * 2 = 6. A variable
// declared in a for header is not visible after the loop.
TEST(Statements, ControlFlow) {
  const Case cases[] = {
      {"int x; if (1) x = 1; return x;", "int 1"},
      {"int x = 5; if (0) x = 1; return x;", "int 5"},
      {"int x; if (0) x = 1; else x = 2; return x;", "int 2"},
      {"int r(int a, int b) { int x; if (a) x = 1; else if (b) x = 2; else x = 3; return x; }"
       "return r(1, 0) * 100 + r(0, 1) * 10 + r(0, 0);",
       "int 123"},
      {"int x; if (1) { x = 1; x++; } else { x = 9; } return x;", "int 2"},
      {"int x\n; if\n(x == 0)\n x = 4; return x;", "int 4"},  // blanks and newlines before "("
      {"int s; for (int i = 0; i < 5; i++) s += i; return s;", "int 10"},
      {"int s; for (int i = 0; i < 10; i++) { if (i == 2) continue; if (i == 5) break; s += i; } return s;", "int 8"},
      {"int s; int i; for (; i < 3;) { s += 2; i++; } return s;", "int 6"},
      {"int s; for (;;) { s++; if (s == 4) break; } return s;", "int 4"},  // empty condition: always true
      {"for (int i = 0; i < 3; i++) { } return i;",
       "VX_Scripting::PR_expression() = unknown token \"i\" in \"i\" expression"},
      {"int s; int i = 3; while (i) { s += i; i--; } return s;", "int 6"},
      {"int s; int i; while (1) { i++; if (i > 3) break; if (i == 2) continue; s += i; } return s;", "int 4"},
      {"int i = 10; do i++; while (i < 5); return i;", "int 11"},
      {"int i; int s; do { i++; if (i == 2) continue; s += i; } while (i < 4); return s;", "int 8"},
      {"int n; for (int i = 0; i < 3; i++) for (int j = 0; j < 3; j++) { if (j == 2) break; n++; } return n;", "int 6"},
      {"int i; while (1) { while (1) { break; } i++; if (i == 3) break; } return i;", "int 3"},
      {"return 1; return 2;", "int 1"},
      {"int a[3] = {3, 1, 2}; int i; int m; for (i = 0; i < 3; i++) if (a[i] > m) m = a[i]; return m;", "int 3"},
  };
  expect_results(cases);
}

// break and continue are checked against loop nesting while compiling, and a function body inside
// a loop counts as outside any loop. do needs its while and the closing ";", and each condition
// needs "(" and a non-empty expression.
TEST(Statements, ControlFlowFailures) {
  const Case cases[] = {
      {"break;", "VX_Scripting::PR() = break statement not within loop"},
      {"continue;", "VX_Scripting::PR(): continue statement not within loop"},
      {"if (1) { break; }", "VX_Scripting::PR() = break statement not within loop"},
      // Mended: a function defined inside a loop is no part of that loop.
      {"while (1) { int f() { break; } }", "VX_Scripting::PR() = break statement not within loop"},
      {"for (;;) { int g() { if (1) { continue; } } break; }",
       "VX_Scripting::PR(): continue statement not within loop"},
      {"int x; do x++; x--;", "VX_Scripting::expectsymbol() = expecting \"while\" but have \"x\" token"},
      {"int x; do x++; while (x < 3)", "VX_Scripting::expectsymbol() = end of string"},
      {"int x; if () x = 1;", "VX_Scripting::PR_expression() = empty expression"},
      {"int x; while ( ) x++;", "VX_Scripting::PR_expression() = empty expression"},
      {"int x; if x x = 1;", "VX_Scripting::getsymbol() = bad 'x' symbol expecting ("},
      {"if (1 +) x = 1;", "VX_Scripting::PR_expression() = missing operand at the end of \"1 +\" expression"},
  };
  expect_results(cases);
}

// A single surplus "}" at the very end is accepted, but one followed by more statements fails.
TEST(Statements, StrayClosingBraceAtTopLevel) {
  const Case cases[] = {
      {"int x = 1; { x = 2; } return x;", "int 2"},
      {"int x = 1; return x; }", "int 1"},  // a last extra "}" is tolerated
      {"int x = 1; }\n x = 2; return x;", "VX_Scripting::PR() = unknown symbol '}'"},
  };
  expect_results(cases);
}

// Braces and index brackets count toward the same nesting limit: 150 nested blocks compile, 100000
// unclosed "{" are refused, and 300 nested "a[" are refused with the same text.
TEST(Statements, NestingIsLimited) {
  std::string deep(150, '{');
  deep += "return 7;" + std::string(150, '}');
  ScriptRunner ok;
  EXPECT_EQ(ok.run(deep.c_str()), "int 7");
  std::string too_deep(100000, '{');
  ScriptRunner refused;
  EXPECT_EQ(refused.run(too_deep.c_str()), "VX_Scripting::PR() = too many nested blocks");
  std::string index = "int a[1]; return ";
  for (int i = 0; i < 300; ++i) index += "a[";
  index += "0" + std::string(300, ']') + ";";
  ScriptRunner indexes;
  EXPECT_EQ(indexes.run(index.c_str()), "VX_Scripting::PR() = too many nested blocks");
}

// engine.line keeps the failing statement and the rest of its source line, not the whole line, so
// "int y = 2;" is left out. A long line of short statements compiles fully; when one of them
// fails, the saved context still starts at that statement and stops at 1023 characters.
TEST(Statements, FailureKeepsTheRestOfItsSourceLine) {
  ScriptRunner script;
  EXPECT_EQ(script.run("int x = 1;\nint y = 2; x = nope + 1; y = 3;\nx = 4;"),
            "VX_Scripting::PR_expression() = unknown token \"nope\" in \" nope + 1\" expression");
  EXPECT_STREQ(script.engine.line, "x = nope + 1; y = 3;");
  // A long line of short statements compiles; the context is cut to fit.
  std::string long_line;
  for (int i = 0; i < 300; ++i) long_line += "x = 1; ";
  ScriptRunner other;
  EXPECT_EQ(other.run(("int x; " + long_line + "return x;").c_str()), "int 1");
  ScriptRunner failing;
  EXPECT_EQ(failing.run(("int x;\nx = nope; " + long_line).c_str()),
            "VX_Scripting::PR_expression() = unknown token \"nope\" in \" nope\" expression");
  EXPECT_EQ(std::strlen(failing.engine.line), 1023u);
  EXPECT_EQ(std::string(failing.engine.line, 10), "x = nope; ");
}

// A failure names the line of the script it stands on, wherever the
// compiler copied the text to (a body, a block, an else chain, a loop); a
// "{" whose "}" never comes fails at the line of that "{" instead of taking
// in everything after it.
TEST(Statements, FailuresNameTheirLineOfTheScript) {
  const char* const kUnknown = "VX_Scripting::PR_expression() = unknown token \"nope\" in \" nope\" expression";
  const char* const kUnclosed = "VX_Scripting::PR() = \"{\" is never closed by \"}\"";
  struct LineCase {
    const char* text;
    const char* failure;
    int line_number;
    const char* line;
  };
  const LineCase cases[] = {
      {"int x = 1;\n\nx = nope;\n", kUnknown, 3, "x = nope;"},
      {"int f() {\n  int a = 1;\n  a = nope;\n  return a;\n}\n", kUnknown, 3, "a = nope;"},
      {"int x;\nif (x) {\n  x = 1;\n}\nelse if (x == 2) {\n  x = 2;\n}\nelse {\n  x = nope;\n}\n", kUnknown, 9,
       "x = nope;"},
      {"int x;\nwhile (x) {\n\n  x = nope;\n}", kUnknown, 4, "x = nope;"},
      {"int x;\ndo {\n  x = nope;\n} while (x);", kUnknown, 3, "x = nope;"},
      {"int i;\nfor (i = 0; i < 2; i++) {\n  i = 1;\n  i = nope;\n}", kUnknown, 4, "i = nope;"},
      {"int f(int a) {\n  if (a) {\n    while (a) {\n      a = nope;\n    }\n  }\n  return 0;\n}", kUnknown, 4,
       "a = nope;"},
      // The function's own "}" is missing: what follows is not its body.
      {"int f() {\n  return 1;\n\nint g() {\n  return 2;\n}\n", kUnclosed, 1, "int f() {"},
      {"int x;\nint f() {\n  if (x) {\n    return 1;\n  }\n  return 2;", kUnclosed, 2, "int f() {"},
      {"int f(int a) {\n  if (a) {\n    return 1;\n}\n", kUnclosed, 1, "int f(int a) {"},
      {"int x;\nif (x) {\n  x = 1;\n", kUnclosed, 2, "if (x) {"},
      {"int x;\nwhile (x == 1) { x = 2;\n", kUnclosed, 2, "while (x == 1) { x = 2;"},
      {"int x;\n{\n  x = 1;\n", kUnclosed, 2, "{"},
  };
  for (const LineCase& c : cases) {
    ScriptRunner script;
    EXPECT_EQ(script.compile(c.text), c.failure) << c.text;
    EXPECT_EQ(script.engine.line_number, c.line_number) << c.text;
    EXPECT_STREQ(script.engine.line, c.line) << c.text;
  }
  // The load's log names the line before its text (the failure's detail
  // was logged first, so the blank follows).
  Interpreter engine;
  EXPECT_EQ(engine.loadbyram("int x;\n\nx = nope;\n"), 0);
  EXPECT_EQ(logged_messages(engine.m_log), std::string(kUnknown) + "|line 3: x = nope;\n ");
}

// Jump operands are absolute word indices: pushv x at 0, jz at 2 aiming at 10, x = 1 as pushc and
// popv at 4 and 6, jmp at 8 aiming at 14, the else branch from 10, and the top-level end from 14,
// 17 words in all.
TEST(Statements, CodeLayoutOfControlStatements) {
  ScriptRunner script;
  ASSERT_EQ(script.compile("int x; if (x) x = 1; else x = 2;"), "");
  const Vector<int>& w = script.engine.opcodes;
  // [x] jz ELSE, [x = 1] jmp END, ELSE: [x = 2], END: the top-level end.
  ASSERT_EQ(w.size(), 17);
  EXPECT_EQ(w[0], vx_pushv);
  EXPECT_EQ(w[2], vx_jz);
  EXPECT_EQ(w[3], 10);
  EXPECT_EQ(w[4], vx_pushc);
  EXPECT_EQ(w[6], vx_popv);
  EXPECT_EQ(w[8], vx_jmp);
  EXPECT_EQ(w[9], 14);
  EXPECT_EQ(w[10], vx_pushc);
  EXPECT_EQ(w[12], vx_popv);
  EXPECT_EQ(w[14], vx_pushc);

  ScriptRunner loop;
  // i = 0 fills words 0 to 3, the condition from 4 ends with jz to 17 at 9, continue compiles to
  // the jmp at 11 aiming at the step at 13, and the step's incv is followed by a jmp back to the
  // condition at 4.
  ASSERT_EQ(loop.compile("int i; for (i = 0; i < 2; i++) continue;"), "");
  const Vector<int>& l = loop.engine.opcodes;
  // [i = 0] COND: [i < 2] jz END, jmp STEP, STEP: incv i, jmp COND, END.
  EXPECT_EQ(l[4], vx_pushv);  // COND at 4
  EXPECT_EQ(l[9], vx_jz);
  EXPECT_EQ(l[10], 17);
  EXPECT_EQ(l[11], vx_jmp);
  EXPECT_EQ(l[12], 13);
  EXPECT_EQ(l[13], vx_incv);
  EXPECT_EQ(l[15], vx_jmp);
  EXPECT_EQ(l[16], 4);
}

// The function compiles in place behind a jmp to f.end, so top-level code steps over it. Its body
// starts at 2 with one pop per parameter in declaration order, popv for the int and popa for the
// array, and ends with the implicit return 0, pushc at end - 3 and ret at end - 1. The record
// keeps each parameter's name and type, and its scope's parent is the global scope.
TEST(Statements, FunctionRecordsAndBodies) {
  ScriptRunner script;
  ASSERT_EQ(script.compile("int x; int f(int a, string b[]) { return a; } x = 1;"), "");
  const NameSpace::NSFunction& f = NameSpace::function_at(&script.engine, script.global->get_function("f"));
  const Vector<int>& w = script.engine.opcodes;
  EXPECT_EQ(w[0], vx_jmp);
  EXPECT_EQ(w[1], f.end);
  EXPECT_EQ(f.begin, 2);
  EXPECT_EQ(w[2], vx_popv);  // parameters popped in declaration order
  EXPECT_EQ(w[4], vx_popa);
  EXPECT_EQ(w[f.end - 3], vx_pushc);  // the implicit return 0
  EXPECT_EQ(w[f.end - 1], vx_ret);
  ASSERT_EQ(f.arguments.size(), 2);
  EXPECT_STREQ(f.arguments[0].name, "a");
  EXPECT_STREQ(f.arguments[0].type, "int");
  EXPECT_STREQ(f.arguments[1].name, "b");
  EXPECT_STREQ(f.arguments[1].type, "string");
  EXPECT_EQ(f.ns->parent, script.global);
}

// A native class for the object tests: value starts at the constructor argument and add returns
// the new total.
struct Counter {
  explicit Counter(int start) : value(start) {}
  int add(int n) { return value += n; }
  int get() { return value; }
  int value;
};

// A second class, used only to show that an object of one class is refused for a variable of
// another.
struct Other {
  explicit Other(int) {}
};

// Returns -1 for a null pointer, so a script can read whether a copy it passes was cleared.
int peek(Counter* counter) { return counter ? counter->get() : -1; }

// A script engine that knows the native classes Counter and Other and a
// host variable.
class ObjectScript : public ScriptRunner {
public:
  ObjectScript() {
    // The "0" text is the constructor's default, so new Counter() starts at 0.
    auto* counters = new ExternClass1<Counter, int>("0");
    counters->addClassFunction("add", new ExternClassFunction1<Counter, int, int>(&Counter::add, ""));
    counters->addClassFunction("get", new ExternClassFunction0<Counter, int>(&Counter::get, ""));
    engine.addExternClass("Counter", counters);
    engine.addExternClass("Other", new ExternClass1<Other, int>(""));
    // The script reads host through its address and may not write it, so host * 2 gives 3 * 2 = 6.
    engine.addExternVariable("host", new ExternVariable<int>(&host));
    engine.addExternFunction("peek", new ExternFunction1<int, Counter*>(&peek, ""));
  }
  int host = 3;
};

// Object variables share one object: after b = a, b.add(1) raises a from 1 to 2, and after delete
// a the copy in b reads as NULL. Passing to or returning from a script function keeps the same
// object, and new needs its "(" even without arguments.
TEST(Statements, NativeObjects) {
  const Case cases[] = {
      {"Counter c = new Counter(5); c.add(2); c->add(3); return c.get();", "int 10"},
      {"Counter c = new Counter(); return c.get();", "int 0"},  // the constructor's default
      {"Counter a, b; a = new Counter(1); b = a; b.add(1); return a.get();", "int 2"},
      {"Counter a = new Counter(1), b = a; b.add(4); return a.get();", "int 5"},
      {"Counter a = new Counter(1); Counter b = a; delete a; return b.get();", "ScriptClass::run(): object is NULL"},
      {"int use(Counter k) { k.add(10); return k.get(); } Counter c = new Counter(1); return use(c);", "int 11"},
      {"Counter make() { Counter t = new Counter(4); return t; } Counter c; c = make(); return c.get();", "int 4"},
      {"Counter c;\nc = new Counter\n(2); c.add\n(1); Counter d = new Counter\n(5); return c.get() + d.get();",
       "int 8"},
      {"Counter c; c = new Counter;", "VX_Scripting::getsymbol() = bad ';' symbol expecting ("},
      {"Counter c; c = new Other(1);", "VX_Scripting::PR_class(): bad \"Other\" class constructor"},
      {"Counter c = new Other(1);", "VX_Scripting::PR_class() = bad \"Other\" class constructor"},
      {"Counter c + 1;", "VX_Scripting::PR_class() = unknown token '+' after \"c\""},
      {"Counter c; c ! 1;", "VX_Scripting::PR(): unknown operation '!'"},
      {"Counter c; c.stop();", "VX_Scripting::PR_class() = function \"stop\" is not the function of class \"Counter\""},
      {"Counter c; c.add(1) + 1;", "VX_Scripting::expectsymbol() = bad '+' symbol expecting ';'"},
      {"int x; delete x;", "VX_Scripting::PR() = bad delete argument"},
      {"host = 1;", "VX_Scripting::PR(): extern variables is readonly"},
      {"return host * 2;", "int 6"},
      {"Counter c; Counter c;", "NS::addexternclass(): name \"c\" already defined"},
  };
  for (const Case& c : cases) {
    // A new ObjectScript for each row, so objects and slot numbers from one script do not carry
    // into the next.
    ObjectScript script;
    EXPECT_EQ(script.run(c.text), c.expected) << c.text;
  }
}

// A deleted object leaves no value behind that could still reach it: every
// copy of its pointer, wherever the script kept it, reads as null.
TEST(Statements, DeletedObjectLeavesNoDanglingCopies) {
  // In the self-call row, f(0) copies a into p, the call f(1) deletes a, and p read after that
  // call gives -1 from peek; in the last row, deleting a leaves b's copy in p readable as 2.
  const Case cases[] = {
      {"Counter a = new Counter(1); pointer p = a; delete a; Counter b = p; return b.get();",
       "ScriptClass::run(): object is NULL"},
      {"Counter a = new Counter(1); pointer p = a; delete a; return peek(p);", "int -1"},
      {"Counter a = new Counter(1); pointer k[2]; k[1] = a; delete a; return peek(k[1]);", "int -1"},
      {"Counter a = new Counter(1); pointer m[]; m[\"x\"] = a; delete a; return peek(m[\"x\"]);", "int -1"},
      // Pushed as an argument before a call in the same argument list
      // deletes it.
      {"Counter a = new Counter(1); int gone() { delete a; return 0; }\n"
       "int use(int x, Counter k) { return k.get(); } return use(gone(), a);",
       "ScriptClass::run(): object is NULL"},
      // Saved on the value stack around a direct self-call.
      {"Counter a = new Counter(1);\n"
       "int f(int n) { pointer p = a; if (n) { delete a; return 0; } f(1); return peek(p); } return f(0);",
       "int -1"},
      // Another object of the class keeps its copies.
      {"Counter a = new Counter(1), b = new Counter(2); pointer p = b; delete a; return peek(p);", "int 2"},
  };
  for (const Case& c : cases) {
    ObjectScript script;
    EXPECT_EQ(script.run(c.text), c.expected) << c.text;
  }
}

// Each object variable gets its slot number while compiling, in declaration order across scopes,
// so f's parameter k follows a and b as 2.
TEST(Statements, ObjectSlotsAreHandedOutAtCompileTime) {
  ObjectScript script;
  ASSERT_EQ(script.compile("Counter a, b; int f(Counter k) { return 0; } { Counter c; }"), "");
  auto number = [&](NameSpace* ns, const char* name) {
    return NameSpace::extern_class_at(&script.engine, ns->get_extern_class(name)).number;
  };
  EXPECT_EQ(number(script.global, "a"), 0);
  EXPECT_EQ(number(script.global, "b"), 1);
  NameSpace* f = NameSpace::function_at(&script.engine, script.global->get_function("f")).ns;
  EXPECT_EQ(number(f, "k"), 2);
  // Only f has code (jump, pop, return 0, implicit return) before the end
  // of the top-level code: declarations without "=" emit nothing.
  EXPECT_EQ(script.engine.opcodes.size(), 2 + 2 + 3 + 3 + 3);
}

// Empty or blank declaration text is refused with the message thrown directly, not as a lone blank
// with a log entry.
TEST(Statements, EmptyDeclarationTexts) {
  ObjectScript script;
  EXPECT_EQ(thrown_text([&] { script.engine.parse_variable("int", "", script.global); }),
            "VX_Scripting::PR_variable() = empty string");
  EXPECT_EQ(thrown_text([&] { script.engine.parse_class("Counter", " ", script.global); }),
            "VX_Scripting::PR_class() = empty string");
}

}  // namespace
