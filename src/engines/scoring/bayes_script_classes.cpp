/*
 * Binds CBayesWord to the script class VX_BayesWord and CBayes to VX_Bayes, and enters both
 * registration functions in the by-name class table.
 */
#include "engines/scoring/bayes_script_classes.h"

#include "bindings/class_binding.h"
#include "bindings/stdafx.h"
#include "engines/scoring/bayes.h"
#include "engines/scoring/bayes_words.h"
#include "script/extern_class.h"
#include "script/interpreter.h"

void RegisterScriptClassVX_BayesWord(Interpreter* interp) {
  if (interp == nullptr) return;
  auto* cls = new ExternClass0<CBayesWord>("");
  Method(cls, "Elaborate", &CBayesWord::Elaborate);
  interp->addExternClass("VX_BayesWord", cls);
}

void RegisterScriptClassVX_Bayes(Interpreter* interp) {
  if (interp == nullptr) return;
  auto* cls = new ExternClass0<CBayes>("");
  // Scripts call the setter by this spelling, not by the C++ name.
  Method(cls, "SetMinOccurrences", &CBayes::SetMinOccorenze);
  Method(cls, "PopolateDB", &CBayes::PopolateDB);
  // With the default "0", a script call without an argument reaches RemoveNeutral(false): tokens
  // at 0 are dropped, but no save is forced.
  Method(cls, "RemoveNeutral", &CBayes::RemoveNeutralScript, "0");
  // The default list has five places, and only the last one, stats, is given 0.
  Method(cls, "AddQuarantine", &CBayes::AddQuarantena, ",,,,0");
  Method(cls, "GetDBRam", &CBayes::GetDBRam);
  Method(cls, "GetWordsCount", &CBayes::GetWordsCount);
  Method(cls, "IsSpam", &CBayes::IsSpamScript);
  Method(cls, "Load", &CBayes::SuperLoad);
  interp->addExternClass("VX_Bayes", cls);
}

void AddBayesScriptClasses() {
  AddClassRegistration("VX_BayesWord", RegisterScriptClassVX_BayesWord);
  AddClassRegistration("VX_Bayes", RegisterScriptClassVX_Bayes);
}
