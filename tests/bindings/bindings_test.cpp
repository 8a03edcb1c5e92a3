// The call bindings, the argument and result conversions and the class
// adaptors, driven the way the machine drives them: arguments pushed last
// first on the engine's value stack, one result pushed back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "base/bounds.h"
#include "bindings/class_call.h"
#include "script/call_bindings.h"
#include "script/extern_class.h"
#include "script/interpreter.h"
#include "tests/script/engine_errors.h"
#include "tests/script/value_text.h"

namespace {

// A fake native class that records how it was called.
struct Probe {
  // Counts the live Probe objects so that tests can see which constructions and deletions the
  // adaptors perform.
  static int alive;
  Probe() { ++alive; }
  explicit Probe(int v) : value(v) { ++alive; }
  // Joins its three texts, each null shown as <null>, to check a three-argument constructor.
  Probe(const char* a, const char* b, const char* c) : seen(text(a) + text(b) + text(c)) { ++alive; }
  ~Probe() { --alive; }

  void reset() { seen = "reset()"; }
  int get() const { return value; }
  int get_twice() { return 2 * value; }
  bool is(int v) { return v == value; }
  char letter(int c) { return static_cast<char>(c); }
  float half(float f) { return f / 2; }
  const char* echo(const char* s) { return s; }
  const char* nothing() { return nullptr; }
  Probe* self() { return this; }
  Probe* nobody() { return nullptr; }
  void* raw() { return &value; }
  // Gives -1 for null, so a null argument can be told apart from an object whose value is 0.
  int take(Probe* p) { return p ? p->value : -1; }
  int raw_in(void* p) { return p ? 1 : 0; }
  // Returns 1 only for the largest unsigned int, which is the value -1 converts to.
  int count(unsigned int n) { return n == 4294967295u ? 1 : 0; }
  // Records the char as a number so that the test can see which byte arrived.
  void two(const char* a, char c) { seen = text(a) + "," + std::to_string(c); }
  void three(int a, const char* b, float c) { seen = std::to_string(a) + "," + text(b) + "," + std::to_string(c); }
  int four(int a, int b, int c, int d) { return a * 1000 + b * 100 + c * 10 + d; }
  bool five(int a, float b, const char* c, Probe* d, int e) {
    seen = std::to_string(a) + "," + std::to_string(b) + "," + text(c) + "," + std::to_string(take(d)) + "," +
           std::to_string(e);
    return true;
  }
  void six(int a, const char* b, int c, const char* d, int e, const char* f) {
    seen = std::to_string(a) + text(b) + std::to_string(c) + text(d) + std::to_string(e) + text(f);
  }
  // Bound as "first_rest" with a ",..." default text, so further values may follow its one
  // argument.
  int first(int n) { return n; }
  // Adds up to `take` of the further values, the first first.
  static int sum_rest(Probe*, ExtraArgs& extras, int take) {
    int sum = 0;
    // Each Next() yields one further value. Left() stops the loop when fewer values were passed
    // than take asks for.
    for (int i = 0; i < take && extras.Left() > 0; ++i) sum += static_cast<int>(*extras.Next());
    return sum;
  }

  static std::string text(const char* s) { return s ? s : "<null>"; }

