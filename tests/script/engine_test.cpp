// The engine's host interface, end to end: preprocess, load, run by name,
// reset, and the failure report.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "script/call_bindings.h"
#include "script/extern_class.h"
#include "script/interpreter.h"
#include "script/namespace.h"
#include "tests/script/engine_errors.h"

namespace {

// A native type the fixture exposes to scripts as the class "Box", with get as its one
// script-callable method; tests pass Box pointers as script arguments and bind Box objects to
// global names.
struct Box {
  explicit Box(int v) : value(v) {}
  int get() { return value; }
  int value;
};

// Global because stop_script is bound as a plain function pointer with no context; the fixture
// points it at its own engine, so "stop" always acts on the fixture's engine.
Interpreter* stopping_engine = nullptr;
// Asks the engine to exit and still returns the value, which stays on the stack as the run's
// result: "ends" yields 4, not its own 9.
int stop_script(int value) {
  stopping_engine->exit();
  return value;
}

// Reset to zero by each fixture, so count_call succeeds once, returning 1, and throws a const
// char* text on any later call; the engine reports that text as its log message.
int calls = 0;
int count_call() {
  if (++calls > 1) throw "counter: called again";
  return calls;
}

// Throws a standard exception instead of a const char*, to show that the engine also catches other
// kinds and reports them generically.
int throw_std() { throw std::runtime_error("native failure"); }

// Each test gets a fresh Interpreter with "stop" and "Box" added after the 19 built-ins, giving 20
// extern functions.
class Engine : public testing::Test {
protected:
  Engine() {
    stopping_engine = &engine;
    calls = 0;
    // The engine receives the binding as a raw new object; the test never frees it.
    engine.addExternFunction("stop", new ExternFunction1<int, int>(&stop_script, ""));
    auto* boxes = new ExternClass1<Box, int>("");
    boxes->addClassFunction("get", new ExternClassFunction0<Box, int>(&Box::get, ""));
    engine.addExternClass("Box", boxes);
  }

  // The messages of m_log, emptied.
  std::string log() {
    // Reading and then emptying means each check sees only messages logged since the previous
    // call; failures that log an extra " " item show up as a trailing "| ".
    std::string all = logged_messages(engine.m_log);
    engine.m_log.m_logs.RemoveAll();
    return all;
  }

  // Returns 1 when the script compiles and its top-level code runs, 0 otherwise.
  int load(const char* text) { return engine.loadbyram(text); }

