// Generated programs run twice: with a hook installed, so the machine goes
// instruction by instruction, and without, so it combines steps and runs
// self-calls in its own loop. Results, printed values, failures and the
// variables left must agree.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "script/call_bindings.h"
#include "script/interpreter.h"
#include "script/namespace.h"
#include "script/opcodes.h"
#include "tests/script/assembler.h"
#include "tests/script/engine_errors.h"
#include "tests/script/script_runner.h"
#include "tests/script/value_text.h"

namespace {

void quiet_hook(void*) {}

// The engine a native acts on, its script's scope, and what the script
// printed.
Interpreter* current = nullptr;
NameSpace* current_global = nullptr;
std::string printed;

void out(const Variable& v) { printed += held(v) + "\n"; }

// Runs the script's cb(n) from inside a native: a second entry into the
// running engine.
int back(int n) {
  current->stack.push(Variable(n));
  current->run(NameSpace::function_at(current, current_global->get_function("cb")).begin);
  return static_cast<int>(current->stack.pop());
}

void install_hook() { current->thread_function = quiet_hook; }
void quit() { current->exit(); }
void halt() { current->requestStop(); }

const char* const kGlobals[] = {"a", "b", "c", "p", "s", "t", "i", "j", "k", "m"};

// Compiles and runs `script` (optimised or not) with or without the hook,
// `runs` times; everything the runs show, as one text.
std::string run_script(const std::string& script, bool hooked, bool optimised, int runs = 1) {
  ScriptRunner runner;
  current = &runner.engine;
  current_global = runner.global;
  printed.clear();
  runner.engine.addExternFunction("out", new ExternFunction1<void, const Variable&>(&out, ""));
  runner.engine.addExternFunction("back", new ExternFunction1<int, int>(&back, ""));
  runner.engine.addExternFunction("hook", new ExternFunction0<void>(&install_hook, ""));
  runner.engine.addExternFunction("quit", new ExternFunction0<void>(&quit, ""));
  runner.engine.addExternFunction("halt", new ExternFunction0<void>(&halt, ""));
  std::string failed = runner.compile(script.c_str());
  if (failed.empty() && optimised) failed = thrown_text([&] { runner.engine.optimize(); });
  if (!failed.empty() && failed != "<nothing thrown>") return "compile: " + failed;
  runner.engine.thread_function = hooked ? quiet_hook : nullptr;
  std::string text;
  for (int run = 0; run < runs; ++run) text += runner.run_compiled() + "\n";
  text += "printed:\n" + printed;
  for (const char* name : kGlobals)
    if (runner.global->is_variable(name))
      text += std::string(name) + " " +
              held(NameSpace::variable_at(&runner.engine, runner.global->get_variable(name)).variable) + "\n";
  text += "activations " + std::to_string(runner.engine.activations) + " frames " +
          std::to_string(runner.engine.self_calls.size());
  return text;
}

void expect_same_both_ways(const std::string& script, int runs = 1) {
  for (bool optimised : {false, true}) {
    const std::string plain = run_script(script, true, optimised, runs);
    EXPECT_EQ(run_script(script, false, optimised, runs), plain) << script << "\noptimised " << optimised;
  }
}

// Self-calls end as nested activations end: at the depth limits, by a
// failure, the stop flag or a stop request deep inside, mixed with other
// calls and with entries from a native; a second run finds the engine as
// the first left it.
TEST(MachineDifferential, SelfCallsEndAsNestedActivations) {
  const char* const scripts[] = {
      "int z() { return z(); }\nreturn z();",
      "int f(int n) { int a = n; int b; if (n > 0) return f(n - 1); return 0; }\nreturn f(5000);",
      "int f(int n) { string w = \"w\"; if (n == 0) return w - 1; return f(n - 1) + 1; }\nreturn f(10);",
      "int f(int n) { if (n == 0) { quit(); return 5; } int r = f(n - 1); out(r); return r + 1; }\nreturn f(10);",
      "int f(int n) { if (n == 0) { halt(); return 5; } int r = f(n - 1); out(r); return r + 1; }\nreturn f(10);",
      "int g(int n) { if (n <= 0) return 0; return g(n - 1) + 1; }\n"
      "int h(int n) { int v = g(n); if (n <= 0) return g(3); return h(n - 1) + v; }\nreturn h(6);",
      "int cb(int n) { int c = n; if (n <= 0) return 0; return cb(n - 1) + c; }\n"
      "int f(int n) { int r; if (n <= 0) return back(5); r = f(n - 1); return r + back(n); }\nreturn f(8);",
      "int cb(int n) { string w = \"x\"; if (n == 2) return w * 2; return cb(n - 1); }\n"
      "int f(int n) { if (n <= 0) return back(5); return f(n - 1); }\nreturn f(3);",
      "int f(int n) { if (n == 3) hook(); if (n <= 0) return 0; int r = f(n - 1); return r + n; }\nreturn f(9);",
      // The stack full of saved values in the middle of the recursion.
      "int f(int n) { int a = n; int b = 1; if (n <= 0) { b = b + a; return b; } return f(n - 1) + 1; }\n"
      "return f(339);",
      "int f(int n) { int a = n; int b = 1; if (n <= 0) { b = b + a; return b; } return f(n - 1) + 1; }\n"
      "return f(340);",
  };
  for (const char* script : scripts) expect_same_both_ways(script, 2);
}

// Random scripts over ints, floats and strings: updates, comparisons,
// counting loops, a self-calling function, a second entry from a native.
class ScriptGenerator {
public:
  explicit ScriptGenerator(unsigned seed) : random(seed) {}