  int value = 0;
  std::string seen;
};
int Probe::alive = 0;

struct Other {
  int unused = 0;
};

// A member of a base class that is not at offset 0 of the bound class.
struct Base {
  int base_value() { return marker; }
  int marker = 11;
};
// Other comes first, so calling base_value through a Derived object must reach the Base part;
// reading marker 11 shows that it did.
struct Derived : Other, Base {};

// Fixture with one engine and one Probe adaptor whose constructor takes an int; it holds a
// constructed object of value 7 in slot.
class Bindings : public testing::Test {
protected:
  // Method numbers follow this binding order (reset is 0, get is 1). Each default text holds one
  // comma-separated entry per argument after the first, or ",..." for methods taking further
  // values.
  Bindings() {
    probes->addClassFunction("reset", new ExternClassFunction0<Probe, void>(&Probe::reset, ""));
    probes->addClassFunction("get", new ExternClassFunction0<Probe, int>(&Probe::get, ""));
    probes->addClassFunction("is", new ExternClassFunction1<Probe, bool, int>(&Probe::is, ""));
    probes->addClassFunction("letter", new ExternClassFunction1<Probe, char, int>(&Probe::letter, ""));
    probes->addClassFunction("half", new ExternClassFunction1<Probe, float, float>(&Probe::half, ""));
    probes->addClassFunction("echo", new ExternClassFunction1<Probe, const char*, const char*>(&Probe::echo, ""));
    probes->addClassFunction("nothing", new ExternClassFunction0<Probe, const char*>(&Probe::nothing, ""));
    probes->addClassFunction("self", new ExternClassFunction0<Probe, Probe*>(&Probe::self, ""));
    probes->addClassFunction("nobody", new ExternClassFunction0<Probe, Probe*>(&Probe::nobody, ""));
    probes->addClassFunction("raw", new ExternClassFunction0<Probe, void*>(&Probe::raw, ""));
    probes->addClassFunction("take", new ExternClassFunction1<Probe, int, Probe*>(&Probe::take, ""));
    probes->addClassFunction("raw_in", new ExternClassFunction1<Probe, int, void*>(&Probe::raw_in, ""));
    probes->addClassFunction("count", new ExternClassFunction1<Probe, int, unsigned int>(&Probe::count, ""));
    probes->addClassFunction("two", new ExternClassFunction2<Probe, void, const char*, char>(&Probe::two, ",0"));
    probes->addClassFunction("three",
                             new ExternClassFunction3<Probe, void, int, const char*, float>(&Probe::three, ",,0"));
    probes->addClassFunction("four", new ExternClassFunction4<Probe, int, int, int, int, int>(&Probe::four, ""));
    probes->addClassFunction(
        "five", new ExternClassFunction5<Probe, bool, int, float, const char*, Probe*, int>(&Probe::five, ",0,0,0,0"));
    probes->addClassFunction(
        "six",
        new ExternClassFunction6<Probe, void, int, const char*, int, const char*, int, const char*>(&Probe::six, ""));
    probes->addClassFunction("first_rest", new ExternClassFunction1<Probe, int, int>(&Probe::first, ",..."));
    probes->addClassFunction("sum_rest", new ExternClassRest<Probe, int, int>(&Probe::sum_rest, ",..."));
    engine.addExternClass("Probe", probes);
    // add_object reserves a slot. The constructor then pops the 7 pushed before it as the
    // Probe(int) argument.
    slot = probes->add_object();
    engine.stack.push(Variable(7));
    probes->constructor(slot, &engine);
    // objects holds the native pointer for each slot, and tests compare pointer results with it.
    object = probes->objects[slot];
  }

  // Pushes the arguments last first (the first on top), calls method `name`
  // on `number` and gives the one value it pushed, or the failure text. A
  // call must take exactly its arguments and leave exactly one value.
  std::string call(const char* name, std::vector<Variable> arguments, int number = -1) {
    if (number < 0) number = slot;
    // Depth is measured from here rather than from zero, since a failed call may have left values
    // on the stack.
    const int below = engine.stack.size();
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) engine.stack.push(*it);
    // thrown_text runs the call and gives the thrown message, or "<nothing thrown>" when the call
    // returns normally.
    std::string failure = thrown_text([&] { probes->run(number, probes->get_function(name), &engine); });
    if (failure != "<nothing thrown>") return failure;
    if (engine.stack.size() != below + 1) return "unbalanced: depth " + std::to_string(engine.stack.size() - below);
    // Kept in last so that a test can inspect the result's type identity after describe has turned
    // it into text.
    last = engine.stack.pop();
    return describe(last);
  }

