// The class table driven natively: imports put into an engine's list,
// classes registered from it, and their methods called the way the machine
// calls them (arguments pushed last first, one result pushed back).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "bindings/raw_pointers.h"
#include "bindings/stdafx.h"
#include "script/interpreter.h"
#include "tests/base/scratch_dir.h"
#include "tests/script/engine_errors.h"
#include "tests/script/value_text.h"

namespace {

// Appends one import entry to the engine's m_import list, which SetClassScript reads when it
// registers classes. These tests use kind 1 for a class; the kind-2 entry below is skipped as a
// library.
void Import(Interpreter& engine, int kind, const char* name) {
  Interpreter::STR_ScriptImport entry;
  entry.m_type = kind;
  entry.m_name = name;
  engine.m_import.append(entry);
}

// Copies the registered class names in table order, so one EXPECT_EQ can check both which classes
// were registered and their order.
std::vector<std::string> ClassNames(Interpreter& engine) {
  std::vector<std::string> names;
  for (int i = 0; i < engine.extern_classes.size(); ++i) names.push_back(engine.extern_classes[i].name);
  return names;
}

// One engine with some classes imported and an object of each in a slot.
class Registered : public testing::Test {
protected:
  // A linear search by exact, case-sensitive name that returns nullptr for a class never
  // registered. Make, Call and Object dereference the result without a check, so their class must
  // first be imported through Setup.
  ExternClassBase* Class(const char* name) {
    for (int i = 0; i < engine.extern_classes.size(); ++i)
      if (std::string(engine.extern_classes[i].name) == name) return engine.extern_classes[i].extern_class;
    return nullptr;
  }

  // Imports every name as a class (kind 1), then registers them all in one SetClassScript call.
  // This must run before Make, Call or Object, which look classes up in extern_classes.
  void Setup(std::vector<const char*> names) {
    for (const char* name : names) Import(engine, 1, name);
    SetClassScript(&engine);
  }

  // A new object of the class in a fresh slot, built with `arguments`.
  int Make(const char* cls, std::vector<Variable> arguments = {}) {
    ExternClassBase* c = Class(cls);
    // The slot is reserved first, so the constructor has a place to build the object when it pops
    // its arguments from the stack.
    const int slot = c->add_object();
    // Pushing in reverse leaves the first argument on top, as the machine does: for {a, b} the
    // pushes go b then a, so the method pops a first.
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) engine.stack.push(*it);
    c->constructor(slot, &engine);
    return slot;
  }

  // Runs a method the way the machine does. It returns the thrown text if the method threw,
  // "unbalanced" if the stack depth is wrong afterwards, and otherwise the described result.
  std::string Call(const char* cls, int slot, const char* method, std::vector<Variable> arguments = {}) {
    ExternClassBase* c = Class(cls);
    // The depth before the arguments are pushed. With two arguments on a stack of depth 4, a
    // well-behaved method pops both and pushes one result, leaving depth 5.
    const int below = engine.stack.size();
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) engine.stack.push(*it);
    const std::string failure = thrown_text([&] { c->run(slot, c->get_function(method), &engine); });
    // thrown_text returns this marker when the lambda ran without throwing. Anything else is
    // returned as the failure text.
    if (failure != "<nothing thrown>") return failure;
    if (engine.stack.size() != below + 1) return "unbalanced";
    // The result is kept in last, so a test can pass a returned value, such as a raw pointer, into
    // a later call.
    last = engine.stack.pop();
    return describe(last);
  }

  // The Variable standing for the object in a slot. Passing it as an argument lets one class's
  // method fill or read another class's object.
  Variable Object(const char* cls, int slot) { return Class(cls)->get_variable(slot); }

  // One engine per test, shared by all the helpers. The stack and class table build up across a
  // test's calls.
  Interpreter engine;
  // The result of the most recent balanced, non-throwing Call. It keeps its old value when a call
  // throws or is unbalanced.
  Variable last;
};

