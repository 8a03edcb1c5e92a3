// The script classes VX_BayesWord over CBayesWord and VX_Bayes over CBayes:
// their bindings, and their rows in the table of classes that scripts import
// by name.
#pragma once

class Interpreter;

// Register the class with its methods in interp (a null interp: nothing).
void RegisterScriptClassVX_BayesWord(Interpreter* interp);
void RegisterScriptClassVX_Bayes(Interpreter* interp);

// Makes both classes importable ("#import(class, VX_Bayes)"): called once at
// start-up, before any script is prepared; a further call changes nothing.
void AddBayesScriptClasses();