  // Builds a pointer value tagged with a chosen type identity, to imitate pointers that natives of
  // other types would return.
  Variable typed(const void* p, const std::type_info& identity) {
    Variable v(p);
    v.setTypeInfo(identity);
    return v;
  }

  Interpreter engine;
  ExternClass1<Probe, int>* probes = new ExternClass1<Probe, int>("");
  int slot;
  Probe* object;
  Variable last;
};

TEST_F(Bindings, ResultsByKindWithTheirIdentity) {
  struct Case {
    const char* method;
    std::vector<Variable> arguments;
    std::string result;
    const std::type_info* identity;
  } cases[] = {
      {"reset", {}, "int 0", nullptr},
      {"get", {}, "int 7", &typeid(int)},
      {"is", {7}, "int 1", &typeid(bool)},
      {"is", {8}, "int 0", &typeid(bool)},
      {"letter", {200}, "int -56", &typeid(char)},  // the character's value with its sign
      {"half", {5}, "float 2.5", &typeid(float)},
      {"echo", {"same slot"}, "string \"same slot\"", &typeid(const char*)},
      {"nothing", {}, "string \"\"", &typeid(const char*)},
      {"nobody", {}, "pointer null", &typeid(Probe*)},
  };
  // A void method pushes int 0 with no identity. Every other result carries the typeid of the
  // native's return type, so bool and char come back as ints tagged bool and char.
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.method, c.arguments), c.result) << c.method;
    EXPECT_EQ(last.getTypeInfo() ? last.getTypeInfo()->name() : "none", c.identity ? c.identity->name() : "none")
        << c.method;
  }
  // Pointer results compare as addresses: self gives the object's own address and raw the address
  // of its value field, each tagged with its declared type.
  EXPECT_EQ(call("self", {}), describe(Variable(static_cast<const void*>(object))));
  EXPECT_TRUE(*last.getTypeInfo() == typeid(Probe*));
  EXPECT_EQ(call("raw", {}), describe(Variable(static_cast<const void*>(&object->value))));
  EXPECT_TRUE(*last.getTypeInfo() == typeid(void*));
}

TEST_F(Bindings, ArgumentConversions) {
  // The cases show the conversion rules. A float goes to int toward zero (2.7 gives 2, -2.7 gives
  // -2), and int 0 becomes a null text while other ints do not convert to text. "x" gives int 1
  // and "" gives 0, no text converts to float, and an unset value or 3e9, beyond int range, fails.
  struct Case {
    const char* method;
    std::vector<Variable> arguments;
    std::string seen;  // what the native received, or the failure
  } cases[] = {
      {"three", {Variable(2.7f), Variable("b"), Variable(1)}, "2,b,1.000000"},
      {"three", {Variable(-2.7f), Variable(0), Variable(0.5f)}, "-2,<null>,0.500000"},
      {"three", {Variable("x"), Variable(""), Variable(0)}, "1,,0.000000"},
      {"three", {Variable(""), Variable("b"), Variable(0)}, "0,b,0.000000"},
      {"three",
       {Variable(1), Variable(5), Variable(0)},
       "VX_Variable::operator const char*(): can't convert to const char*"},
      {"three", {Variable(1), Variable("b"), Variable("f")}, "VX_Variable::operator float(): can't convert  to float"},
      {"three", {Variable(), Variable("b"), Variable(0)}, "VX_Variable::operator int(): can't convert to int"},
      {"three", {Variable(3e9f), Variable("b"), Variable(0)}, "VX_Variable::operator int(): can't convert to int"},
      {"two", {Variable("a"), Variable(321)}, "a,65"},  // the low byte of the int
      {"six", {1, "b", 3, "d", 5, "f"}, "1b3d5f"},
  };
  // A void method's result is int 0, and then the text stored in seen is compared; any other
  // result is a failure text compared directly.
  for (const Case& c : cases) {
    object->seen.clear();
    std::string result = call(c.method, c.arguments);
    EXPECT_EQ(result == "int 0" ? object->seen : result, c.seen) << c.method << " " << describe(c.arguments[0]);
  }
  EXPECT_EQ(call("count", {-1}), "int 1");  // unsigned from a negative int
  EXPECT_EQ(call("four", {1, 2, 3, 4}), "int 1234");
  // Variable(0) arrives as a null Probe*, so take(d) records -1, and the float 2.5 keeps its
  // fraction.
  EXPECT_EQ(call("five", {1, 2.5f, "c", Variable(0), 5}), "int 1");
  EXPECT_EQ(object->seen, "1,2.500000,c,-1,5");
}

