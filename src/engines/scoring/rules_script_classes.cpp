/*
 * Registers two script classes with the interpreter. VX_RulesResult exposes the read accessors of
 * CRulesResult, and VX_RulesDB exposes CRules' store operations and rule methods under script
 * names.
 */
#include "engines/scoring/rules_script_classes.h"

#include "bindings/class_binding.h"
#include "bindings/stdafx.h"
#include "engines/scoring/rules.h"
#include "script/extern_class.h"
#include "script/interpreter.h"

void RegisterScriptClassVX_RulesResult(Interpreter* interp) {
  // A null interpreter registers nothing.
  if (interp == nullptr) return;
  auto* cls = new ExternClass0<CRulesResult>("");
  Method(cls, "GetRulesCount", &CRulesResult::GetRulesCount);
  Method(cls, "GetRulesName", &CRulesResult::GetRulesName);
  Method(cls, "GetRulesRE", &CRulesResult::GetRulesRE);
  Method(cls, "GetRulesScore", &CRulesResult::GetRulesScore);
  interp->addExternClass("VX_RulesResult", cls);
}

void RegisterScriptClassVX_RulesDB(Interpreter* interp) {
  if (interp == nullptr) return;
  auto* cls = new ExternClass0<CRules>("");
  Method(cls, "Open", &CDB_RAM::Open);
  Method(cls, "Load", &CDB_RAM::Load);
  Method(cls, "Save", &CDB_RAM::Save);
  // AddRule is overloaded, so the cast selects the form taking name, expression, target, score and
  // options.
  Method(cls, "AddRule", static_cast<int (CRules::*)(const char*, const char*, int, float, int)>(&CRules::AddRule));
  Method(cls, "ViewRules", &CRules::RuletoArray);
  Method(cls, "RuleTest", &CRules::RuleTest, ",,,,0");
  Method(cls, "DeleteRule", &CRules::DeleteRule);
  // Scripts reach IsScoreRules as RegularExpressionCheck.
  Method(cls, "RegularExpressionCheck", &CRules::IsScoreRules, "0,0");
  interp->addExternClass("VX_RulesDB", cls);
}

// Associates each script class name with the function that registers it.
void AddRulesScriptClasses() {
  AddClassRegistration("VX_RulesResult", RegisterScriptClassVX_RulesResult);
  AddClassRegistration("VX_RulesDB", RegisterScriptClassVX_RulesDB);
}
