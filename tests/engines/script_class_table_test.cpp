// Every importable script class, in the order of the class table, with its
// constructor and its methods in registration order: result and argument
// types, and default-argument texts, against the listing in
// fixtures/script_class_table.txt.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bindings/stdafx.h"
#include "engines/engine_script_classes.h"
#include "script/extern_class.h"
#include "script/interpreter.h"
#include "tests/base/tests_folder.h"

namespace {

const char* const kClassOrder[] = {
    "HashArray",      "CDB_Ram",       "VX_ParseMail",      "VX_BayesWord",     "VX_Bayes",
    "XMLChild",       "XMLParse",      "BrevantServerConn", "BrevantRecordSet", "CDomainConf",
    "VX_RulesResult", "VX_RulesDB",    "CNetInfo",          "VX_Dns",           "VX_Buffer",
    "VX_Socket",      "VX_FileSystem", "VX_File",           "VX_MemoryFile",    "VX_Statistic",
    "VX_HttpClient",  "VX_MySqlConn",  "VX_MySqlRecordSet", "VX_FileCfg",       "VX_Flag",
};

// A type as a listing line names it, in C form: class types are listed by
// their run-time names. Whether a native takes a pointer to const is not
// visible to scripts.
std::string Readable(std::string type) {
  while (!type.empty() && type.front() == ' ') type.erase(0, 1);
  static const char* const plain[] = {"char", "int", "unsigned int", "float", "const char*", "void"};
  for (const char* name : plain)
    if (type == name) return type;
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.c_str(), nullptr, nullptr, &status),
                                                   std::free);
  if (status == 0 && demangled != nullptr) type = demangled.get();
  const std::string constant = " const*";
  if (type.size() > constant.size() && type.compare(type.size() - constant.size(), constant.size(), constant) == 0)
    type = type.substr(0, type.size() - constant.size()) + "*";
  return type;
}

// "name(A,B)" with every type made readable.
std::string Signature(const std::string& name, const std::string& parameters) {
  std::string out = name + "(";
  std::stringstream list(parameters);
  std::string one;
  bool first = true;
  while (std::getline(list, one, ',')) {
    out += (first ? "" : ",") + Readable(one);
    first = false;
  }
  return out + ")";
}

std::string Quoted(const char* defaults) {
  return defaults != nullptr && *defaults != '\0' ? std::string(" \"") + defaults + "\"" : "";
}

// The listing of one registered class: its own print-out with readable
// types and each default text after its line.
std::string Listing(const char* name, ExternClassBase* cls) {
  testing::internal::CaptureStdout();
  cls->print(name);
  std::stringstream printed(testing::internal::GetCapturedStdout());
  static const std::regex method("^\t(.+) (\\w+)\\((.*)\\);$");
  static const std::regex constructor("^\t(\\w+)\\((.*)\\);$");
  std::string out;
  std::string line;
  int index = 0;
  std::smatch m;
  while (std::getline(printed, line)) {
    if (std::regex_match(line, m, constructor)) {
      out += "\t" + Signature(m[1], m[2]) + ";" + Quoted(cls->get_default_args()) + "\n";
    } else if (std::regex_match(line, m, method)) {
      out += "\t" + Readable(m[1]) + " " + Signature(m[2], m[3]) + ";" +
             Quoted(cls->get_function_default_args(index++)) + "\n";
    } else {
      out += line + "\n";
    }
  }
  return out;
}

TEST(ScriptClassTable, EveryClassAnswersItsTable) {
  AddEngineScriptClasses();

  Interpreter engine;
  for (const char* name : kClassOrder) {
    Interpreter::STR_ScriptImport entry;
    entry.m_type = 1;
    entry.m_name = name;
    engine.m_import.append(entry);
  }
  SetClassScript(&engine);
  ASSERT_EQ(engine.extern_classes.size(), static_cast<int>(std::size(kClassOrder)));
  std::string listing;
  for (int i = 0; i < engine.extern_classes.size(); ++i) {
    EXPECT_STREQ(engine.extern_classes[i].name, kClassOrder[i]);
    listing += Listing(engine.extern_classes[i].name, engine.extern_classes[i].extern_class);
  }

  std::ifstream in(TestsFolder() + "/engines/fixtures/script_class_table.txt");
  const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(listing, expected);
}

}  // namespace