TEST_F(Bindings, AFailedConversionCallsNothingAndPushesNothing) {
  // Cleared so that the depth afterwards counts exactly what the failed call left.
  engine.stack.clear();
  engine.stack.push(Variable(0.5f));  // third
  engine.stack.push(Variable(5));     // second: not a text
  engine.stack.push(Variable(1));     // first
  object->seen = "untouched";
  // Arguments are converted first to last, and the native runs only when all of them succeed. The
  // failure on the second argument leaves the third on the stack.
  EXPECT_EQ(thrown_text([&] { probes->run(slot, probes->get_function("three"), &engine); }),
            "VX_Variable::operator const char*(): can't convert to const char*");
  EXPECT_EQ(object->seen, "untouched");
  EXPECT_EQ(engine.stack.size(), 1);  // the first two were popped
}

// A pointer parameter of a class takes an object of that class or a null;
// raw-memory parameters take any object that carries its identity.
TEST_F(Bindings, PointerArgumentsCheckTheTypeIdentity) {
  Other other;
  const std::string unknown = "VariableToType: unknown type of pointer\n";
  const std::string bad = "VariableToType: bad type of pointer\n";
  const std::string not_pointer = "VX_Variable::operator const void*(): can't convert to const void*";
  struct Case {
    Variable argument;
    std::string take, raw_in;
  } cases[] = {
      {probes->get_variable(slot), "int 7", "int 1"},
      {typed(nullptr, typeid(Probe*)), "int -1", "int 0"},
      {Variable(0), "int -1", "int 0"},
      {Variable(static_cast<const void*>(nullptr)), "int -1", "int 0"},
      {typed(nullptr, typeid(void*)), "int -1", "int 0"},
      {Variable(static_cast<const void*>(object)), unknown, unknown},
      {typed(object, typeid(void*)), bad, "int 1"},
      {typed(&other, typeid(Other*)), bad, "int 1"},
      {typed(nullptr, typeid(Other*)), bad, "int 0"},
      {Variable(5), not_pointer, not_pointer},
      {Variable("text"), not_pointer, not_pointer},
  };
  // take accepts a Probe* identity, or void* only when null, while raw_in accepts any identity. An
  // untyped null or int 0 is null for both, an untyped non-null pointer is refused as of unknown
  // type, and ints and texts are not pointers at all.
  for (const Case& c : cases) {
    EXPECT_EQ(call("take", {c.argument}), c.take) << describe(c.argument);
    EXPECT_EQ(call("raw_in", {c.argument}), c.raw_in) << describe(c.argument);
  }
}

// A call of a "..." method carries on top the count of values beyond the
// fixed arguments; every value the call passed leaves the stack, whether the
// native takes it or not (call() checks the balance).
TEST_F(Bindings, FurtherArgumentsLeaveTheStackWhetherTakenOrNot) {
  EXPECT_STREQ(probes->get_function_default_args(probes->get_function("sum_rest")), ",...");
  // The count 2 on top says that 8 and 9 follow the fixed argument 7. first ignores them, yet they
  // still leave the stack.
  EXPECT_EQ(call("first_rest", {2, 7, 8, 9}), "int 7");
  EXPECT_EQ(call("first_rest", {0, 7}), "int 7");
  // Count 3 with take 9 adds all three further values, 10 + 20 + 30 = 60. Take 1 stops after 10,
  // and 20 and 30 are popped anyway.
  EXPECT_EQ(call("sum_rest", {3, 9, 10, 20, 30}), "int 60");
  EXPECT_EQ(call("sum_rest", {3, 1, 10, 20, 30}), "int 10");
  // Count 0 with take 5 gives 0, because Left() ends the loop before any Next().
  EXPECT_EQ(call("sum_rest", {0, 5}), "int 0");
}

