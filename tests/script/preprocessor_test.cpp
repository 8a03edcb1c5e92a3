// The preprocessor, driven through files in a temporary folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "script/interpreter.h"
#include "tests/script/engine_errors.h"

namespace {

class Preprocessor : public testing::Test {
protected:
  Preprocessor() {
    char pattern[] = "/tmp/preprocessor_test.XXXXXX";
    folder = mkdtemp(pattern);
  }
  ~Preprocessor() override { std::filesystem::remove_all(folder); }

  std::string path(const std::string& name) const { return folder + "/" + name; }

  std::string write(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }

  // The expanded text, or "throws <text>" (with the logged items when the
  // text is the single blank), or "null".
  std::string expand_file(const std::string& file) {
    char* text = nullptr;
    std::string thrown = thrown_text([&] { text = engine.preprocessor(file.c_str()); });
    if (thrown != "<nothing thrown>") {
      if (thrown == " ") thrown = logged_messages(engine.m_log);
      engine.m_log.m_logs.RemoveAll();
      return "throws " + thrown;
    }
    std::unique_ptr<char[]> owned(text);
    return text ? std::string(text) : "null";
  }

  std::string expand(const std::string& source) { return expand_file(write("main.txt", source)); }

  Interpreter engine;
  std::string folder;
};

struct Case {
  const char* source;
  const char* expanded;
};

TEST_F(Preprocessor, ExpandsTexts) {
  const Case cases[] = {
      // Comments: a block comment joins its neighbours but leaves its
      // newlines; a line comment leaves its newline; an unterminated one
      // removes the rest.
      {"a/* c */b", "ab"},
      {"a/* c\n d\n*/b", "a\n\nb"},
      {"#define X 1 /* c\n*/\nx=X;", "\n\nx=1 ;"},
      {"x // note\ny", "x \ny"},
      {"a/* open", "a"},
      {"s=\"/* kept */ // kept\";", "s=\"/* kept */ // kept\";"},
      {"a\tb\r\nc", "a b\nc"},
      // Substitution: whole words directly followed by a delimiter only.
      {"#define N 10\nx=N;", "\nx=10;"},
      {"#define N 10\nx=N", "\nx=N"},
      {"#define N 10\nxN;", "\nxN;"},
      {"#define N 10\nN?1:2;", "\nN?1:2;"},
      {"#define N 10\nf(N,N)", "\nf(10,10)"},
      {"#define E\nf(E);", "\nf();"},
      {"#define N 10\ns=\"N\";c='N';d='\\N';", "\ns=\"N\";c='N';d='\\N';"},
      {"#define N 10\nc=N'x';", "\nc=N'x';"},
      {"#define S \"a b\"\nt=S;", "\nt=\"a b\";"},
      {"#define A B\n#define B 1\nA;", "\n\nB;"},  // a replacement is not scanned again
      {"#define N 1\n#undef N\nN;", "\n\nN;"},     // the rest of an #undef line stays
      {"#define N 1\n#define N 2\nN;", "\n\n2;"},
      {"#define F(x) x\nF;", "\n(x) x;"},  // no macro parameters: the rest of the line is the text
      // Conditions. Directives and dropped regions leave their newlines, so
      // that the lines of the text are those of the file.
      {"#ifdef A\none\n#else\ntwo\n#endif\n", "\n\n\ntwo\n\n"},
      {"#ifndef A\none\n#else\ntwo\n#else\nthree\n#endif\n", "\none\n\n\n\nthree\n\n"},
      {"#define A\n#ifdef A\n#ifdef B\nb\n#endif\na\n#endif\n", "\n\n\n\n\na\n\n"},
      {"#ifdef A\n#define B 1\n#endif\nB;", "\n\n\nB;"},
      // Literals in a dropped region are skipped whole, so a number sign in
      // them is no directive.
      {"#ifdef A\nMORE(\"#endif\");\n#endif\nok", "\n\n\nok"},
      {"#ifdef A\nMORE(\"#debug\");\n#endif\nok", "\n\n\nok"},
      {"#ifdef A\nc='\"';\n#endif\nok", "\n\n\nok"},
      // Line numbers start at 0; a #define line is not counted.
      {"x=__LINE__;", "x=0;"},
      {"a\nb\nx=__LINE__;", "a\nb\nx=2;"},
      {"a\n#define A 1\nb=__LINE__;", "a\n\nb=1;"},
      {"/*\n\n*/x=__LINE__;", "\n\nx=0;"},
      {"#ifdef A\n\n\n#endif\nx=__LINE__;", "\n\n\n\nx=4;"},
      // "#!" lines are dropped; their newline stays.
      {"#!/bin/script\nx", "\nx"},
      {"a #! note\nb", "a \nb"},
      // The character after an #import is taken as ordinary text at once.
      {"#import(class, X)\nx=__LINE__;", "\nx=0;"},
  };
  for (const Case& c : cases) {
    Interpreter fresh;
    std::swap(engine.defines, fresh.defines);  // each case starts without definitions
    EXPECT_EQ(expand(c.source), c.expanded) << c.source;
  }
}

TEST_F(Preprocessor, Failures) {
  const std::string long_define = "#define L " + std::string(1100, 'x') + "\n";
  const Case cases[] = {
      {"#endif\n", "throws VX_Scripting::PS() = #endif is before #ifdef or #ifndef"},
      {"#else\n", "throws VX_Scripting::PS() = #else is before #ifdef or #ifndef"},
      {"#ifdef A\nx\n", "throws VX_Scripting::PS() = bad processor options"},
      {"#ifdef A\n#ifdef B\n#endif\n", "throws VX_Scripting::PS() = bad processor options"},
      {"#pragma once\n", "throws VX_Scripting::PS() = unknown prepocessor token \"#pragma\""},
      {"#ifdef A\n#pragma\n#endif\n", "throws VX_Scripting::PS() = unknown prepocessor token \"#pragma\""},
      {"x #\n", "throws VX_Scripting::PS() = unknown prepocessor token \"#\""},
      {"#ifdef 9\n#endif\n", "throws VX_Scripting::RD_name() = bad name"},
      {"#define\n", "throws VX_Scripting::RD_name() = bad name"},
      {"#include x\n", "throws VX_Scripting::getsymbol() = bad 'x' symbol expecting \"<"},
      {"#import class, X\n", "throws VX_Scripting::getsymbol() = bad 'c' symbol expecting ("},
      {"#include \"missing.h\"\n", "throws VX_Scripting::PS() = can't find \"missing.h\" file"},
      {"#ifdef A\n#include x\n#endif\n", "throws VX_Scripting::getsymbol() = bad 'x' symbol expecting \"<"},
      {long_define.c_str(), "throws VX_Scripting::RD_block(): buffer overflow"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand(c.source), c.expanded) << c.source;
  // A dropped #include is read but not opened.
  EXPECT_EQ(expand("#ifdef A\n#include \"missing.h\"\n#endif\nok"), "\n\n\nok");
}

TEST_F(Preprocessor, MissingFileGivesNullWithoutLog) {
  EXPECT_EQ(expand_file(path("nothing.txt")), "null");
  EXPECT_EQ(engine.m_log.m_logs.GetSize(), 0);
}

TEST_F(Preprocessor, ImportsAreListedOnceEvenInDroppedRegions) {
  EXPECT_EQ(expand("#import(class, VX_File)\n#import(class,VX_File)\n#import( lib , VX_File )\n"
                   "#import(foo, X)\n#ifdef NOPE\n#import(class, VX_Flag)\n#endif\n"),
            "\n\n\n\n\n\n\n");
  ASSERT_EQ(engine.m_import.size(), 3);
  EXPECT_EQ(engine.m_import[0].m_type, 1);
  EXPECT_STREQ(engine.m_import[0].m_name.GetData(), "VX_File");
  EXPECT_EQ(engine.m_import[1].m_type, 2);
  EXPECT_STREQ(engine.m_import[1].m_name.GetData(), "VX_File");
  EXPECT_EQ(engine.m_import[2].m_type, 1);
  EXPECT_STREQ(engine.m_import[2].m_name.GetData(), "VX_Flag");

  EXPECT_TRUE(engine.FindImport("VX_Flag", 1));
  EXPECT_FALSE(engine.FindImport("VX_Flag", 2));
  EXPECT_TRUE(engine.FindImport(nullptr, 1));
  EXPECT_TRUE(engine.FindImport("Other", 0));
}

TEST_F(Preprocessor, IncludesSpliceFinishedTexts) {
  write("lib/inner.h", "#define K 7\ninner=__FILE__;");
  write("lib/outer.h", "#include \"inner.h\"\nouter=K;\n#import(class, VX_File)\n");
  write("lib/angle.h", "angle;");
  std::string main = write("lib/main.txt", "#include \"outer.h\"\n#include <angle.h> tail\nk=K;line=__LINE__;");
  // Found beside the including file, not in the working directory; the
  // inner file's definitions hold after it, its lines count apart.
  EXPECT_EQ(expand_file(main), "\ninner=\"" + path("lib/inner.h") + ":0\";\nouter=7;\n\n\nangle; tail\nk=7;line=2;");
  ASSERT_EQ(engine.m_import.size(), 1);
  EXPECT_EQ(engine.ifdef("K"), 1);
  // A conditional left open inside an included file fails there.
  write("lib/open.h", "#ifdef X\n");
  EXPECT_EQ(expand_file(write("lib/bad.txt", "#include \"open.h\"\n#endif\n")),
            "throws VX_Scripting::PS() = bad processor options");
}

TEST_F(Preprocessor, IncludeCyclesStopAtTheDepthLimit) {
  write("a.h", "a\n#include \"b.h\"\n");
  write("b.h", "b\n#include \"a.h\"\n");
  EXPECT_EQ(expand_file(path("a.h")), "throws VX_Scripting::PS() = include nesting too deep \"b.h\"");
  EXPECT_EQ(expand("#include \"main.txt\"\n"), "throws VX_Scripting::PS() = include nesting too deep \"main.txt\"");
}

// Each level including the next twice doubles the work: the run stops at a
// total count of included files instead of going on for hours.
TEST_F(Preprocessor, RepeatedIncludesStopAtATotalCount) {
  const int levels = 14;  // 2^14 includes, past the limit
  for (int i = 0; i < levels; ++i) {
    const std::string next = "l" + std::to_string(i + 1) + ".h";
    write("l" + std::to_string(i) + ".h", "#include \"" + next + "\"\n#include \"" + next + "\"\n");
  }
  write("l" + std::to_string(levels) + ".h", "x");
  EXPECT_EQ(expand_file(path("l0.h")), "throws VX_Scripting::PS() = too many included files \"l14.h\"");
  EXPECT_EQ(expand_file(path("l12.h")), "x\nx\n\nx\nx\n\n");  // two levels stay well inside
}

TEST_F(Preprocessor, DefinitionsOutliveOneFile) {
  EXPECT_EQ(expand("#define P 5\n"), "\n");
  EXPECT_EQ(expand("P;"), "5;");
  engine.define("Q", "six");
  EXPECT_EQ(expand("Q;"), "six;");
  engine.undef("Q");
  engine.undef("never");
  EXPECT_EQ(engine.ifdef("Q"), 0);
}

TEST_F(Preprocessor, FileAndLineAreDefinedFromTheFirstOrdinaryCharacter) {
  EXPECT_EQ(expand("#ifdef __LINE__\nyes\n#endif\n"), "\n\n\n");
  EXPECT_EQ(engine.ifdef("__LINE__"), 1);  // the newline after #endif was ordinary
  Interpreter other;
  std::swap(engine.defines, other.defines);
  EXPECT_EQ(expand("x\n#ifdef __LINE__\ny=__FILE__\n#endif\n"), "x\n\ny=\"" + path("main.txt") + ":3\"\n\n");
  // An #undef lasts only up to the next ordinary character.
  EXPECT_EQ(expand("a\n#undef __LINE__#ifdef __LINE__\nb\n#endif\nc=__LINE__;"), "a\n\n\n\nc=4;");
}

}  // namespace
