// The script writer's guide, docs/scripting.md, held to the code: every name
// a script host registers has its entry there, a class whose methods it
// lists lists exactly the class's methods, and every example in it compiles
// (and runs its top-level code) with the host it is written for.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bindings/stdafx.h"
#include "core/antispam_instance.h"
#include "core/vx_antispam_script.h"
#include "engines/engine_script_classes.h"
#include "script/call_bindings.h"
#include "script/interpreter.h"
#include "servers/admin/admin_instance.h"
#include "servers/admin/admin_script_classes.h"
#include "servers/admin/vx_admin_script.h"
#include "servers/cron/cron_thread.h"
#include "servers/cron/vx_cron_script.h"
#include "servers/web/vx_web_script.h"
#include "tests/base/scratch_dir.h"
#include "tests/base/tests_folder.h"

namespace {

const std::string kGuide = "docs/scripting.md";

std::string GuideText() {
  std::ifstream in(TestsFolder() + "/../" + kGuide, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// $_this as each host binds it; the examples run without an instance, so
// every native gives its neutral value.
template <class Instance>
void BindNoInstance(Interpreter* script) {
  static Instance* none = nullptr;
  script->addExternVariable("$_this", new ExternVariable<Instance*>(&none));
}

void RegisterAdmin(Interpreter* script) {
  RegisterAdminScript(script);
  RegisterAdminRequestClasses(script);
}

// A script host: the word after "```c" that marks its examples, what it
// registers in each of its interpreters, and the function it runs after the
// top-level code ("" for the antispam events).
struct Host {
  const char* kind;
  void (*register_natives)(Interpreter*);
  void (*bind_this)(Interpreter*);
  const char* entry;
};

void RegisterNothing(Interpreter*) {}
void BindNothing(Interpreter*) {}

const Host kHosts[] = {
    {"antispam", RegisterAntispamScript, BindNoInstance<VX_PROXY_ANTISPAM_INSTANCE>, ""},
    {"cron", RegisterCronScript, BindNoInstance<VX_CRON_INSTANCE>, "main"},
    {"web", RegisterWebScript, BindNoInstance<VX_WEB_INSTANCE>, "html"},
    {"admin", RegisterAdmin, BindNoInstance<VX_ADMIN_INSTANCE>, "Main"},
    {"language", RegisterNothing, BindNothing, ""},
};

const Host* HostOfKind(const std::string& kind) {
  for (const Host& host : kHosts)
    if (kind == host.kind) return &host;
  return nullptr;
}

// What a fresh interpreter with the host's registrations offers to scripts:
// the engine's own functions, the host's free functions and what
// SetClassScript adds to every script, and the host's classes with their
// methods.
struct Offered {
  std::vector<std::string> functions;  // methods included
  std::vector<std::string> classes;
};

Offered NamesOffered(const Host& host) {
  Interpreter script;
  host.register_natives(&script);
  SetClassScript(&script);
  Offered offered;
  for (int i = 0; i < script.extern_functions.size(); ++i) offered.functions.push_back(script.extern_functions[i].name);
  for (int c = 0; c < script.extern_classes.size(); ++c) {
    ExternClassBase* cls = script.extern_classes[c].extern_class;
    offered.classes.push_back(script.extern_classes[c].name);
    for (int f = 0; cls->get_function_name(f) != nullptr; ++f) offered.functions.push_back(cls->get_function_name(f));
  }
  return offered;
}

// The functions that have their own line in the guide: a list item that
// starts with the call, "- `Name(arguments)` ...".
std::set<std::string> FunctionsWithALine(const std::string& guide) {
  std::set<std::string> names;
  std::istringstream in(guide);
  std::string row;
  while (std::getline(in, row)) {
    if (row.rfind("- `", 0) != 0) continue;
    const size_t open = row.find('(', 3);
    const size_t tick = row.find('`', 3);
    if (open != std::string::npos && open < tick) names.insert(row.substr(3, open - 3));
  }
  return names;
}

// The classes whose methods the guide lists: a heading that is only the
// class name ("#### `Name`"), then its methods as list items
// "- `Method(arguments)` ...", up to the next heading.
std::map<std::string, std::set<std::string>> ClassesWithTheirMethods(const std::string& guide) {
  std::map<std::string, std::set<std::string>> classes;
  std::istringstream in(guide);
  std::string row;
  std::set<std::string>* open = nullptr;
  while (std::getline(in, row)) {
    if (row.rfind("#", 0) == 0) {
      const size_t text = row.find_first_not_of('#');
      const bool class_heading = text != std::string::npos && row.compare(text, 2, " `") == 0 && row.back() == '`' &&
                                 row.find('`', text + 2) == row.size() - 1;
      open = class_heading ? &classes[row.substr(text + 2, row.size() - text - 3)] : nullptr;
      continue;
    }
    if (open == nullptr || row.rfind("- `", 0) != 0) continue;
    const size_t paren = row.find('(', 3);
    if (paren != std::string::npos && paren < row.find('`', 3)) open->insert(row.substr(3, paren - 3));
  }
  return classes;
}

// The methods an importable class registers, as a script that imports it
// gets them; empty for a name the class table does not know.
std::set<std::string> MethodsRegistered(const std::string& name) {
  AddEngineScriptClasses();
  ScratchDir dir;
  dir.Put("import.vx", "#import(class, " + name + ")\n");
  Interpreter script;
  const char* expanded = script.PreProcessorRAM(dir.Path("import.vx").c_str());
  delete[] expanded;
  SetClassScript(&script);
  std::set<std::string> methods;
  for (int c = 0; c < script.extern_classes.size(); ++c) {
    if (name != script.extern_classes[c].name) continue;
    ExternClassBase* cls = script.extern_classes[c].extern_class;
    for (int f = 0; cls->get_function_name(f) != nullptr; ++f) methods.insert(cls->get_function_name(f));
  }
  return methods;
}

struct Example {
  int line;  // of the opening fence in the guide
  std::string kind;
  std::string text;
};

// The fenced blocks whose info string starts with "c": the examples. Every
// one must name its host kind after the language word.
std::vector<Example> Examples(const std::string& guide) {
  std::vector<Example> found;
  std::istringstream in(guide);
  std::string row;
  int number = 0;
  Example* open = nullptr;
  while (std::getline(in, row)) {
    ++number;
    if (open != nullptr) {
      if (row.rfind("```", 0) == 0) {
        open = nullptr;
      } else {
        open->text += row + "\n";
      }
      continue;
    }
    if (row == "```c" || row.rfind("```c ", 0) == 0) {
      found.push_back({number, row.size() > 5 ? row.substr(5) : "", ""});
      open = &found.back();
    } else if (row.rfind("```", 0) == 0) {
      // Another language's block (ini, sh): skipped to its closing fence.
      while (std::getline(in, row)) {
        ++number;
        if (row.rfind("```", 0) == 0) break;
      }
    }
  }
  return found;
}

// "" when the example compiles, runs its top-level code without an error
// and defines the host's entry function; else why not.
std::string Compile(const Host& host, const std::string& text) {
  AddEngineScriptClasses();  // the importable engine classes, as the daemon adds them
  ScratchDir dir;
  dir.Put("example.vx", text);
  Interpreter script;
  host.register_natives(&script);
  const char* expanded = script.PreProcessorRAM(dir.Path("example.vx").c_str());
  if (expanded != nullptr) {
    SetClassScript(&script);
    host.bind_this(&script);
    script.loadbyram(expanded);
    delete[] expanded;
  }
  script.BuildAllLog();
  std::string why = script.m_buffer_error.GetData() != nullptr ? script.m_buffer_error.GetData() : "";
  if (expanded == nullptr && why.empty()) why = "not preprocessed";
  if (!script.IsGoodScript() && why.empty()) why = "set aside without an error text";
  if (why.empty() && *host.entry != '\0' && !script.isExist(host.entry)) why = std::string("no function ") + host.entry;
  if (!why.empty() && script.line[0] != '\0') why += " (at \"" + std::string(script.line) + "\")";
  return why;
}

TEST(ScriptingGuide, GivesEveryFunctionTheHostsRegisterItsLineAndNamesTheirClasses) {
  const std::string guide = GuideText();
  ASSERT_FALSE(guide.empty()) << kGuide << " not found under " << TestsFolder() << "/..";
  const std::set<std::string> with_a_line = FunctionsWithALine(guide);
  for (const Host& host : kHosts) {
    const Offered offered = NamesOffered(host);
    std::set<std::string> missing;
    for (const std::string& name : offered.functions)
      if (with_a_line.count(name) == 0) missing.insert(name + "()");
    for (const std::string& name : offered.classes)
      if (guide.find("`" + name + "`") == std::string::npos) missing.insert(name);
    std::string listed;
    for (const std::string& name : missing) listed += " " + name;
    EXPECT_TRUE(missing.empty()) << host.kind << " names without their entry in " << kGuide << ":" << listed;
  }
}

// A class whose methods the guide lists lists every method the class
// registers and no other; the database classes, whose misuse lets client
// text into a statement, have their list.
TEST(ScriptingGuide, ListsEveryMethodOfTheClassesItDescribesAndNoOther) {
  const std::string guide = GuideText();
  ASSERT_FALSE(guide.empty()) << kGuide << " not found under " << TestsFolder() << "/..";
  const std::map<std::string, std::set<std::string>> classes = ClassesWithTheirMethods(guide);
  for (const char* needed : {"VX_MySqlConn", "VX_MySqlRecordSet"})
    EXPECT_EQ(classes.count(needed), 1u) << kGuide << " lists no methods of " << needed;
  for (const auto& [name, listed] : classes) {
    const std::set<std::string> registered = MethodsRegistered(name);
    EXPECT_FALSE(registered.empty()) << name << " is no importable class with methods";
    std::string missing;
    std::string unknown;
    for (const std::string& method : registered)
      if (listed.count(method) == 0) missing += " " + method + "()";
    for (const std::string& method : listed)
      if (registered.count(method) == 0) unknown += " " + method + "()";
    EXPECT_EQ(missing, "") << name << " methods without their entry in " << kGuide;
    EXPECT_EQ(unknown, "") << name << " methods in " << kGuide << " that the class does not have";
  }
}

TEST(ScriptingGuide, EveryExampleCompilesWithItsHost) {
  const std::string guide = GuideText();
  ASSERT_FALSE(guide.empty()) << kGuide << " not found under " << TestsFolder() << "/..";
  std::set<std::string> kinds_seen;
  for (const Example& example : Examples(guide)) {
    const Host* host = HostOfKind(example.kind);
    if (host == nullptr) {
      ADD_FAILURE() << kGuide << ":" << example.line << ": example kind \"" << example.kind
                    << "\" is none of antispam, cron, web, admin, language";
      continue;
    }
    kinds_seen.insert(example.kind);
    EXPECT_EQ(Compile(*host, example.text), "")
        << kGuide << ":" << example.line << ": " << example.kind << " example does not compile:\n"
        << example.text;
  }
  for (const Host& host : kHosts) EXPECT_EQ(kinds_seen.count(host.kind), 1u) << "no " << host.kind << " example";
}

// The checks themselves: a broken example and a guide without a name's
// entry are caught.
TEST(ScriptingGuide, TheChecksCatchABrokenExampleAndAMissingName) {
  EXPECT_EQ(Compile(kHosts[4], "int f() { return 1; }\n"), "");
  EXPECT_NE(Compile(kHosts[4], "int f() { return g(); }\n"), "");
  EXPECT_NE(Compile(kHosts[1], "VX_CRON_SCRIPT cs = new VX_CRON_SCRIPT($_this);\n"), "");  // no main
  EXPECT_EQ(FunctionsWithALine("- `Trim(s)` → string\n- `Lc(s)`, `Uc(s)`\n  - `Chr(n)`\n- see `Ord(c)`\n"),
            (std::set<std::string>{"Trim", "Lc"}));
  EXPECT_EQ(
      ClassesWithTheirMethods("#### `A`\n- `F(x)` → int\ntext\n- `G()`\n### B\n- `H()`\n### `C` and `D`\n- `I()`\n"),
      (std::map<std::string, std::set<std::string>>{{"A", {"F", "G"}}}));
  EXPECT_EQ(MethodsRegistered("VX_Buffer").count("Allocate"), 1u);
  EXPECT_TRUE(MethodsRegistered("NoSuchClass").empty());
  const std::vector<Example> found = Examples("text\n```c cron\nint main() {\n```\n```ini\n```c web\n```\n");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].line, 2);
  EXPECT_EQ(found[0].kind, "cron");
  EXPECT_EQ(found[0].text, "int main() {\n");
}

}  // namespace
