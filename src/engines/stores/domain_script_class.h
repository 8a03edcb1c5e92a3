// The script class CDomainConf: one local domain's variables and tables.
#pragma once

class Interpreter;

// Registers the class with its methods in interp (a null interp: nothing).
void RegisterScriptClassCDomainConf(Interpreter* interp);

// Makes the class importable ("#import(class, CDomainConf)"): called once at
// start-up, before any script is prepared; a further call changes nothing.
void AddDomainScriptClasses();