  std::string script() {
    std::string text = "int a = " + literal() + "; int b = " + literal() + "; int c = " + literal() +
                       "; float p = " + literal() + "; string s = " + literal() + "; string t = " + literal() +
                       "; int i; int j; int k;\n";
    // Loop limits: written nowhere else, so that every loop ends.
    static const char* const kLimits[] = {"3", "-1", "2.5", "\"x\"", "0.0"};
    text += "int m = " + std::string(kLimits[pick(5)]) + ";\n";
    // f may enter the engine again through back; cb calls nothing.
    const Place in_f{true, false, true, "q", 0};
    const Place in_cb{true, false, false, "q", 0};
    text += "int f(int n) { int r = " + literal() + "; int q; string w = \"\";\n" + block(2, in_f) +
            "  if (n > 0) { r = f(n - 1) + r; }\n" + block(1, in_f) + "  return r; }\n";
    text += "int cb(int n) { int r = 0; int q; string w = \"\";\n" + block(2, in_cb) +
            "  if (n > 0) { r = back(n - 1) + r; }\n  return r + n; }\n";
    text += block(5, Place{false, true, true, "ijk", 0});
    text += "return a;\n";
    return text;
  }

private:
  // Where a statement goes: in a function or the top-level code, whether
  // it may call f and back, the counters free for a new loop, and the
  // loops around it.
  struct Place {
    bool in_function;
    bool calls_f;
    bool calls_back;
    std::string counters;
    int loops;
  };

  int pick(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }

  std::string literal() {
    static const char* const kLiterals[] = {"0",   "1",   "-1",   "7",    "2147483647", "-2147483647",
                                            "2.5", "0.0", "-1.5", "\"\"", "\"x\"",      "\"ab\""};
    return kLiterals[pick(sizeof kLiterals / sizeof kLiterals[0])];
  }

  // Variables a statement may write: never a loop's counter.
  std::string target(const Place& place) {
    static const char* const kTop[] = {"a", "b", "c", "p", "s", "t"};
    static const char* const kFunction[] = {"a", "b", "s", "r", "w", "r"};
    return place.in_function && pick(2) ? kFunction[pick(6)] : kTop[pick(6)];
  }

  std::string atom(const Place& place) {
    static const char* const kCounters[] = {"i", "j", "k"};
    switch (pick(4)) {
      case 0: return literal();
      case 1: return place.in_function && pick(2) ? (pick(2) ? "n" : "q") : kCounters[pick(3)];
      default: return target(place);
    }
  }

