// The script class VX_ParseMail over CParseMail: its bindings, and its row in
// the table of classes that scripts import by name.
#pragma once

class Interpreter;

// Register the class with its methods in interp (a null interp: nothing).
void RegisterScriptClassVX_ParseMail(Interpreter* interp);

// Makes the class importable ("#import(class, VX_ParseMail)"): called once at
// start-up, before any script is prepared; a further call changes nothing.
void AddParseMailScriptClass();
