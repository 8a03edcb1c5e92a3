#pragma once

class Interpreter;

// Registers in interp the script function GetBrevantVersion and, for every
// "#import(class, Name)" of its import list whose Name the class table
// knows, that script class, in the order of the list. Call it after the
// preprocessor filled the list and before the script is compiled. Names the
// table does not know (letter case counts) and library imports are passed
// over in silence.
void SetClassScript(Interpreter* interp);

// Registers one script class (adaptor and methods) in an interpreter.
using ClassRegistration = void (*)(Interpreter* interp);

// Adds a class to the table, so that the engine and server layers plug
// their classes in at start-up, before scripts run. False for a null
// argument, a name already in the table or a full table.
bool AddClassRegistration(const char* name, ClassRegistration registration);