TEST_F(Bindings, FreeFunctionsOfZeroToThreeArguments) {
  // Static so that the local natives, which are plain static functions, can record into it.
  static std::string seen;
  struct Natives {
    static const char* version() { return "3.0.1"; }
    static void note(const char* s) { seen = s ? s : "<null>"; }
    static const char* join(const char* a, const char* b) {
      seen = std::string(a ? a : "") + b;
      return seen.c_str();
    }
    static void three(const char* a, const char* b, const char* c) { seen = std::string(a) + b + c; }
    static Variable same(const Variable& v) { return v; }
  };
  // New functions are appended after the built-ins, so first + index reaches them in the order
  // added below.
  const int first = engine.extern_functions.size();  // after the engine's built-ins
  engine.addExternFunction("version", new ExternFunction0<const char*>(&Natives::version, nullptr));
  engine.addExternFunction("note", new ExternFunction1<void, const char*>(&Natives::note, ""));
  engine.addExternFunction("join",
                           new ExternFunction2<const char*, const char*, const char*>(&Natives::join, ",\"x\""));
  engine.addExternFunction("three",
                           new ExternFunction3<void, const char*, const char*, const char*>(&Natives::three, ""));
  engine.addExternFunction("same", new ExternFunction1<Variable, const Variable&>(&Natives::same, ""));
  auto call_function = [&](int index, std::vector<Variable> arguments) {
    engine.stack.clear();
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) engine.stack.push(*it);
    std::string failure = thrown_text([&] { engine.extern_functions[first + index].extern_function->run(&engine); });
    if (failure != "<nothing thrown>") return failure;
    if (engine.stack.size() != 1) return std::string("unbalanced");
    return describe(engine.stack.top());
  };
  EXPECT_EQ(call_function(0, {}), "string \"3.0.1\"");
  // Int 0 arrives as a null text, and note, being void, pushes int 0.
  EXPECT_EQ(call_function(1, {0}), "int 0");
  EXPECT_EQ(seen, "<null>");
  EXPECT_EQ(call_function(2, {"a", "b"}), "string \"ab\"");
  EXPECT_EQ(call_function(3, {"a", "b", "c"}), "int 0");
  EXPECT_EQ(seen, "abc");
  // same hands its Variable back unchanged, and the result is tagged typeid(Variable).
  EXPECT_EQ(call_function(4, {2.5f}), "float 2.5");
  EXPECT_TRUE(*engine.stack.top().getTypeInfo() == typeid(Variable));
  // A pointer handed back keeps the identity its native gave it.
  EXPECT_EQ(call_function(4, {probes->get_variable(slot)}), describe(Variable(static_cast<const void*>(object))));
  EXPECT_TRUE(*engine.stack.top().getTypeInfo() == typeid(Probe*));

  // get_num_args counts the native's parameters, and the null default text given to version reads
  // back as empty.
  EXPECT_EQ(engine.extern_functions[first + 0].extern_function->get_num_args(), 0);
  EXPECT_STREQ(engine.extern_functions[first + 0].extern_function->get_default_args(), "");
  EXPECT_EQ(engine.extern_functions[first + 2].extern_function->get_num_args(), 2);
  EXPECT_STREQ(engine.extern_functions[first + 2].extern_function->get_default_args(), ",\"x\"");
}