// Only kind-1 entries whose exact name is a known class are registered, in list order. Wrong case,
// a library entry, an empty name and an unknown name are all skipped.
TEST_F(Registered, ImportsRegisterTheirClassesInListOrder) {
  Import(engine, 1, "VX_Flag");
  Import(engine, 1, "hashArray");  // letter case counts
  Import(engine, 2, "HashArray");  // a library, not a class
  Import(engine, 1, "");
  Import(engine, 1, "NoSuchClass");
  Import(engine, 1, "HashArray");
  Import(engine, 1, "VX_MemoryFile");
  SetClassScript(&engine);
  EXPECT_EQ(ClassNames(engine), (std::vector<std::string>{"VX_Flag", "HashArray", "VX_MemoryFile"}));
  // Registering classes also adds this free function, which takes no arguments and pushes one
  // string.
  ASSERT_TRUE(engine.is_extern_function("GetBrevantVersion"));
  engine.extern_functions[engine.get_extern_function("GetBrevantVersion")].extern_function->run(&engine);
  EXPECT_EQ(describe(engine.stack.pop()), "string \"3.0.1\"");

  // A second call keeps the first registrations and says so.
  SetClassScript(&engine);
  // The second call adds nothing, so there are still 3 classes. The log must name a class and the
  // function that were already defined.
  EXPECT_EQ(ClassNames(engine).size(), 3u);
  const std::string log = logged_messages(engine.m_log);
  EXPECT_NE(log.find("VX_Scripting::addExternClass(): \"VX_Flag\" class already defined"), std::string::npos) << log;
  EXPECT_NE(log.find("\"GetBrevantVersion\" function already defined"), std::string::npos) << log;

  // The test ends by passing a null engine, which must return without throwing.
  SetClassScript(nullptr);
}

// Pins, for each class, how many methods it exposes and the default-argument text of one of them.
// A change to either table fails here.
TEST_F(Registered, EveryClassWithItsMethodsAndDefaults) {
  const struct {
    const char* name;
    int methods;
    const char* method;
    // The default-argument text exactly as get_function_default_args returns it, compared with
    // STREQ, so "" must match an empty text.
    const char* defaults;
  } classes[] = {
      {"HashArray", 18, "Merge", ""},          {"CDB_Ram", 10, "Query", ",,0,0"},
      {"XMLChild", 3, "GetValue", ""},         {"XMLParse", 6, "LoadFile", ",0,0"},
      {"CNetInfo", 1, "BuildNetInfo", ""},     {"VX_Buffer", 7, "GetAt", ""},
      {"VX_FileSystem", 8, "CopyFile", ",,1"}, {"VX_File", 7, "Seek", ""},
      {"VX_MemoryFile", 8, "WriteB", ""},      {"VX_FileCfg", 8, "GetConfigToArray", ",0"},
      {"VX_Flag", 8, "GetString", ""},
  };
  for (const auto& c : classes) Import(engine, 1, c.name);
  SetClassScript(&engine);
  // All 11 imports are registered, none dropped or repeated.
  ASSERT_EQ(engine.extern_classes.size(), 11);
  for (const auto& c : classes) {
    ExternClassBase* cls = Class(c.name);
    ASSERT_NE(cls, nullptr) << c.name;
    // Methods are counted by asking for names by index until a null name comes back. So each
    // method table must end with a null name.
    int count = 0;
    while (cls->get_function_name(count) != nullptr) ++count;
    EXPECT_EQ(count, c.methods) << c.name;
    // The method is first turned into its index by get_function, then that index is used to fetch
    // its default-argument text.
    EXPECT_STREQ(cls->get_function_default_args(cls->get_function(c.method)), c.defaults) << c.name;
  }
  // This is the class-level default, which is separate from any method's defaults.
  EXPECT_STREQ(Class("VX_MemoryFile")->get_default_args(), "1024");
}

