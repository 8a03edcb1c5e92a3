// The 44 names every host script class inherits, called the way the machine
// calls a method: arguments pushed last first, one result pushed back.
#include "bindings/shared_names.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <typeinfo>
#include <vector>

#include "bindings/builtin_classes.h"
#include "bindings/raw_pointers.h"
#include "script/interpreter.h"
#include "tests/script/engine_errors.h"
#include "tests/script/value_text.h"

namespace {

// The bases in the order the hosts derive from them, so that most parts sit
// away from the start of the object.
struct Host : CREeq, VX_Tempo, VX_InConde, VX_String {
  // A field of Host's own after the four bases, so the object is more than the shared parts alone.
  int own = 0;
};

class SharedNames : public testing::Test {
protected:
  // The shared names are added before the class is registered, then one object slot is made and
  // constructed for every call to use.
  SharedNames() {
    AddSharedNames(host);
    engine.addExternClass("Host", host);
    slot = host->add_object();
    host->constructor(slot, &engine);
  }

  // Pushes the arguments last first, so the first argument ends on top: SubStr {"abcdef", 1, 3}
  // pushes 3, 1, "abcdef". A thrown error gives its text; a call leaving other than exactly one
  // more value on the stack gives "unbalanced"; otherwise the popped result is described as type
  // and value.
  std::string call(const char* name, std::vector<Variable> arguments) {
    const int below = engine.stack.size();
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) engine.stack.push(*it);
    const std::string failure = thrown_text([&] { host->run(slot, host->get_function(name), &engine); });
    if (failure != "<nothing thrown>") return failure;
    if (engine.stack.size() != below + 1) return "unbalanced";
    return describe(engine.stack.pop());
  }

  Interpreter engine;
  ExternClass0<Host>* host = new ExternClass0<Host>("");
  int slot;
};

TEST_F(SharedNames, AllFortyFourWithTheirArgumentsAndDefaults) {
  const std::map<std::string, int> arguments = {
      {"SubStr", 3},
      {"Trim", 1},
      {"TrimLeft", 1},
      {"TrimRight", 1},
      {"TrimInternal", 1},
      {"Lc", 1},
      {"Uc", 1},
      {"Split", 3},
      {"Replace", 3},
      {"Chr", 1},
      {"Ord", 1},
      {"CharToFloat", 1},
      {"CharToInt", 1},
      {"FloatToChar", 1},
      {"IntToChar", 1},
      {"FloatToInt", 1},
      {"IntToFloat", 1},
      {"StrLen", 1},
      {"CompareStringNoCase", 2},
      {"Encode64", 1},
      {"Decode64", 1},
      {"MD5", 1},
      {"MD5File", 2},
      {"MD5StartStream", 0},
      {"MD5UpdateStreamB", 2},
      {"MD5UpdateStream", 1},
      {"MD5FinalStream", 0},
      {"DecodeHtmlSpecialChar", 1},
      {"EncodeHtmlSpecialChar", 1},
      {"DeOfuscate", 1},
      {"HtmlToText", 1},
      {"URLDecode", 1},
      {"URLEncode", 1},
      {"HextoInt", 1},
      {"Time", 0},
      {"DateTimeFormat", 2},
      {"GetTickCount", 0},
      {"Sleep", 1},
      {"REeq", 3},
      {"$1", 0},
      {"$2", 0},
      {"$3", 0},
      {"$4", 0},
      {"$5", 0},
  };
  // Checks the literal itself has 44 distinct names, since a repeated key would collapse in the
  // map.
  ASSERT_EQ(arguments.size(), 44u);
  EXPECT_EQ(host->functions.size(), 44);
  for (const auto& [name, count] : arguments) {
    ASSERT_TRUE(host->is_function(name.c_str())) << name;
    const int index = host->get_function(name.c_str());
    EXPECT_EQ(host->get_function_num_args(index), count) << name;
    const std::string defaults = host->get_function_default_args(index);
    // Only DateTimeFormat and REeq have defaults: the text has one entry per argument, empty for
    // none, so ",0" means the second of two defaults to 0 and ",,0" the third of three.
    EXPECT_EQ(defaults, name == "DateTimeFormat" ? ",0" : name == "REeq" ? ",,0" : "") << name;
  }
}

// The cases run in order on one object, so $1 to $3 read the groups of the REeq just before them,
// and the three stream calls build one digest of "abc", equal to the MD5 case above.
TEST_F(SharedNames, CallsReachTheRightBasePart) {
  const struct {
    const char* name;
    std::vector<Variable> arguments;
    std::string result;
  } cases[] = {
      {"SubStr", {"abcdef", 1, 3}, "string \"bcd\""},
      {"Split", {"a,b,c", Variable(static_cast<int>(',')), 1}, "string \"b\""},
      {"Chr", {65}, "int 65"},
      {"MD5", {"abc"}, "string \"900150983cd24fb0d6963f7d28e17f72\""},
      {"URLDecode", {"%2541+x"}, "string \"%41 x\""},
      {"URLEncode", {"a b"}, "string \"a%20b\""},
      {"HextoInt", {"ff"}, "int 255"},
      {"DateTimeFormat", {"%Y-%m-%d", 86400}, "string \"1970-01-02\""},
      {"Sleep", {0}, "int 0"},
      {"REeq", {"key=value", "(\\w+)=(\\w+)", 0}, "int 1"},
      {"$1", {}, "string \"key\""},
      {"$2", {}, "string \"value\""},
      {"$3", {}, "string \"\""},
      {"MD5StartStream", {}, "int 0"},
      {"MD5UpdateStream", {"a"}, "int 0"},
      {"MD5UpdateStream", {"bc"}, "int 0"},
      {"MD5FinalStream", {}, "string \"900150983cd24fb0d6963f7d28e17f72\""},
      {"MD5UpdateStream", {Variable(0)}, "int 0"},  // a null text is ignored
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.arguments), c.result) << c.name;
}

// A raw piece is read only as far as the object it came from holds.
TEST_F(SharedNames, RawStreamPiecesStayInsideTheirBuffer) {
  RegisterMemoryFile(&engine);
  // RegisterMemoryFile appended the memory file class, so it is the last entry.
  ExternClassBase* files = engine.extern_classes[engine.extern_classes.size() - 1].extern_class;
  const int file = files->add_object();
  engine.stack.push(Variable(16));
  files->constructor(file, &engine);
  // Write's arguments pushed last first: count 3, then "abc"; its result is popped before
  // GetPointer runs.
  engine.stack.push(Variable(3));
  engine.stack.push(Variable("abc"));
  files->run(file, files->get_function("Write"), &engine);
  engine.stack.pop();
  files->run(file, files->get_function("GetPointer"), &engine);
  const Variable handed = engine.stack.pop();

  const char foreign[] = "zzz";
  // A pointer that no memory file handed out, typed as void*.
  Variable unknown(static_cast<const void*>(foreign));
  unknown.setTypeInfo(typeid(void*));
  call("MD5StartStream", {});
  // The final digest equals that of "abc", so across these three updates exactly the file's three
  // bytes were hashed, nothing past them and nothing from the unknown pointer.
  EXPECT_EQ(call("MD5UpdateStreamB", {handed, 1000}), "int 0");
  EXPECT_EQ(call("MD5UpdateStreamB", {handed, -1}), "int 0");
  EXPECT_EQ(call("MD5UpdateStreamB", {unknown, 3}), "int 0");
  EXPECT_EQ(call("MD5FinalStream", {}), "string \"900150983cd24fb0d6963f7d28e17f72\"");
}

}  // namespace