TEST_F(Bindings, DefaultTextsAreBounded) {
  std::string long_text(2000, 'd');
  ExternClassFunction0<Probe, int> method(&Probe::get, long_text.c_str());
  // A 2000-character default text is kept to its first 1023 characters, and a null one reads as
  // empty.
  EXPECT_EQ(std::strlen(method.get_default_args()), 1023u);
  ExternClass0<Probe> adaptor(nullptr);
  EXPECT_STREQ(adaptor.get_default_args(), "");
  EXPECT_EQ(adaptor.get_num_args(), 0);
  // An adaptor's get_num_args counts its constructor's parameters: one for ExternClass1 and none
  // for ExternClass0.
  EXPECT_EQ(probes->get_num_args(), 1);
  EXPECT_EQ(probes->get_function_num_args(probes->get_function("three")), 3);
  EXPECT_STREQ(probes->get_function_default_args(probes->get_function("three")), ",,0");
}

TEST_F(Bindings, HostVariableIsReadAtEveryAccess) {
  Probe first, second;
  Probe* current = &first;
  // ExternVariable keeps the address of the host pointer, not its value, so each get_variable
  // reads whatever the pointer holds at that moment.
  ExternVariable<Probe*> host(&current);
  Variable v = host.get_variable();
  EXPECT_EQ(static_cast<const void*>(v), &first);
  EXPECT_TRUE(*v.getTypeInfo() == typeid(Probe*));
  current = &second;
  EXPECT_EQ(static_cast<const void*>(host.get_variable()), &second);
  // The host object reaches a method of its class.
  EXPECT_EQ(call("take", {host.get_variable()}), "int 0");
}

TEST_F(Bindings, MembersOfBaseClassesAndConstMembers) {
  ExternClass0<Derived> adaptor("");
  adaptor.addClassFunction("base_value", new ExternClassFunction0<Derived, int>(&Base::base_value, ""));
  int number = adaptor.add_object();
  // This constructor takes no arguments, so it pops nothing and the stack stays empty.
  adaptor.constructor(number, &engine);
  EXPECT_EQ(engine.stack.size(), 0);
  // Method 0 is base_value, the only one bound, and it pushes one result.
  adaptor.run(number, 0, &engine);
  EXPECT_EQ(describe(engine.stack.pop()), "int 11");
  EXPECT_EQ(call("get", {}), "int 7");  // a const member
}

