// The script classes VX_RulesDB (a rule store of the script's own: open,
// load, save, add, list, test, delete, score) and VX_RulesResult (the rules
// that matched one message).
#pragma once

class Interpreter;

void RegisterScriptClassVX_RulesResult(Interpreter* interp);
void RegisterScriptClassVX_RulesDB(Interpreter* interp);

// Makes both classes importable; called once at start-up.
void AddRulesScriptClasses();
