// The script classes VX_BayesWord and VX_Bayes: their tables, a script that
// learns, classifies and quarantines, and null objects passed to each member.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/utility.h"
#include "engines/mail/parsemail_script_class.h"
#include "engines/scoring/bayes.h"
#include "engines/scoring/bayes_script_classes.h"
#include "engines/scoring/bayes_words.h"
#include "script/extern_class.h"
#include "tests/base/scratch_dir.h"
#include "tests/bindings/script_host.h"

namespace {

// Collects the table's functions until get_function_name gives null, as "name(defaults)" separated
// by single spaces.
std::string Names(ExternClassBase* base, const char* (*defaults)(ExternClassBase*, int)) {
  std::string out;
  for (int i = 0; base->get_function_name(i) != nullptr; ++i)
    out += std::string(i ? " " : "") + base->get_function_name(i) + "(" + defaults(base, i) + ")";
  return out;
}

const char* Defaults(ExternClassBase* base, int i) { return base->get_function_default_args(i); }

TEST(BayesScriptTable, BothClassesInOrderWithTheirDefaults) {
  Interpreter engine;
  RegisterScriptClassVX_BayesWord(&engine);
  RegisterScriptClassVX_Bayes(&engine);
  // A null engine must be ignored: the count below still expects just the two classes.
  RegisterScriptClassVX_Bayes(nullptr);
  ASSERT_EQ(engine.extern_classes.size(), 2);
  EXPECT_STREQ(engine.extern_classes[0].name, "VX_BayesWord");
  EXPECT_STREQ(engine.extern_classes[1].name, "VX_Bayes");
  EXPECT_EQ(engine.extern_classes[0].extern_class->get_num_args(), 0);
  EXPECT_EQ(engine.extern_classes[1].extern_class->get_num_args(), 0);
  EXPECT_EQ(Names(engine.extern_classes[0].extern_class, Defaults), "Elaborate()");
  // The text in parentheses is each function's defaults; RemoveNeutral has 0, which lets the
  // learning script call it with no argument.
  EXPECT_EQ(Names(engine.extern_classes[1].extern_class, Defaults),
            "SetMinOccurrences() PopolateDB() RemoveNeutral(0) AddQuarantine(,,,,0) GetDBRam() GetWordsCount() "
            "IsSpam() Load()");
}

class BayesScript : public ::testing::Test {
protected:
  // Stores and quarantine folders go under a scratch application path whose db folder must exist
  // first.
  void SetUp() override {
    AddParseMailScriptClass();
    AddBayesScriptClasses();
    SetAppPath(app.Root().c_str());
    std::filesystem::create_directory(app.Path("db"));
  }

  // Wraps the body in main after the imports it uses; the text of a load error is returned in
  // place of the run's output.
  std::string Run(const std::string& body) {
    const std::string loaded = host.Load(scripts,
                                         "#import(class, VX_ParseMail)\n#import(class, VX_BayesWord)\n"
                                         "#import(class, VX_Bayes)\n#import(class, HashArray)\n"
                                         "#import(class, CDB_Ram)\n"
                                         "int main() {\n" +
                                             body + "  return 0;\n}\n");
    return loaded.empty() ? host.Run("main") : loaded;
  }

  ScratchDir app;
  ScratchDir scripts;
  ScriptHost host;
};

TEST_F(BayesScript, LearnClassifyAndQuarantine) {
  // Elaborate gives 1; with nothing learned, every token is unknown and IsSpam gives 4; learning
  // as spam makes it 1 with s_0 scored 1; learning the same words as ham brings them back to 0, so
  // neutral is positive until RemoveNeutral drops them; the quarantine call gives 1 and one
  // record; an unknown store name gives null.
  EXPECT_EQ(Run("  VX_ParseMail m = new VX_ParseMail();\n"
                "  m.LoadMail(\"Subject: cheap pills offer \\r\\nFrom: a@b.example\\r\\n\\r\\nbody\");\n"
                "  m.Parse();\n"
                "  VX_BayesWord w = new VX_BayesWord();\n"
                "  OutI(w.Elaborate(m));\n"
                "  VX_Bayes b = new VX_Bayes();\n"
                "  b.Load();\n"
                "  b.SetMinOccurrences(32.0);\n"
                "  HashArray a = new HashArray();\n"
                "  OutI(b.IsSpam(w, a));\n"
                "  b.PopolateDB(w, 1);\n"
                "  OutI(b.IsSpam(w, a));\n"
                "  Out(a.GetS(\"s_0\"));\n"
                "  OutI(b.GetWordsCount(\"SPAM\") > 0);\n"
                "  b.PopolateDB(w, 2);\n"
                "  OutI(b.GetWordsCount(\"neutral\") > 0);\n"
                "  b.RemoveNeutral();\n"
                "  OutI(b.GetWordsCount(\"neutral\"));\n"
                "  OutI(b.AddQuarantine(m, \"from@x\", \"to@y\", 1));\n"
                "  CDB_Ram q = b.GetDBRam(\"spam\");\n"
                "  OutI(q.GetCount());\n"
                "  OutI(b.GetDBRam(\"other\") == 0);\n"
                "  return 0;\n"),
            "1|4|1|SCORE 1 : cheap|1|1|0|1|1|1");
  EXPECT_TRUE(std::filesystem::is_directory(app.Path("quarantine/spam")));
}

TEST_F(BayesScript, TheQuarantineStoreCannotBeDeleted) {
  const std::string result =
      Run("  VX_Bayes b = new VX_Bayes();\n"
          "  CDB_Ram q = b.GetDBRam(\"ham\");\n"
          "  delete q;\n"
          "  Out(\"after\");\n");
  // Deleting the store GetDBRam lent stops the script with an error, so nothing after it runs.
  EXPECT_NE(result.find("not constructed"), std::string::npos) << result;
  EXPECT_EQ(result.find("after"), std::string::npos) << result;
}

TEST_F(BayesScript, NullObjectsAreHandled) {
  // With null arguments, Elaborate and GetWordsCount give 0, IsSpam gives 3 for null words or a
  // null array, AddQuarantine gives 0, GetDBRam gives null, and PopolateDB prints nothing.
  EXPECT_EQ(Run("  VX_BayesWord w = new VX_BayesWord();\n"
                "  OutI(w.Elaborate(0));\n"
                "  VX_Bayes b = new VX_Bayes();\n"
                "  b.PopolateDB(0, 1);\n"
                "  HashArray a = new HashArray();\n"
                "  OutI(b.IsSpam(0, a));\n"
                "  OutI(b.IsSpam(w, 0));\n"
                "  OutI(b.AddQuarantine(0, 0, 0, 1));\n"
                "  OutI(b.GetWordsCount(0));\n"
                "  OutI(b.GetDBRam(0) == 0);\n"),
            "0|3|3|0|0|1");
}

}  // namespace
