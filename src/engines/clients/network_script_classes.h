// The script classes VX_Dns and VX_Socket: their bindings, and their rows in
// the table of classes that scripts import by name.
#pragma once

class Interpreter;

// Register the class with its methods in interp (a null interp: nothing).
void RegisterScriptClassVX_Dns(Interpreter* interp);
void RegisterScriptClassVX_Socket(Interpreter* interp);

// Makes both classes importable ("#import(class, VX_Dns)"): called once at
// start-up, before any script is prepared; a further call changes nothing.
void AddNetworkScriptClasses();