TEST_F(Bindings, ObjectSlotsAndOwnership) {
  // Counted relative to the Probes that are already alive, such as the fixture's object.
  const int before = Probe::alive;
  {
    Interpreter own;
    auto* adaptor = new ExternClass1<Probe, int>("");
    adaptor->addClassFunction("take", new ExternClassFunction1<Probe, int, Probe*>(&Probe::take, ""));
    adaptor->addClassFunction("self", new ExternClassFunction0<Probe, Probe*>(&Probe::self, ""));
    own.addExternClass("Probe", adaptor);
    // Slots are numbered from 0 in the order reserved, and reserving pushes nothing.
    int a = adaptor->add_object(), b = adaptor->add_object(), c = adaptor->add_object();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(c, 2);
    EXPECT_EQ(own.stack.size(), 0);

    // A reserved slot reads as a null of the class.
    Variable empty = adaptor->get_variable(a);
    EXPECT_EQ(static_cast<const void*>(empty), nullptr);
    EXPECT_TRUE(*empty.getTypeInfo() == typeid(Probe*));

    // new twice on one slot: both objects live, the slot holds the second.
    own.stack.push(Variable(1));
    adaptor->constructor(a, &own);
    // Kept so that it can be shown later that a typed void* to this very object cannot be
    // assigned.
    Probe* first = adaptor->objects[a];
    own.stack.push(Variable(2));
    adaptor->constructor(a, &own);
    EXPECT_EQ(Probe::alive, before + 2);
    EXPECT_EQ(adaptor->objects[a]->value, 2);
    EXPECT_EQ(own.stack.size(), 0);

    // b = a; delete a: every slot holding the object is emptied.
    own.stack.push(adaptor->get_variable(a));
    // assignment pops the value and makes slot b hold the same object as slot a.
    adaptor->assignment(b, &own);
    // Deleting through a destroys the shared object once and empties both slots, so b does not
    // keep a dead pointer.
    adaptor->destructor(a, &own);
    EXPECT_EQ(Probe::alive, before + 1);
    EXPECT_EQ(adaptor->objects[a], nullptr);
    EXPECT_EQ(adaptor->objects[b], nullptr);
    own.stack.push(Variable(0));
    // A call on an emptied slot fails before popping its argument.
    EXPECT_EQ(thrown_text([&] { adaptor->run(b, 0, &own); }), "ScriptClass::run(): object is NULL");
    EXPECT_EQ(own.stack.size(), 1);  // nothing popped
    own.stack.clear();
    EXPECT_EQ(thrown_text([&] { adaptor->destructor(b, &own); }), "ExternClass::destructor(): object is NULL");

    // An object from a native result can be used but not deleted.
    Probe foreign(9);
    // This overload stores a native pointer directly. The adaptor did not construct it, so
    // destructor refuses it below while the slot keeps the pointer.
    adaptor->assignment(c, &foreign);
    own.stack.push(adaptor->get_variable(c));
    adaptor->assignment(b, &own);
    // Method 1 of this adaptor is self, which pushes the object's address typed Probe*; that
    // result is then accepted by assignment.
    adaptor->run(b, 1, &own);
    EXPECT_EQ(static_cast<const void*>(own.stack.top()), &foreign);
    adaptor->assignment(b, &own);  // the typed result of self()
    EXPECT_EQ(thrown_text([&] { adaptor->destructor(b, &own); }), "destructor(): object is not constructed");
    EXPECT_EQ(adaptor->objects[b], &foreign);

    // Another class, or an untyped object, never reaches the slot.
    Other other;
    own.stack.push(typed(&other, typeid(Other*)));
    EXPECT_EQ(thrown_text([&] { adaptor->assignment(b, &own); }), "VariableToType: bad type of pointer\n");
    // Even a real Probe is refused when it is tagged void* and non-null. Only a null void* is
    // accepted, and it empties the slot.
    own.stack.push(typed(first, typeid(void*)));
    EXPECT_EQ(thrown_text([&] { adaptor->assignment(b, &own); }), "VariableToType: bad type of pointer\n");
    own.stack.push(Variable("x"));
    EXPECT_EQ(thrown_text([&] { adaptor->assignment(b, &own); }),
              "VX_Variable::operator const void*(): can't convert to const void*");
    EXPECT_EQ(adaptor->objects[b], &foreign);  // unchanged by the refusals
    own.stack.push(typed(nullptr, typeid(void*)));
    adaptor->assignment(b, &own);
    EXPECT_EQ(adaptor->objects[b], nullptr);

    // Slot 7 was never reserved. The check fails without touching the stack, which stays empty.
    EXPECT_EQ(thrown_text([&] { adaptor->run(7, 0, &own); }), "ExternClass: bad object number");
    EXPECT_EQ(own.stack.size(), 0);
  }
  EXPECT_EQ(Probe::alive, before);  // the first object went with the engine
}