// Shows objects created through one class being passed as arguments to another class's methods,
// with each result checked as the machine sees it.
TEST_F(Registered, ObjectsCrossBetweenClasses) {
  ScratchDir dir;
  dir.Put("a.txt", "hello");
  Setup({"HashArray", "VX_FileSystem", "VX_Flag", "VX_FileCfg", "VX_Buffer", "VX_File"});
  const int arr = Make("HashArray");
  const int fs = Make("VX_FileSystem");
  // ReadDir fills the HashArray object passed as its second argument.
  EXPECT_EQ(Call("VX_FileSystem", fs, "ReadDir", {dir.Root().c_str(), Object("HashArray", arr)}), "int 1");
  // The three records are ".", ".." and "a.txt". In byte order "a.txt" sorts last, so it is index
  // 2 in the next line.
  EXPECT_EQ(Call("HashArray", arr, "GetRecordCount"), "int 3");
  EXPECT_EQ(Call("HashArray", arr, "GetKeyByIndex", {2}), "string \"a.txt\"");
  // The copy (overwrite 1) creates b.txt, which VX_File reads back further down.
  EXPECT_EQ(Call("VX_FileSystem", fs, "CopyFile", {dir.Path("a.txt").c_str(), dir.Path("b.txt").c_str(), 1}), "int 1");

  const int flag = Make("VX_Flag");
  Call("VX_Flag", flag, "SetString", {"on"});
  EXPECT_EQ(Call("VX_Flag", flag, "GetString"), "string \"on\"");

  const int cfg = Make("VX_FileCfg");
  // CRLF-separated config text with section S holding key k. Load succeeds with 1.
  EXPECT_EQ(Call("VX_FileCfg", cfg, "LoadByString", {"[S]\r\nk=v\r\n"}), "int 1");
  EXPECT_EQ(Call("VX_FileCfg", cfg, "ReadVar", {"S", "k"}), "string \"v\"");
  // An int 0 in place of the section name reads as an empty string rather than throwing.
  EXPECT_EQ(Call("VX_FileCfg", cfg, "ReadVar", {Variable(0), "k"}), "string \"\"");

  const int buf = Make("VX_Buffer");
  const int file = Make("VX_File");
  // The buffer needs room before Read can fill it. Read then returns 5, the number of bytes in
  // b.txt.
  Call("VX_Buffer", buf, "Allocate", {100});
  EXPECT_EQ(Call("VX_File", file, "Open", {dir.Path("b.txt").c_str(), 0}), "int 1");
  EXPECT_EQ(Call("VX_File", file, "Read", {Object("VX_Buffer", buf)}), "int 5");
  EXPECT_EQ(Call("VX_Buffer", buf, "ToString"), "string \"hello\"");
  // Close reports 0, and the result is still one pushed value.
  EXPECT_EQ(Call("VX_File", file, "Close"), "int 0");
}