  Interpreter engine;
};

TEST_F(Engine, FreshEngine) {
  Interpreter fresh;
  EXPECT_TRUE(fresh.IsGoodScript());
  EXPECT_EQ(fresh.isExist("main"), 0);
  // ASSERT so the name loop below never indexes past a shorter list.
  ASSERT_EQ(fresh.extern_functions.size(), 19);
  const char* const names[] = {"int", "float", "string", "MORE", "sin", "asin", "cos",  "acos", "tan",  "atan",
                               "log", "exp",   "sqrt",   "rsq",  "rcp", "fabs", "rand", "pow",  "floor"};
  for (int i = 0; i < 19; ++i) EXPECT_STREQ(fresh.extern_functions[i].name, names[i]);
  ASSERT_NE(fresh.global_ns, nullptr);
  EXPECT_EQ(fresh.global_ns->id, 0);
  EXPECT_EQ(fresh.m_log.m_logs.GetSize(), 0);
}

TEST_F(Engine, BuiltInsWorkFromScripts) {
  // The terms are 2, 1, 8, 4, 1, 2 and 1 (the string comparison is true), summing to 19.
  ASSERT_EQ(load("int main() { return int(2.9) + float(1) + pow(2, 3.0) + sqrt(16.0) + fabs(-1)"
                 " + floor(2.5) + (string(\"5\") == \"5\"); }"),
            1);
  EXPECT_EQ(engine.run("main"), 2 + 1 + 8 + 4 + 1 + 2 + 1);
  // MORE writes each value's type and value to stdout, with strings quoted and escapes shown
  // again.
  testing::internal::CaptureStdout();
  ASSERT_EQ(load("MORE(\"a\\tb\"); MORE(3);"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "string: \"a\\tb\"\nint: 3\n");
}

// Only the second variable named "x" is rejected and logged; the function "x" logs nothing, yet
// the script still reads the first variable's value.
TEST_F(Engine, RegistrationKeepsTheFirstBinding) {
  int first = 1, second = 2;
  engine.addExternVariable("x", new ExternVariable<int>(&first));
  engine.addExternVariable("x", new ExternVariable<int>(&second));
  engine.addExternFunction("x", new ExternFunction0<int>(&count_call, ""));
  EXPECT_EQ(log(), "VX_Scripting::addExternVariable(): \"x\" variable already defined");
  EXPECT_EQ(engine.extern_variables.size(), 1);
  ASSERT_EQ(load("int main() { return x; }"), 1);
  EXPECT_EQ(engine.run("main"), 1);

  engine.ModificaSpecialVar("missing", nullptr);
  EXPECT_EQ(log(), "VX_Scripting::Changing Variable(): \"missing\" variable does not exist");
  // The replacement stays owned here; the original pointer is put back afterwards so the engine
  // deletes only what it was given and the replacement is freed once.
  auto replacement = std::make_unique<ExternVariable<int>>(&second);
  ExternVariableBase* replaced = engine.extern_variables[0].extern_variable;
  engine.ModificaSpecialVar("x", replacement.get());
  // The new binding is read when main runs, without a reload.
  EXPECT_EQ(engine.run("main"), 2);
  engine.extern_variables[0].extern_variable = replaced;  // the engine deletes the first one
}

TEST_F(Engine, LoadFailures) {
  // Empty text and a null pointer fail alike, each logging once, and neither marks the script bad.
  EXPECT_EQ(engine.loadbyram(""), 0);
  EXPECT_EQ(engine.loadbyram(nullptr), 0);
  EXPECT_EQ(log(), "VX_Scripting::loadbyram()... can't open pointer|VX_Scripting::loadbyram()... can't open pointer");
  EXPECT_TRUE(engine.IsGoodScript());

  // The failing statement's line comes with the caught text.
  EXPECT_EQ(load("int main() { return 1; }\nint a = ;\n"), 0);
  // A compile failure marks the script bad and drops all code, so main from the valid first line
  // is not kept.
  EXPECT_FALSE(engine.IsGoodScript());
  const std::string failure = log();
  EXPECT_NE(failure.find("int a = ;\n"), std::string::npos) << failure;
  EXPECT_EQ(engine.opcodes.size(), 0);
  EXPECT_EQ(engine.isExist("main"), 0);
  EXPECT_EQ(engine.run("main"), 0);
  EXPECT_EQ(log(), "NS::getfunction(): can't find \"main\" function| ");

  // A detail logged into a nested scope reaches the report.
  EXPECT_EQ(load("int f() { int a; int a; }"), 0);
  EXPECT_NE(log().find("NS::add_variable(): name \"a\" already defined"), std::string::npos);

  // A fold failure fails the load even in code that never runs.
  EXPECT_EQ(load("int x; if (0) { x = \"a\" - 1; }"), 0);
  // "a" - 1 is folded while loading, so its error fails the load although if (0) would skip it.
  EXPECT_NE(log().find("VX_Variable::operator-(): bad operands"), std::string::npos);

  // The engine loads again after a failure.
  ASSERT_EQ(load("int main() { return 5; }"), 1);
  EXPECT_EQ(engine.run("main"), 5);
}

// A second load replaces the first script: none of its functions survive,
// and packing never touches the new code with their old bounds.
TEST_F(Engine, LoadAfterLoadStartsAfresh) {
  ASSERT_EQ(load("int old() { return 1; } int loop() { int i; i = 0; while (i < 100) { i = i + 1 + 2; } return i; }"),
            1);
  // Top-level code runs during the load: x counts to 3 and y becomes 10, so now() gives 3 * 1000 +
  // 10 = 3010.
  ASSERT_EQ(load("int x; x = 0; int y; y = 1 + 2 + 3 + 4; while (x < 3) { x = x + 1; }"
                 " int now() { return x * 1000 + y; } int loop() { return 7; }"),
            1);
  EXPECT_EQ(engine.isExist("old"), 0);
  EXPECT_EQ(engine.run("old"), 0);
  EXPECT_EQ(log(), "NS::getfunction(): can't find \"old\" function| ");
  // The failed lookup of "old" marks the script bad; this restores it before running the new
  // functions.
  engine.SetGoodScript(true);
  EXPECT_EQ(engine.run("now"), 3010);
  EXPECT_EQ(engine.run("loop"), 7);
  EXPECT_TRUE(engine.IsGoodScript());
}

TEST_F(Engine, FailedLoadsReuseScopeNumbers) {
  // Each failing load opens three nested scopes; the count staying under 10 after 200 loads shows
  // scope numbers are reused, not grown per failure.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(load("int f() { { { int a = ; } } }"), 0);
  EXPECT_LT(engine.namespaces.size(), 10);
  EXPECT_EQ(engine.global_ns->id, 0);
  ASSERT_EQ(load("int main() { return 3; }"), 1);
  EXPECT_EQ(engine.run("main"), 3);
}

TEST_F(Engine, RunByName) {
  // g persists between runs, so main gives 2 * 10 then 3 * 10; in extra, the 1 is pushed before
  // stop(7) exits, leaving it under the result.
  ASSERT_EQ(load("int g = 1; int main() { g = g + 1; return g * 10; } int one(int a) { return a; }"
                 " int extra() { return 1 + stop(7); } int ends() { stop(4); return 9; }"),
            1);
  EXPECT_EQ(engine.isExist("main"), 1);
  EXPECT_EQ(engine.isExist("nothing"), 0);
  EXPECT_EQ(engine.run("main"), 20);
  EXPECT_EQ(engine.run("main"), 30);
  EXPECT_TRUE(engine.IsGoodScript());

  // exit ends the run; the value on top is the result.
  EXPECT_EQ(engine.run("ends"), 4);
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(engine.IsGoodScript());

  // A function with parameters needs a type list; without one the run fails and returns 0.
  EXPECT_EQ(engine.run("one"), 0);
  EXPECT_EQ(log(), "VX_Scripting::run() = you must specify function arguments\"one\"| ");
  EXPECT_FALSE(engine.IsGoodScript());

  // A value left below the result fails the depth check, and the result
  // still comes back.
  engine.SetGoodScript(true);
  EXPECT_EQ(engine.run("extra"), 7);
  EXPECT_EQ(log(), "VX_Scripting::run() = depth of stack is not zero");
  EXPECT_FALSE(engine.IsGoodScript());
  // The stack is emptied even after the depth check fails.
  EXPECT_EQ(engine.stack.size(), 0);
}

TEST_F(Engine, TypedRuns) {
  // The cases show the type list accepts spaces and newlines after a comma, even a trailing one,
  // but not before a comma or after the last type name.
  ASSERT_EQ(load("int g(int a, string s) { if (s == \"abc\") return a * 2; return -1; }"
                 " int k(int a) { return 7; } int half(float x) { return x / 2.0; }"
                 " int boxed(Box b) { return b.get(); } int raw(pointer p) { return 1; }"
                 " int none() { return 3; }"),
            1);
  int five = 5;
  float ten = 10.0f;
  Box box(42);
  const struct {
    const char* types;
    int result;
    const char* logged;
  } cases[] = {
      {"int,string", 10, ""},
      {"int, string", 10, ""},
      {"int,string, \n", 10, ""},
      {"int,string \n", 0, "VX_Scripting::run() = bad arguments for \"g\" function| "},
      {"int ,string", 0, "VX_Scripting::run() = bad arguments for \"g\" function| "},
      {"int", 0, "VX_Scripting::run() = bad arguments for \"g\" function| "},
      {"string,int", 0, "VX_Scripting::run() = bad arguments for \"g\" function| "},
      {"int,string,int", 0, "VX_Scripting::run() = too many arguments"},
  };
  for (const auto& c : cases) {
    engine.SetGoodScript(true);
    EXPECT_EQ(engine.run("g", c.types, &five, "abc"), c.result) << c.types;
    EXPECT_EQ(log(), c.logged) << c.types;
    // The good flag drops exactly when the case logged something.
    EXPECT_EQ(engine.IsGoodScript(), c.logged[0] == '\0') << c.types;
  }
  engine.SetGoodScript(true);
  EXPECT_EQ(engine.run("g", "int,string", &five, "xyz"), -1);
  // A null int pointer passes a void value; k ignores its argument and returns 7.
  EXPECT_EQ(engine.run("k", "int", static_cast<int*>(nullptr)), 7);  // a void value
  // 10.0 / 2.0 is 5.0, returned as the int 5.
  EXPECT_EQ(engine.run("half", "float", &ten), 5);
  // A registered class name is accepted as an argument type, with the pointer passed as the
  // object.
  EXPECT_EQ(engine.run("boxed", "Box", &box), 42);
  EXPECT_EQ(engine.run("none", ""), 3);
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(engine.IsGoodScript());

  EXPECT_EQ(engine.run("none", "int", &five), 0);
  EXPECT_EQ(log(), "VX_Scripting::run() = too many arguments");
  EXPECT_EQ(engine.run("none", static_cast<const char*>(nullptr), &five), 0);
  EXPECT_EQ(log(), "VX_Scripting::run() = args is NULL");
  // "pointer" is allowed in a script signature but not as a run argument type.
  EXPECT_EQ(engine.run("raw", "pointer", &five), 0);
  EXPECT_EQ(log(), "VX_Scripting::run() = unknown type of argument 0 in \"raw\" function| ");
  EXPECT_EQ(engine.run("absent", "int", &five), 0);
  EXPECT_EQ(log(), "NS::getfunction(): can't find \"absent\" function| ");
}

TEST_F(Engine, NativeFailuresOfAnyKindAreCaught) {
  engine.addExternFunction("throws", new ExternFunction0<int>(&throw_std, ""));
  ASSERT_EQ(load("int main() { return throws(); }"), 1);
  // The runtime_error's own text is not logged, only the generic message.
  EXPECT_EQ(engine.run("main"), 0);
  EXPECT_EQ(log(), "VX_Scripting: internal error");
  EXPECT_FALSE(engine.IsGoodScript());
  // Native failures during the top-level run of a load are caught too and fail the load.
  EXPECT_EQ(load("int x = throws();"), 0);
  EXPECT_NE(log().find("VX_Scripting: internal error"), std::string::npos);
}

TEST_F(Engine, ResetRunsTheTopLevelCodeAgain) {
  ASSERT_EQ(load("int g = 1; int h; int main() { g = g + 1; h = h + 1; return g * 10 + h; }"
                 " int ends() { stop(0); return 1; }"),
            1);
  // g becomes 2 and h becomes 1, giving 21.
  EXPECT_EQ(engine.run("main"), 21);
  EXPECT_EQ(engine.run("ends"), 0);  // leaves the stop flag set
  // Reset clears the stop flag left by ends and reruns the top-level code, so g is 1 again before
  // main raises it to 2, while h keeps 1 and becomes 2: 22.
  engine.Reset();
  EXPECT_TRUE(engine.IsGoodScript());
  EXPECT_EQ(engine.run("main"), 22);  // g is initialised again; h has no initialiser

  // A failing top-level run is caught and marks the script.
  Interpreter other;
  other.addExternFunction("once", new ExternFunction0<int>(&count_call, ""));
  // The load's top-level run makes the first call; the Reset that follows makes the second, which
  // throws.
  ASSERT_EQ(other.loadbyram("int n = once();"), 1);
  other.Reset();
  EXPECT_FALSE(other.IsGoodScript());
  EXPECT_EQ(logged_messages(other.m_log), "counter: called again");
  // A bad script is not rerun, so the log keeps its single item.
  other.Reset();  // not good: nothing runs
  EXPECT_EQ(other.m_log.m_logs.GetSize(), 1);

  Interpreter never_loaded;
  never_loaded.Reset();
  EXPECT_TRUE(never_loaded.IsGoodScript());
}

TEST_F(Engine, ResetSmallDropsHostVariablesProgramAndScope) {
  int value = 3;
  // The host variable is bound under a "$"-prefixed name, which scripts read like any other name.
  engine.addExternVariable("$_this", new ExternVariable<int>(&value));
  ASSERT_EQ(load("int main() { return $_this; }"), 1);
  EXPECT_EQ(engine.run("main"), 3);
  engine.ResetSmall();
  EXPECT_EQ(engine.extern_variables.size(), 0);
  // Host variables and the program go, but extern functions stay: 19 built-ins plus "stop".
  EXPECT_EQ(engine.extern_functions.size(), 20);
  EXPECT_EQ(engine.opcodes.size(), 0);
  EXPECT_EQ(engine.isExist("main"), 0);
  ASSERT_EQ(load("int main() { return 4; }"), 1);
  EXPECT_EQ(engine.run("main"), 4);
}

// BuildAllLog writes the engine's items, then the global scope's, then each class's, each followed
// by a newline, into m_buffer_error.
TEST_F(Engine, BuildAllLogGathersScopeAndClassLogs) {
  EXPECT_EQ(engine.run("missing"), 0);
  engine.global_ns->m_log.LogFormat("scope item");
  // Index 0 is Box, the only class the fixture registers.
  engine.extern_classes[0].extern_class->m_log.LogFormat("class item");
  engine.BuildAllLog();
  const std::string first = engine.m_buffer_error.GetData();
  EXPECT_EQ(first, "NS::getfunction(): can't find \"missing\" function\n \nscope item\nclass item\n");
  engine.BuildAllLog();
  EXPECT_EQ(std::string(engine.m_buffer_error.GetData()), first);
  // After two builds m_log holds four items, and the buffer matches the first build.
  EXPECT_EQ(engine.m_log.m_logs.GetSize(), 4);
}

TEST_F(Engine, NativeObjects) {
  Box a(1), b(2);
  // The first binding of "box" stays, so main reads a's value, 1.
  engine.addExternClassObject("Box", "box", &a);
  engine.addExternClassObject("Nope", "other", &a);
  engine.addExternClassObject("Box", "box", &b);
  EXPECT_EQ(log(),
            "VX_Scripting::addExternClassObject(): unknown type \"Nope\"|"
            "VX_Scripting::addExternClassObject(): name \"box\" already defined");
  ASSERT_EQ(load("int v; int main() { return box.get(); }"), 1);
  EXPECT_EQ(engine.run("main"), 1);

  // Rebinding an existing global object changes what main reads without reloading.
  engine.setExternClassObject("Box", "box", &b);
  EXPECT_EQ(engine.run("main"), 2);
  engine.setExternClassObject("Nope", "box", &a);
  engine.setExternClassObject("Box", "absent", &a);
  engine.setExternClassObject("Box", "v", &a);
  EXPECT_EQ(log(),
            "VX_Scripting::setExternClassObject(): unknown type \"Nope\"|"
            "VX_Scripting::setExternClassObject(): can't find \"absent\" in global namespace|"
            "VX_Scripting::setExternClassObject(): \"v\" is not extern class object");
  auto* crates = new ExternClass1<Box, int>("");
  engine.addExternClass("Crate", crates);
  engine.setExternClassObject("Crate", "box", &a);
  EXPECT_EQ(log(), "VX_Scripting::setExternClassObject(): class \"box\" has an another type \"Box\"");
  // None of the failed calls changed the binding, so main still reads b.
  EXPECT_EQ(engine.run("main"), 2);
}

class EngineFiles : public Engine {
protected:
  EngineFiles() {
    // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/engine_test.XXXXXX";
    folder = mkdtemp(pattern);
  }
  ~EngineFiles() override { std::filesystem::remove_all(folder); }

  std::string write(const std::string& name, const std::string& text) {
    std::string path = folder + "/" + name;
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // its path is used.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::string folder;
};

TEST_F(EngineFiles, HostContract) {
  write("common.h", "#define LIMIT 3\n");
  const std::string script = write("main.txt",
                                   "#include \"common.h\"\n#import(class, VX_File)\n"
                                   "int count = 0;\nint event(int n) { count = count + n; return count < LIMIT; }\n");
  // The test takes the returned buffer and frees it with delete[].
  std::unique_ptr<const char[]> text(engine.PreProcessorRAM(script.c_str()));
  ASSERT_NE(text, nullptr) << log();
  // #import records the named class in m_import rather than leaving it in the text.
  ASSERT_EQ(engine.m_import.size(), 1);
  EXPECT_STREQ(engine.m_import[0].m_name.GetData(), "VX_File");
  int self = 0;
  engine.addExternVariable("$_this", new ExternVariable<int>(&self));
  ASSERT_EQ(engine.loadbyram(text.get()), 1);
  EXPECT_EQ(engine.ifdef("__VERSION__"), 1);
  int one = 1;
  EXPECT_EQ(engine.isExist("event"), 1);
  // count goes 1, 2, 3 against LIMIT 3 from the included header, so the results are 1, 1, 0.
  EXPECT_EQ(engine.run("event", "int", &one), 1);
  EXPECT_EQ(engine.run("event", "int", &one), 1);
  EXPECT_EQ(engine.run("event", "int", &one), 0);
  engine.m_buffer_error.Empty();
  engine.BuildAllLog();
  // The buffer is emptied first, so an empty rebuild shows nothing was logged anywhere.
  EXPECT_TRUE(engine.m_buffer_error.IsEmpty());
  EXPECT_TRUE(engine.IsGoodScript());
}

TEST_F(EngineFiles, PreprocessAndLoadFailures) {
  // A missing file fails quietly and keeps the script good, unlike a misplaced directive below.
  EXPECT_EQ(engine.PreProcessorRAM((folder + "/absent.txt").c_str()), nullptr);
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(engine.IsGoodScript());

  EXPECT_EQ(engine.PreProcessorRAM(write("bad.txt", "#endif\n").c_str()), nullptr);
  EXPECT_EQ(log(), "VX_Scripting::PS() = #endif is before #ifdef or #ifndef");
  EXPECT_FALSE(engine.IsGoodScript());

  Interpreter loader;
  // load reads the named file itself and logs the path it could not open.
  EXPECT_EQ(loader.load((folder + "/absent.txt").c_str()), 0);
  EXPECT_EQ(logged_messages(loader.m_log), "VX_Scripting::load() = can't open \"" + folder + "/absent.txt\" file| ");
  Interpreter good;
  // load preprocesses the file, so N is replaced by 4.
  ASSERT_EQ(good.load(write("good.txt", "#define N 4\nint main() { return N; }").c_str()), 1);
  EXPECT_EQ(good.run("main"), 4);
}

// Each thread builds and uses its own Interpreter; neither touches the fixture globals.
TEST(EngineThreads, EnginesRunSideBySide) {
  const char* fib = "int fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }";
  int results[2] = {0, 0};
  auto work = [&](int slot, int n) {
    Interpreter engine;
    if (engine.loadbyram(fib) != 1) return;
    // Each slot is written by one thread only and read after both joins; fib(18) is 2584 and
    // fib(19) is 4181.
    for (int i = 0; i < 20; ++i) results[slot] = engine.run("fib", "int", &n);
  };
  std::thread a(work, 0, 18), b(work, 1, 19);
  a.join();
  b.join();
  EXPECT_EQ(results[0], 2584);
  EXPECT_EQ(results[1], 4181);
}

}  // namespace
