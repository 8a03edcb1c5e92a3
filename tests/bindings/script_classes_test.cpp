// The script classes as scripts use them: imported by name, created with
// new, called, and passed to one another.
#include <gtest/gtest.h>

#include <string>

#include "tests/bindings/script_host.h"

namespace {

// Each case gives space-separated class names to import, the body of main, and what Out and OutI
// must report, joined by "|".
TEST(ScriptClassesTest, EveryImportableClassAnswersAScript) {
  const struct {
    const char* imports;
    const char* body;
    const char* output;
  } cases[] = {
      {"HashArray", "HashArray a = new HashArray(); a.AddValueS(\"k\", \"v\"); Out(a.GetS(\"k\"));", "v"},
      {"CDB_Ram", "CDB_Ram d = new CDB_Ram(); d.Insert(\"k\", \"v\"); OutI(d.GetCount());", "1"},
      {"XMLChild", "XMLChild c = new XMLChild(); c.AddValue(\"a\", \"1\"); Out(c.GetValue(\"a\"));", "1"},
      {"XMLParse", "XMLParse p = new XMLParse(); OutI(p.GetCountChild());", "0"},
      {"CNetInfo HashArray", "CNetInfo n = new CNetInfo(); HashArray a = new HashArray(); OutI(n.BuildNetInfo(a));",
       "1"},
      {"VX_Buffer", "VX_Buffer b = new VX_Buffer(); b.Write(\"abc\", 99); OutI(b.GetLen()); Out(b.ToString());",
       "3|abc"},
      {"VX_FileSystem", "VX_FileSystem f = new VX_FileSystem(); OutI(f.FileExists(\"/\"));", "1"},
      {"VX_File", "VX_File f = new VX_File(); OutI(f.Open(\"/no/such/file\", 0));", "0"},
      {"VX_MemoryFile", "VX_MemoryFile m = new VX_MemoryFile(); m.Write(\"hello\", 5); OutI(m.GetLength());", "5"},
      {"VX_FileCfg", "VX_FileCfg c = new VX_FileCfg(); c.WriteVar(\"S\", \"k\", \"v\"); Out(c.ReadVar(\"S\", \"k\"));",
       "v"},
      {"VX_Flag", "VX_Flag g = new VX_Flag(); g.SetBool(-1); OutI(g.GetBool());", "1"},
      {"", "Out(GetBrevantVersion());", "3.0.1"},
  };
  // One scratch directory serves every case; Load writes each script under a new numbered file
  // name.
  ScratchDir dir;
  for (const auto& c : cases) {
    std::string script;
    std::string names = c.imports;
    // Splits on single spaces: for "CNetInfo HashArray" the first pass takes the eight letters
    // before the space, start moves past it, and the second pass, finding no space, runs to the
    // end.
    for (size_t start = 0; start < names.size();) {
      size_t end = names.find(' ', start);
      if (end == std::string::npos) end = names.size();
      script += "#import(class, " + names.substr(start, end - start) + ")\n";
      start = end + 1;
    }
    script += std::string("int main() { ") + c.body + " return 0; }\n";
    // A fresh host per case, so classes imported by one case are not there in the next.
    ScriptHost host;
    ASSERT_EQ(host.Load(dir, script), "") << c.imports;
    EXPECT_EQ(host.Run("main"), c.output) << c.imports;
  }
}

TEST(ScriptClassesTest, OnlyImportedNamesExist) {
  ScratchDir dir;
  ScriptHost host;
  // Letter case counts, and a library import is not a class import.
  const std::string failed = host.Load(
      dir, "#import(class, vx_flag)\n#import(lib, VX_Flag)\nint main() { VX_Flag g = new VX_Flag(); return 0; }\n");
  // Only that loading fails is checked, not its message.
  EXPECT_NE(failed, "");

  // Importing the same class twice is accepted and leaves a working class.
  ScriptHost twice;
  EXPECT_EQ(twice.Load(dir,
                       "#import(class, VX_Flag)\n#import(class, VX_Flag)\n"
                       "int main() { VX_Flag g = new VX_Flag(); g.SetInt(3); OutI(g.GetInt()); return 0; }\n"),
            "");
  EXPECT_EQ(twice.Run("main"), "3");
}

TEST(ScriptClassesTest, FilesDirectoriesAndFlagsThroughAScript) {
  ScratchDir dir;
  // mail is created before its two files are put into it.
  mkdir(dir.Path("mail").c_str(), 0755);
  dir.Put("mail/a.eml", "first");
  dir.Put("mail/b.eml", "second");
  const std::string root = dir.Path("mail");
  const std::string script =
      "#import(class, VX_FileSystem)\n#import(class, HashArray)\n#import(class, VX_Flag)\n"
      "#import(class, VX_MemoryFile)\n#import(class, VX_Buffer)\n"
      "int main() {\n"
      "  VX_FileSystem fs = new VX_FileSystem();\n"
      "  HashArray list = new HashArray();\n"
      "  OutI(fs.CopyFile(\"" +
      root + "/a.eml\", \"" + root +
      "/b.eml\"));\n"
      "  OutI(fs.CopyFile(\"" +
      root + "/a.eml\", \"" + root +
      "/b.eml\", 0));\n"
      "  OutI(fs.FileSize(\"" +
      root +
      "/b.eml\"));\n"
      "  OutI(fs.ReadDir(\"" +
      root +
      "\", list));\n"
      "  int i;\n"
      "  for (i = 0; i < list.GetRecordCount(); i++) { Out(list.GetKeyByIndex(i)); }\n"
      "  OutI(fs.UnLink(\"" +
      root +
      "/a.eml\"));\n"
      "  OutI(fs.DirExists(\"" +
      root +
      "/b.eml\"));\n"
      "  VX_MemoryFile m = new VX_MemoryFile(16);\n"
      "  VX_Buffer b = new VX_Buffer();\n"
      "  OutI(m.Read(b));\n"
      "  m.Write(\"abc\", 1000);\n"
      "  b.Allocate(10);\n"
      "  OutI(m.Read(b));\n"
      "  m.WriteB(b.GetPointer(), 1000);\n"
      "  OutI(m.GetLength());\n"
      "  Out(m.ToString());\n"
      "  m.Close();\n"
      "  OutI(m.GetLength());\n"
      "  return 0;\n"
      "}\n";
  ScriptHost host;
  ASSERT_EQ(host.Load(dir, script), "");
  // Traced: CopyFile gives 1, then 0 with third argument 0; b.eml is 5 bytes; ReadDir gives 1 and
  // lists ".", "..", a.eml, b.eml in that order. A read into a buffer given no room gives -1, and
  // after Allocate a read gives 0 because the writes left the position at the end. ToString stops
  // at the first zero byte, so "abc" shows though the length is 14, and Close brings it to 0.
  EXPECT_EQ(host.Run("main"), "1|0|5|1|.|..|a.eml|b.eml|1|1|-1|0|14|abc|0");
  // The copy leaves b.eml with a.eml's text.
  EXPECT_EQ(dir.Get("mail/b.eml"), "first");
}

// A child taken with GetChild lives in its parser: once the parser loads
// again or is deleted, a call through the script's reference is a script
// error, never a read of freed memory.
TEST(ScriptClassesTest, XmlChildrenDieWithTheirParser) {
  ScratchDir dir;
  std::string items;
  // A hundred items so the parser holds many children, each with a name element n0 to n99.
  for (int i = 0; i < 100; ++i) items += "<item><name>n" + std::to_string(i) + "</name></item>\n";
  dir.Put("list.xml", "<?xml version=\"1.0\" ?>\n<list>\n" + items + "</list>\n");
  const std::string path = dir.Path("list.xml");
  const struct {
    const char* what;
    const char* action;
  } cases[] = {
      {"loaded again",
       "p.LoadFile(\""
       "PATH"
       "\");"},
      {"deleted", "delete p;"},
  };
  for (const auto& c : cases) {
    std::string action = c.action;
    const size_t at = action.find("PATH");
    // Puts the file path in place of the four letters PATH, for the reload case only.
    if (at != std::string::npos) action.replace(at, 4, path);
    const std::string script =
        "#import(class, XMLParse)\n#import(class, XMLChild)\n"
        "int main() {\n"
        "  XMLParse p = new XMLParse();\n"
        "  OutI(p.LoadFile(\"" +
        path +
        "\"));\n"
        "  XMLChild c = p.GetChild(0);\n"
        "  Out(c.GetValue(\"name\"));\n"
        "  " +
        action +
        "\n"
        "  Out(c.GetValue(\"name\"));\n"
        "  return 0;\n"
        "}\n";
    ScriptHost host;
    ASSERT_EQ(host.Load(dir, script), "") << c.what;
    const std::string result = host.Run("main");
    // The run fails at the second GetValue, and Run then returns only the failure text, so the "1"
    // and "n0" reported before it do not appear.
    EXPECT_EQ(result, "failed: ScriptClass::run(): object is NULL\n") << c.what;
  }
}

}  // namespace