// Counts, indexes and sizes from scripts never reach past the object.
TEST_F(Registered, ScriptCountsAreClampedToTheRealSize) {
  ScratchDir dir;
  Setup({"VX_Buffer", "HashArray", "VX_File", "VX_MemoryFile"});
  const int buf = Make("VX_Buffer");
  // Before any Allocate, GetAt still answers 0 instead of reading missing storage.
  EXPECT_EQ(Call("VX_Buffer", buf, "GetAt", {0}), "int 0");  // no storage yet
  // A count of 1000 on the 3-byte "abc" is clamped to the text's length, so GetLen gives 3.
  Call("VX_Buffer", buf, "Write", {"abc", 1000});
  EXPECT_EQ(Call("VX_Buffer", buf, "GetLen"), "int 3");
  // A negative count writes nothing, and GetLen drops to 0. So Write replaces the old contents
  // rather than appending.
  Call("VX_Buffer", buf, "Write", {"abc", -1});
  EXPECT_EQ(Call("VX_Buffer", buf, "GetLen"), "int 0");
  // An int 0 in place of the text also writes nothing.
  Call("VX_Buffer", buf, "Write", {Variable(0), 10});
  EXPECT_EQ(Call("VX_Buffer", buf, "GetLen"), "int 0");
  // Both a negative size and the largest int are refused with 0.
  for (int huge : {-1, 2147483647}) EXPECT_EQ(Call("VX_Buffer", buf, "Allocate", {huge}), "int 0");
  Call("VX_Buffer", buf, "Write", {"xyz", 3});
  // After writing "xyz" only indexes 0 to 2 read data, so -1, 3 and 2^30 give 0. Index 1 below is
  // 'y', code 121.
  for (int index : {-1, 3, 1 << 30}) EXPECT_EQ(Call("VX_Buffer", buf, "GetAt", {index}), "int 0") << index;
  EXPECT_EQ(Call("VX_Buffer", buf, "GetAt", {1}), "int 121");

  // A raw pointer reaches only as far as the buffer it came from.
  Call("VX_Buffer", buf, "Allocate", {16});
  Call("VX_Buffer", buf, "Write", {"0123456789", 10});
  Call("VX_Buffer", buf, "GetPointer");
  const Variable pointer = last;
  // RawPointerRoom is how many bytes the engine lets a consumer read through this pointer.
  const int room = RawPointerRoom(&engine, pointer.pointer_v);
  EXPECT_GE(room, 17);  // the whole storage, spare bytes included
  const int arr = Make("HashArray");
  // The requested 2^20 bytes are clamped to room, so the stored value's length equals room
  // exactly.
  Call("HashArray", arr, "AddValueB", {"k", pointer, 1 << 20});
  EXPECT_EQ(Call("HashArray", arr, "GetLenValue", {"k"}), "int " + std::to_string(room));
  // A negative count stores nothing at all; the key is not even created.
  Call("HashArray", arr, "AddValueB", {"neg", pointer, -5});
  EXPECT_EQ(Call("HashArray", arr, "KeyExists", {"neg"}), "int 0");
  Call("HashArray", arr, "GetB", {"k"});
  // A pointer handed out by GetB carries the same room as the bytes it was copied from.
  EXPECT_EQ(RawPointerRoom(&engine, last.pointer_v), room);

  // A pointer nobody handed out carries no room at all.
  char foreign[4] = "abc";
  // The address of a local array, typed as void*, that the engine never gave out.
  Variable unknown(static_cast<const void*>(foreign));
  unknown.setTypeInfo(typeid(void*));
  Call("HashArray", arr, "AddValueB", {"u", unknown, 3});
  EXPECT_EQ(Call("HashArray", arr, "KeyExists", {"u"}), "int 0");

  // The constructor takes 1024 here, the same value as the class default pinned earlier.
  const int mem = Make("VX_MemoryFile", {1024});
  Call("VX_MemoryFile", mem, "WriteB", {pointer, 1 << 20});
  // As with AddValueB, WriteB copies only room bytes of the 2^20 requested.
  EXPECT_EQ(Call("VX_MemoryFile", mem, "GetLength"), "int " + std::to_string(room));
  // Write clamps 1000 to the 2 bytes of "ab" and appends them, so the length becomes room + 2.
  Call("VX_MemoryFile", mem, "Write", {"ab", 1000});
  EXPECT_EQ(Call("VX_MemoryFile", mem, "GetLength"), "int " + std::to_string(room + 2));

  const int file = Make("VX_File");
  const std::string path = dir.Path("out");
  Call("VX_File", file, "Open", {path.c_str(), 1 | 4096});
  // The whole 5-byte "hello" is written despite the -1.
  Call("VX_File", file, "Write", {"hello", -1});  // -1 is a huge unsigned count
  Call("VX_File", file, "WriteB", {unknown, 3});
  Call("VX_File", file, "WriteB", {pointer, 4});
  Call("VX_File", file, "Close");
  // The unknown pointer added nothing, and the buffer pointer gave its first 4 bytes: "hello"
  // followed by "0123".
  EXPECT_EQ(dir.Get("out"), "hello0123");
}

