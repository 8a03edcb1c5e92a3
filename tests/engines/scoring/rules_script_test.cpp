// Scripts that import VX_RulesDB and VX_RulesResult manage a store, score a
// message and read the matched rules back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/utility.h"
#include "engines/mail/parsemail_script_class.h"
#include "engines/scoring/rules_script_classes.h"
#include "tests/base/scratch_dir.h"
#include "tests/bindings/script_host.h"

namespace {

TEST(RulesScript, EveryMethod) {
  // The classes are registered before the host loads the script, which imports them by name.
  AddParseMailScriptClass();
  AddRulesScriptClasses();
  ScratchDir dir;
  // The application path points at the scratch directory, so "db/rules.db" opens inside it.
  SetAppPath(dir.Root().c_str());
  std::filesystem::create_directory(dir.Path("db"));
  ScriptHost host;
  const std::string loaded = host.Load(
      dir,
      "#import(class, VX_ParseMail)\n"
      "#import(class, VX_RulesDB)\n"
      "#import(class, VX_RulesResult)\n"
      "#import(class, HashArray)\n"
      "int main() {\n"
      "  VX_RulesDB db = new VX_RulesDB();\n"
      "  OutI(db.Open(\"db/rules.db\"));\n"
      "  OutI(db.AddRule(\"pills\", \"cheap (\\\\w+)\", 1, 2.5, 1));\n"
      "  OutI(db.AddRule(\"pills\", \"x\", 1, 1.0, 1));\n"
      "  OutI(db.AddRule(\"body\", \"hello\", 2, -1, 0));\n"
      "  OutI(db.RegularExpressionCheck());\n"
      "  VX_ParseMail m = new VX_ParseMail();\n"
      "  m.LoadMail(\"Subject: CHEAP pills\\r\\nContent-Type: text/plain; charset=us-ascii\\r\\n\\r\\nhello\\r\\n\");\n"
      "  m.Parse();\n"
      "  VX_RulesResult r = new VX_RulesResult();\n"
      "  OutI(db.RegularExpressionCheck(m, r) * 10);\n"
      "  OutI(db.RegularExpressionCheck(m) * 10);\n"
      "  OutI(r.GetRulesCount());\n"
      "  Out(r.GetRulesName(0) + \"=\" + r.GetRulesRE(0));\n"
      "  OutI(r.GetRulesScore(1) * 10);\n"
      "  Out(\"[\" + r.GetRulesName(5) + \"]\");\n"
      "  HashArray caps = new HashArray();\n"
      "  Out(db.RuleTest(m, \"cheap (\\\\w+)\", 1, 1, caps));\n"
      "  Out(caps.GetS(\"$1\"));\n"
      "  Out(db.RuleTest(m, \"absent\", 1, 1));\n"
      "  HashArray all = new HashArray();\n"
      "  db.ViewRules(all);\n"
      "  OutI(all.GetRecordCount());\n"
      "  OutI(db.DeleteRule(\"body\"));\n"
      "  OutI(db.DeleteRule(\"absent\"));\n"
      "  OutI(db.Save());\n"
      "  VX_RulesDB again = new VX_RulesDB();\n"
      "  OutI(again.Open(\"db/rules.db\"));\n"
      "  OutI(again.Load());\n"
      "  OutI(again.RegularExpressionCheck(m) * 10);\n"
      "  return 0;\n"
      "}\n");
  // An empty string means the script compiled.
  ASSERT_EQ(loaded, "");
  // In order: Open 1; adds 1, duplicate name 0, 1; check without a message 0; 2.5 + (-1) = 1.5
  // times 10 = 15, twice; two matches; the first name and pattern; second score -10; index 5 gives
  // empty; MACTH with capture "pills"; NO MACTH; two listed rules; both deletes 1; Save, Open,
  // Load 1; only pills remains, 2.5 times 10 = 25.
  EXPECT_EQ(host.Run("main"), "1|1|0|1|0|15|15|2|pills=cheap (\\w+)|-10|[]|MACTH|pills|NO MACTH|2|1|1|1|1|1|25");
}

}  // namespace