  std::string relation() {
    static const char* const kRelations[] = {"<", "<=", ">", ">=", "==", "!="};
    return kRelations[pick(6)];
  }

  // A counting loop on a counter that nothing else in it writes; at times
  // the body turns the counter into a float or a string.
  std::string loop(int depth, const Place& place) {
    const std::string counter(1, place.counters[0]);
    Place inside = place;
    inside.counters = place.counters.substr(1);
    ++inside.loops;
    const std::string limit = pick(3) ? std::to_string(pick(12)) : "m";
    std::string body = block(depth - 1, inside);
    if (pick(8) == 0) body += "  " + counter + " = " + counter + (pick(2) ? " + 0.5;\n" : " + \"z\";\n");
    return "for (" + counter + " = " + std::to_string(pick(3) - 1) + "; " + counter + " " + (pick(2) ? "<" : "<=") +
           " " + limit + "; " + counter + "++) {\n" + body + "}";
  }

  std::string statement(int depth, const Place& place) {
    const std::string x = target(place);
    const std::string y = atom(place);
    switch (pick(18)) {
      case 0: return x + " = " + x + " + " + y + ";";
      case 1: return x + " = " + x + " - " + y + ";";
      case 2: return x + " += " + y + ";";
      case 3: return x + " -= " + y + ";";
      case 4: return x + " = " + x + " * " + y + ";";
      case 5: return x + " = " + y + " " + "+-*/%"[pick(5)] + " " + atom(place) + ";";
      case 6: return x + "++;";
      case 7: return x + " = " + y + ";";
      case 8: return "out(" + x + " " + "+-*"[pick(3)] + " " + y + ");";
      case 9: return "out(" + x + " " + relation() + " " + y + ");";
      case 10:
        if (depth == 0) return x + " = " + y + ";";
        return "if (" + x + " " + relation() + " " + y + ") {\n" + block(depth - 1, place) + "} else {\n" +
               block(depth - 1, place) + "}";
      case 11:
      case 12:
        if (depth == 0 || place.counters.empty()) return "out(" + x + ");";
        return loop(depth, place);
      case 13: return place.calls_f ? x + " = f(" + std::to_string(pick(6)) + ");" : x + " = " + literal() + ";";
      case 14: return place.calls_back ? x + " = back(" + std::to_string(pick(4)) + ");" : "out(" + y + ");";
      case 15: return pick(10) == 0 ? "hook();" : pick(30) == 0 ? "quit();" : "out(" + y + ");";
      // Doubling only outside loops, where it cannot reach the text limit.
      case 16:
        if (place.loops == 0) return pick(2) ? x + " = " + x + " + " + x + ";" : x + " += " + x + ";";
        return x + " += " + literal() + ";";
      default: return x + " = " + x + " + " + literal() + ";";
    }
  }

  std::string block(int depth, const Place& place) {
    std::string text;
    const int count = 1 + pick(4);
    for (int n = 0; n < count; ++n) text += "  " + statement(depth, place) + "\n";
    return text;
  }

  std::mt19937 random;
};

TEST(MachineDifferential, GeneratedScriptsAgreeWithAndWithoutHook) {
  for (unsigned seed = 1; seed <= 600; ++seed) {
    ScriptGenerator generator(seed);
    expect_same_both_ways(generator.script());
    if (testing::Test::HasFailure()) return;  // one script to read, not hundreds
  }
}

// Random byte code whose jumps all lead forward (so every run ends), to
// any word: into the middle of an instruction or of a run that the machine
// combines, to the program's end or past it. Run from stacks of several
// depths, with operands of every type.
class CodeGenerator {
public:
  CodeGenerator(unsigned seed, Assembler& as, const std::vector<int>& variables, const std::vector<int>& constants)
      : random(seed), as(as), variables(variables), constants(constants) {}