// A raw pointer whose object has since dropped, moved or lost its bytes, or
// was deleted, reads nothing: the count is clamped to what the object holds
// at that address now.
TEST_F(Registered, StaleRawPointersReadNothing) {
  Setup({"VX_Buffer", "HashArray", "VX_MemoryFile"});
  // Collects the copies made through each pointer, under a new key per copy.
  const int sink = Make("HashArray");
  // 100000 bytes, far more than the 16 or 10 bytes the objects start with.
  const std::string big(100000, 'x');
  int taken = 0;
  // Bytes AddValueB copied through the pointer.
  auto consume = [&](const Variable& pointer) {
    const std::string key = "k" + std::to_string(++taken);
    Call("HashArray", sink, "AddValueB", {key.c_str(), pointer, 1 << 20});
    return Call("HashArray", sink, "GetLenValue", {key.c_str()});
  };
  auto buffer = [&] {
    const int b = Make("VX_Buffer");
    Call("VX_Buffer", b, "Allocate", {16});
    Call("VX_Buffer", b, "Write", {"0123456789", 10});
    return b;
  };
  auto memory = [&] {
    const int m = Make("VX_MemoryFile", {1});
    Call("VX_MemoryFile", m, "Write", {"0123456789", 10});
    return m;
  };
  // The buffer's pointer is copied into key "v", so GetB on "v" hands out a pointer into the
  // array's own storage rather than the buffer's.
  auto array = [&] {
    const int b = buffer();
    Call("VX_Buffer", b, "GetPointer");
    const int a = Make("HashArray");
    Call("HashArray", a, "AddValueB", {"v", last, 10});
    return a;
  };
  // gone: the object no longer holds any bytes there; otherwise the bytes
  // moved, unless the allocator grew them in place.
  const struct {
    const char* what;
    const char* cls;
    std::function<int()> make;
    const char* producer;
    std::function<void(int)> invalidate;
    // True when the change leaves no bytes at the pointer's address, so its room must be 0.
    bool gone;
  } cases[] = {
      {"buffer rewritten", "VX_Buffer", buffer, "GetPointer",
       [&](int b) {
         Call("VX_Buffer", b, "Write", {big.c_str(), 100000});
       },
       false},
      {"buffer grown", "VX_Buffer", buffer, "GetPointer", [&](int b) { Call("VX_Buffer", b, "Allocate", {100000}); },
       false},
      {"buffer deleted", "VX_Buffer", buffer, "GetPointer", [&](int b) { Class("VX_Buffer")->destructor(b, &engine); },
       true},
      {"memory file grown", "VX_MemoryFile", memory, "GetPointer",
       [&](int m) {
         Call("VX_MemoryFile", m, "Write", {big.c_str(), 100000});
       },
       false},
      {"memory file closed", "VX_MemoryFile", memory, "GetPointer", [&](int m) { Call("VX_MemoryFile", m, "Close"); },
       true},
      {"memory file deleted", "VX_MemoryFile", memory, "GetPointer",
       [&](int m) { Class("VX_MemoryFile")->destructor(m, &engine); }, true},
      {"array reset", "HashArray", array, "GetB", [&](int a) { Call("HashArray", a, "Reset"); }, true},
      {"array value replaced", "HashArray", array, "GetB",
       [&](int a) {
         Call("HashArray", a, "AddValueS", {"v", big.c_str()});
       },
       false},
      {"array deleted", "HashArray", array, "GetB", [&](int a) { Class("HashArray")->destructor(a, &engine); }, true},
  };
  // For each case: take a pointer, check that it copies while valid, change the object, then check
  // that the copy length matches the recomputed room.
  for (const auto& c : cases) {
    const int owner = c.make();
    std::vector<Variable> arguments;
    // GetB needs the key "v"; GetPointer takes no argument.
    if (std::string(c.producer) == "GetB") arguments.push_back("v");
    Call(c.cls, owner, c.producer, arguments);
    const Variable pointer = last;
    // Before the change the pointer copies a nonzero amount.
    EXPECT_NE(consume(pointer), "int 0") << c.what;  // good while the object holds the bytes
    c.invalidate(owner);
    const int room = RawPointerRoom(&engine, pointer.pointer_v);
    // After the change a copy must take exactly the recomputed room, never the old length.
    EXPECT_EQ(consume(pointer), "int " + std::to_string(room)) << c.what;
    if (c.gone) {
      EXPECT_EQ(room, 0) << c.what;
      continue;
    }
    // Asking the producer again shows whether the bytes moved. Only when the address changed must
    // the old pointer's room be 0, since a block grown in place may still be valid.
    Call(c.cls, owner, c.producer, arguments);
    if (last.pointer_v != pointer.pointer_v) {
      EXPECT_EQ(room, 0) << c.what;
    }
  }
}

TEST_F(Registered, LaterLayersPlugTheirClassesIn) {
  // The lambda captures nothing, so the counter it bumps has to be static.
  static int registered = 0;
  const ClassRegistration add = [](Interpreter*) { ++registered; };
  // Registration succeeds once per new name. A repeated name, a built-in class name, a null name
  // and a null function are all refused.
  EXPECT_TRUE(AddClassRegistration("VX_TestPlugIn", add));
  EXPECT_FALSE(AddClassRegistration("VX_TestPlugIn", add));
  EXPECT_FALSE(AddClassRegistration("VX_Flag", add));
  EXPECT_FALSE(AddClassRegistration(nullptr, add));
  EXPECT_FALSE(AddClassRegistration("X", nullptr));
  // Importing the plug-in runs its function once. The second, unregistered name runs nothing.
  Setup({"VX_TestPlugIn", "VX_TestPlugIn2"});
  EXPECT_EQ(registered, 1);
}

}  // namespace
