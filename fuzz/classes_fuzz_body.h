// One fuzz input as a script that uses every built-in class and the shared
// names of a host object: the input's bytes choose statements from a table
// of calls and the arguments from tables of texts and numbers, so nearly
// every input compiles and reaches the natives. Shell execution and sleeping
// are stubbed; the script works in a scratch folder of its own, and no text
// or number it can build spells a path outside it (no listed text holds a
// '/', Chr is only called with listed codes, the application path is never
// passed on). Shared by the libFuzzer target and the unit test that replays
// generated inputs in every build.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "base/utility.h"
#include "base/vx_array.h"
#include "bindings/class_call.h"
#include "bindings/shared_names.h"
#include "bindings/stdafx.h"
#include "bindings/vx_filesystem.h"
#include "fuzz_watchdog.h"
#include "script/interpreter.h"

namespace classes_fuzz {

struct FuzzHost : CREeq, VX_Tempo, VX_InConde, VX_String {};

// The classes as the scripts import them.
inline const char* const kClasses[] = {"HashArray",     "CDB_Ram",    "XMLChild",      "XMLParse",
                                       "CNetInfo",      "VX_Buffer",  "VX_FileSystem", "VX_File",
                                       "VX_MemoryFile", "VX_FileCfg", "VX_Flag"};

// S, I, F and C in a statement take the next listed text, int, float or
// character; B opens a block, E closes the innermost one.
inline const char* const kStatements[] = {
    // HashArray
    "ha.AddValueS(S, S);",
    "ha.AddValueI(S, I);",
    "ha.AddValueF(S, F);",
    "ha.AddValueB(S, p, I);",
    "s = ha.GetS(S);",
    "n = ha.GetI(S);",
    "g = ha.GetF(S);",
    "p = ha.GetB(S);",
    "n = ha.GetLenValue(S);",
    "s = ha.GetByIndexS(I);",
    "n = ha.GetByIndexI(I);",
    "g = ha.GetByIndexF(I);",
    "n = ha.GetIndexByKey(S);",
    "s = ha.GetKeyByIndex(I);",
    "ha.Reset();",
    "n = ha.GetRecordCount();",
    "ha.Merge(hb);",
    "hb.Merge(ha);",
    "n = ha.KeyExists(S);",
    "hb.AddValueS(S, S);",
    "delete ha;",
    "ha = new HashArray();",
    // CDB_Ram
    "n = db.Open(S);",
    "n = db.Load();",
    "n = db.Query(S, ha, I, I);",
    "n = db.Query(S, hb);",
    "n = db.Insert(S, S, I);",
    "n = db.Update(S, S);",
    "n = db.Delete(S);",
    "n = db.GetCount();",
    "n = db.Save();",
    "db.Reset();",
    "db.Close();",
    "delete db;",
    "db = new CDB_Ram();",
    // XMLChild and XMLParse
    "n = xc.AddValue(S, S);",
    "s = xc.GetValue(S);",
    "n = xc.GetCount();",
    "xc = xp.GetChild(I);",
    "n = xp.LoadFile(S);",
    "n = xp.LoadFile(S, S, S);",
    "xp.SetMaxChild(I);",
    "xp.SetStreamingTimeOut(I);",
    "xp.SetPartSeek(I);",
    "n = xp.GetCountChild();",
    "delete xp;",
    "xp = new XMLParse();",
    // CNetInfo
    "n = ni.BuildNetInfo(ha);",
    // VX_Buffer
    "bu.Allocate(I);",
    "n = bu.GetLen();",
    "s = bu.ToString();",
    "bu.Write(S, I);",
    "p = bu.GetPointer();",
    "n = bu.GetAt(I);",
    "delete bu;",
    "bu = new VX_Buffer();",
    // VX_FileSystem
    "n = fs.UnLink(S);",
    "n = fs.FileExists(S);",
    "n = fs.DirExists(S);",
    "n = fs.CopyFile(S, S);",
    "n = fs.CopyFile(S, S, I);",
    "n = fs.ReadDir(S, ha);",
    "n = fs.FileSize(S);",
    "n = fs.Exec(S);",
    "app = fs.AppPath();",
    // VX_File
    "n = fi.Open(S, I);",
    "fi.WriteB(p, I);",
    "fi.Write(S, I);",
    "n = fi.Read(bu);",
    "n = fi.Seek(I, I);",
    "fi.Flush();",
    "fi.Close();",
    "delete fi;",
    "fi = new VX_File();",
    // VX_MemoryFile
    "mf.Close();",
    "mf.Flush();",
    "n = mf.Read(bu);",
    "mf.Write(S, I);",
    "mf.WriteB(p, I);",
    "s = mf.ToString();",
    "p = mf.GetPointer();",
    "n = mf.GetLength();",
    "delete mf;",
    "mf = new VX_MemoryFile(I);",
    // VX_FileCfg
    "n = cf.Load(S);",
    "n = cf.LoadByString(S);",
    "n = cf.Save(S);",
    "s = cf.ReadVar(S, S);",
    "cf.WriteVar(S, S, S);",
    "n = cf.IsKeyExist(S, S);",
    "cf.DeleteKey(S, S);",
    "n = cf.GetConfigToArray(ha, S);",
    "n = cf.GetConfigToArray(ha);",
    // VX_Flag
    "fl.SetFloat(F);",
    "fl.SetInt(I);",
    "fl.SetBool(I);",
    "fl.SetString(S);",
    "g = fl.GetFloat();",
    "n = fl.GetInt();",
    "n = fl.GetBool();",
    "s = fl.GetString();",
    // The shared names of the host object
    "s = self.SubStr(S, I, I);",
    "s = self.Trim(S);",
    "s = self.TrimLeft(S);",
    "s = self.TrimRight(S);",
    "s = self.TrimInternal(S);",
    "s = self.Lc(S);",
    "s = self.Uc(S);",
    "s = self.Split(S, C, I);",
    "s = self.Replace(S, S, S);",
    "n = self.Ord(self.Chr(I));",
    "n = self.Ord(C);",
    "g = self.CharToFloat(S);",
    "n = self.CharToInt(S);",
    "s = self.FloatToChar(F);",
    "s = self.IntToChar(I);",
    "n = self.FloatToInt(F);",
    "g = self.IntToFloat(I);",
    "n = self.StrLen(S);",
    "n = self.CompareStringNoCase(S, S);",
    "s = self.Encode64(S);",
    "s = self.Decode64(S);",
    "s = self.MD5(S);",
    "self.MD5StartStream();",
    "self.MD5UpdateStreamB(p, I);",
    "self.MD5UpdateStream(S);",
    "s = self.MD5FinalStream();",
    "s = self.MD5File(S, I);",
    "s = self.DecodeHtmlSpecialChar(S);",
    "s = self.EncodeHtmlSpecialChar(S);",
    "s = self.DeOfuscate(S);",
    "s = self.HtmlToText(S);",
    "s = self.URLDecode(S);",
    "s = self.URLEncode(S);",
    "n = self.HextoInt(S);",
    "n = self.Time();",
    "s = self.DateTimeFormat(S);",
    "s = self.DateTimeFormat(S, I);",
    "n = self.GetTickCount();",
    "self.Sleep(I);",
    "n = self.REeq(S, S);",
    "n = self.REeq(S, S, I);",
    "s = self.$1();",
    "s = self.$2();",
    "s = self.$3();",
    "s = self.$4();",
    "s = self.$5();",
    // Flow and growth
    "B for (int k = 0; k < I; k++) {",
    "B if (n) {",
    "E }",
    "s = s + S;",
    "n = n + I;",
};

// No text here holds a '/', so no path a script builds leaves the folder.
// Left out until the compiler's argument splitting handles them: a ','
// character and a text ending in an escaped backslash as call arguments.
inline const char* const kTexts[] = {
    "s",
    "\"\"",
    "\"a.txt\"",
    "\"b.txt\"",
    "\"list.xml\"",
    "\"cfg.ini\"",
    "\"store.db\"",
    "\"pipe\"",
    "\"zero\"",
    "\"sub\"",
    "\"missing\"",
    "\".\"",
    "\"k\"",
    "\"key\"",
    "\"value\"",
    "\"S\"",
    "\"item\"",
    "\"name\"",
    "\"  padded   text  \"",
    "\"<p>a &amp; b &lt;&#65;&#x42;&bogus;</p>\"",
    "\"%41%zz+%\"",
    "\"aGVsbG8gd29ybGQ=\"",
    "\"=?\"",
    "\"(\\\\w+)=(\\\\w+)\"",
    "\"key=value\"",
    "\"(a|b)*c\"",
    "\"[\"",
    "\"%Y-%m-%d %H:%M\"",
    "\"%s%s%n\"",
    "\"ff\"",
    "\"0x7fffffff\"",
    "\"3.5e38\"",
    "\"-1\"",
    "\"[S]\\nk=v\\n[T]\\na=1\\n\"",
    "\"<list><item><name>x</name></item></list>\"",
    "\"hxxp:evil.example\"",
    "\"a,b,,c\"",
    "\"%\"",
    "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"",
};

// 47 ('/') is missing on purpose.
inline const char* const kInts[] = {
    "0",       "1", "2", "3", "-1", "5", "10", "64", "100", "1000", "65536", "2147483647", "(-2147483647 - 1)",
    "1048577", "n"};
inline const char* const kFloats[] = {"0.0", "1.5", "-2.25", "3.4e38", "1e-30", "g"};
inline const char* const kChars[] = {"'a'", "'-'", "' '", "'='", "'0'"};

template <class T, size_t N>
const char* Pick(const T (&table)[N], const uint8_t*& at, const uint8_t* end) {
  const uint8_t byte = at < end ? *at++ : 0;
  return table[byte % N];
}

// The script for an input: the objects, then one statement for each byte
// (and the bytes its arguments take).
inline std::string Generate(const uint8_t* data, size_t size) {
  std::string text;
  for (const char* name : kClasses) text += std::string("#import(class, ") + name + ")\n";
  text +=
      "int main() {\n"
      "HashArray ha = new HashArray(); HashArray hb = new HashArray(); CDB_Ram db = new CDB_Ram();\n"
      "XMLChild xc = new XMLChild(); XMLParse xp = new XMLParse(); CNetInfo ni = new CNetInfo();\n"
      "VX_Buffer bu = new VX_Buffer(); VX_FileSystem fs = new VX_FileSystem(); VX_File fi = new VX_File();\n"
      "VX_MemoryFile mf = new VX_MemoryFile(64); VX_FileCfg cf = new VX_FileCfg(); VX_Flag fl = new VX_Flag();\n"
      "string s = \"\"; string app = \"\"; int n = 0; float g = 0.0; pointer p;\n";
  int depth = 0;
  const uint8_t* end = data + size;
  for (const uint8_t* at = data; at < end;) {
    const char* statement = Pick(kStatements, at, end);
    if (statement[0] == 'E' && depth == 0) continue;
    if (statement[0] == 'B' || statement[0] == 'E') {
      depth += statement[0] == 'B' ? 1 : -1;
      statement += 2;
    }
    for (const char* c = statement; *c; ++c) {
      const bool slot = (c == statement || !std::isalnum(static_cast<unsigned char>(c[-1]))) &&
                        !std::isalnum(static_cast<unsigned char>(c[1])) && c[1] != '.';
      if (slot && *c == 'S')
        text += Pick(kTexts, at, end);
      else if (slot && *c == 'I')
        text += Pick(kInts, at, end);
      else if (slot && *c == 'F')
        text += Pick(kFloats, at, end);
      else if (slot && *c == 'C')
        text += Pick(kChars, at, end);
      else
        text += *c;
    }
    text += '\n';
  }
  while (depth-- > 0) text += "}\n";
  text += "return 0;\n}\n";
  return text;
}

inline void RemoveTree(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    VX_FileSystem fs;
    VX_Array names;
    fs.ReadDir(path.c_str(), &names);
    for (int i = 0; i < names.GetRecordCount(); ++i) {
      const std::string name = names.GetKeyByIndex(i);
      if (name != "." && name != "..") RemoveTree(path + "/" + name);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// The folder the scripts work in, made once for the process and removed at
// its end: a "work" folder inside a fresh one, so that even a name the
// script glues onto the work folder's own path stays inside.
class Scratch {
public:
  Scratch() {
    // Every input lays the folder anew: in memory where the system offers
    // it, many times faster than a disk.
    const char* tmp = std::getenv("TMPDIR");
    if (access("/dev/shm", W_OK) == 0) tmp = "/dev/shm";
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/classes-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    work_ = root_ + "/work";
    SetAppPath(work_.c_str());
  }
  ~Scratch() { RemoveTree(root_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& Work() const { return work_; }

private:
  std::string root_;
  std::string work_;
};

inline const std::string& WorkFolder() {
  static const Scratch scratch;
  return scratch.Work();
}

// The work folder as every input starts with it.
inline void PrepareFolder(const std::string& work) {
  RemoveTree(work);
  if (mkdir(work.c_str(), 0700) != 0 || mkdir((work + "/sub").c_str(), 0700) != 0) std::abort();
  std::ofstream(work + "/a.txt") << "hello\n";
  std::ofstream(work + "/list.xml") << "<?xml version=\"1.0\" ?>\n<list>\n<item><name>n1</name></item>\n"
                                       "<item><name>n2</name></item>\n</list>\n";
  std::ofstream(work + "/cfg.ini") << "[S]\nk=v\n";
  std::ofstream(work + "/sub/c.txt") << "c";
  if (mkfifo((work + "/pipe").c_str(), 0600) != 0 || symlink("/dev/zero", (work + "/zero").c_str()) != 0) std::abort();
}

// Puts binding in place of the method name of the class adaptor T.
template <class T>
void Stub(Interpreter& engine, const char* name, ExternClassFunctionBase<T>* binding) {
  for (int i = 0; i < engine.extern_classes.size(); ++i) {
    auto* cls = dynamic_cast<ExternClass<T>*>(engine.extern_classes[i].extern_class);
    if (cls == nullptr) continue;
    for (int f = 0; f < cls->functions.size(); ++f) {
      if (std::strcmp(cls->functions[f].name, name) != 0) continue;
      delete cls->functions[f].function;
      cls->functions[f].function = binding;
      return;
    }
  }
  std::abort();  // the table changed: the stub must follow
}

// Returns whether the script loaded.
inline bool run_once(const uint8_t* data, size_t size) {
  const std::string& work = WorkFolder();
  PrepareFolder(work);
  char before[4096];
  if (getcwd(before, sizeof before) == nullptr || chdir(work.c_str()) != 0) std::abort();
  const std::string path = work + "/../script.txt";
  std::ofstream(path) << Generate(data, size);

  Interpreter engine;
  auto* host = new ExternClass0<FuzzHost>("");
  AddSharedNames(host);
  engine.addExternClass("VX_FUZZ_HOST", host);
  FuzzHost self;
  engine.addExternClassObject("VX_FUZZ_HOST", "self", &self);
  Stub<FuzzHost>(engine, "Sleep", new ExternClassCall<FuzzHost, void, int>([](FuzzHost*, int) {}, ""));
  Budget budget{&engine, 5000};
  engine.setThreadFunction(&spend);
  engine.setThreadFunctionPramn(&budget);
  std::unique_ptr<const char[]> text(engine.PreProcessorRAM(path.c_str()));
  bool loaded = false;
  if (text) {
    SetClassScript(&engine);
    Stub<VX_FileSystem>(
        engine, "Exec",
        new ExternClassCall<VX_FileSystem, int, const char*>([](VX_FileSystem*, const char*) { return -1; }, ""));
    // The top level only declares main, so loading ends on its own; the
    // watchdog bounds the run alone, which keeps a slow load on a busy
    // machine from counting as a failure.
    loaded = engine.loadbyram(text.get()) == 1;
    if (loaded) {
      budget.left = 5000;
      Watchdog watchdog(&engine);
      engine.run("main");
    }
  }
  engine.BuildAllLog();
  if (chdir(before) != 0) std::abort();
  return loaded;
}

}  // namespace classes_fuzz