  void program(int instructions) {
    for (int n = 0; n < instructions; ++n) instruction();
    // Jump targets are drawn up to a little past the end.
    for (int hole : holes) as.engine.opcodes[hole] = hole + 1 + pick(as.here() + 3 - hole);
  }

private:
  int pick(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }
  int variable() { return variables[pick(static_cast<int>(variables.size()))]; }

  void instruction() {
    static const int kPlain[] = {vx_add, vx_sub, vx_mul, vx_div,  vx_mod,  vx_eq,  vx_ne,  vx_le, vx_ge,
                                 vx_lt,  vx_gt,  vx_pop, vx_copy, vx_swap, vx_nop, vx_inc, vx_neg};
    static const int kJumps[] = {vx_jmp, vx_jz, vx_jnz, vx_jeq, vx_jne, vx_vjle, vx_jge, vx_jlt, vx_jgt};
    switch (pick(9)) {
      case 0:
      case 1: as(vx_pushv, variable()); break;
      case 2: as(vx_pushc, constants[pick(static_cast<int>(constants.size()))]); break;
      case 3: as(vx_popv, variable()); break;
      case 4: as(pick(3) ? vx_incv : vx_decv, variable()); break;
      case 5:
      case 6: as(kPlain[pick(sizeof kPlain / sizeof kPlain[0])]); break;
      case 7: holes.push_back(as.jump(kJumps[pick(sizeof kJumps / sizeof kJumps[0])])); break;
      default:
        // The shapes the machine combines, whole.
        as(vx_pushv, variable());
        if (pick(2))
          as(vx_pushv, variable());
        else
          as(vx_pushc, constants[pick(static_cast<int>(constants.size()))]);
        if (pick(2)) {
          as(kPlain[pick(11)]);
          if (pick(2)) as(vx_popv, variable());
        } else {
          holes.push_back(as.jump(kJumps[1 + pick(8)]));
        }
        break;
    }
  }

  std::mt19937 random;
  Assembler& as;
  const std::vector<int>& variables;
  const std::vector<int>& constants;
  std::vector<int> holes;
};

TEST(MachineDifferential, GeneratedByteCodeAgreesWithAndWithoutHook) {
  const std::vector<Variable> values = {0, 1, -1, INT_MAX, INT_MIN, 2.5f, std::nanf(""), Variable("ab"), Variable()};
  for (unsigned seed = 1; seed <= 300; ++seed) {
    Interpreter engine;
    Assembler as(engine, engine.global_ns);
    const std::vector<int> variables = {as.variable("x"), as.variable("y"), as.variable("z")};
    std::vector<int> constants;
    for (const Variable& v : values) constants.push_back(engine.global_ns->add_constant(v));
    CodeGenerator(seed, as, variables, constants).program(12 + static_cast<int>(seed % 20));
    std::mt19937 random(seed);
    for (int depth : {0, 2, Interpreter::kStackSize - 3, Interpreter::kStackSize - 1}) {
      std::vector<Variable> start;
      for (size_t n = 0; n < variables.size(); ++n) start.push_back(values[random() % values.size()]);
      std::string outcome[2];
      for (bool hooked : {true, false}) {
        engine.thread_function = hooked ? quiet_hook : nullptr;
        engine.stack.clear();
        for (int n = 0; n < depth; ++n) engine.stack.push(Variable(n));
        for (size_t n = 0; n < variables.size(); ++n) NameSpace::variable_at(&engine, variables[n]).variable = start[n];
        std::string& text = outcome[hooked];
        text = thrown_text([&] { engine.run(0); });
        for (int ref : variables) text += " | " + held(NameSpace::variable_at(&engine, ref).variable);
        text += " | depth " + std::to_string(engine.stack.size());
        if (engine.stack.size() > 0) text += " | top " + held(engine.stack.top());
        text += " | activations " + std::to_string(engine.activations);
      }
      EXPECT_EQ(outcome[false], outcome[true]) << "seed " << seed << " depth " << depth;
    }
    if (testing::Test::HasFailure()) return;
  }
}

}  // namespace
