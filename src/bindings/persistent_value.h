#pragma once

#include "script/variable.h"

class Interpreter;

// The script value of a persistent object handed to a script: a pointer with
// the identity of the script class named like its type text ("VX_Flag",
// "CDB_Ram", ...) when the calling script registered that class, so that it
// can be stored in a variable of that class and reach its methods; otherwise
// an untyped pointer. A null object gives an untyped null.
Variable PersistentObjectValue(Interpreter* caller, void* object, const char* type_text);