TEST_F(Bindings, MethodTable) {
  EXPECT_EQ(probes->is_function("get"), 1);
  EXPECT_EQ(probes->is_function("Get"), 0);
  // Method numbers follow the order of addClassFunction calls in the fixture.
  EXPECT_EQ(probes->get_function("reset"), 0);
  EXPECT_EQ(probes->get_function("get"), 1);
  EXPECT_STREQ(probes->get_function_name(1), "get");
  EXPECT_EQ(probes->get_function_name(99), nullptr);

  // Binding a name twice keeps the first binding and logs a message instead of throwing.
  probes->addClassFunction("get", new ExternClassFunction0<Probe, int>(&Probe::get_twice, ""));
  EXPECT_EQ(call("get", {}), "int 7");  // the first binding stays
  // An unknown name is both logged and thrown; the thrown text is only a space, and the detail
  // goes to m_log.
  EXPECT_EQ(thrown_text([&] { probes->get_function("nope"); }), " ");
  EXPECT_EQ(logged_messages(probes->m_log),
            "addClassFunction(): \"get\" function already defined|get_function(): can't find \"nope\" function\n");
}

TEST_F(Bindings, Listings) {
  // Each case prints to stdout, which is captured and compared whole. A class lists its
  // constructor under the name given to print, then its methods in binding order. Parameter types
  // are joined by commas without spaces, a function prints as its return type, name and
  // parameters, and a variable as its type and name.
  struct Case {
    std::function<void()> print;
    std::string text;
  } cases[] = {
      {[] { ExternClass1<Probe, int>("").print("Counter"); }, "Counter {\n\tCounter(int);\n};\n"},
      {[] {
         ExternClass0<Probe> adaptor("");
         adaptor.addClassFunction("reset", new ExternClassFunction0<Probe, void>(&Probe::reset, ""));
         adaptor.addClassFunction("three",
                                  new ExternClassFunction3<Probe, void, int, const char*, float>(&Probe::three, ""));
         adaptor.addClassFunction("count", new ExternClassFunction1<Probe, int, unsigned int>(&Probe::count, ""));
         adaptor.addClassFunction("two", new ExternClassFunction2<Probe, void, const char*, char>(&Probe::two, ""));
         adaptor.print("P");
       },
       "P {\n\tP();\n\tvoid reset();\n\tvoid three(int,const char*,float);\n\tint count(unsigned int);\n"
       "\tvoid two(const char*,char);\n};\n"},
      {[] { ExternClass3<Probe, const char*, const char*, const char*>("").print("Conn"); },
       "Conn {\n\tConn(const char*,const char*,const char*);\n};\n"},
      {[] { ExternFunction1<float, float>(nullptr, "").print("half"); }, "float half(float);\n"},
      {[] { ExternFunction0<const char*>(nullptr, "").print("version"); }, "const char* version();\n"},
      {[] { ExternFunction2<void, const char*, int>(nullptr, "").print("log"); }, "void log(const char*,int);\n"},
      {[] {
         int v = 0;
         ExternVariable<int>(&v).print("host");
       },
       "int host;\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    c.print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
  }
}

// clamp_length cuts a length so that offset plus length stays within size: offset 90 and length 20
// in 100 give 10. A negative offset, one at or past the end, a negative length or an empty object
// give 0. A length of 4294967295 is cut to the whole 100.
TEST(Bounds, LengthsAndIndexesStayInsideTheObject) {
  struct Case {
    long long offset, length, size;
    int expected;
  } lengths[] = {
      {0, 10, 100, 10},   {90, 20, 100, 10}, {100, 5, 100, 0}, {101, 5, 100, 0},
      {-1, 5, 100, 0},    {0, -5, 100, 0},   {0, 5, 0, 0},     {0, 4294967295LL, 100, 100},
      {0, 100, 100, 100}, {50, 0, 100, 0},
  };
  for (const Case& c : lengths)
    EXPECT_EQ(clamp_length(c.offset, c.length, c.size), c.expected) << c.offset << " " << c.length << " " << c.size;
  // clamp_index pulls an index into 0..size-1 and gives -1 when size is 0.
  EXPECT_EQ(clamp_index(-3, 10), 0);
  EXPECT_EQ(clamp_index(4, 10), 4);
  EXPECT_EQ(clamp_index(10, 10), 9);
  EXPECT_EQ(clamp_index(0, 0), -1);
}

}  // namespace
