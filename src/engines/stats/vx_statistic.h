// The script class VX_Statistic: a CStatitiche_Day of the script's own, to
// read, change and write statistics files (to show past days, for example).
// Scripts reach only files inside the application's "db" folder.
#pragma once

#include "base/str.h"

class Interpreter;

// True when name lies inside "<application directory>/db" (a relative name
// is taken from the application directory); resolved is then the path to
// use. Symbolic links and ".." are followed before the test, so neither
// leads out of the folder. False without an application directory.
bool IsStatisticsFileName(const char* name, String& resolved);

// Register the class with its methods in interp (a null interp: nothing).
void RegisterScriptClassVX_Statistic(Interpreter* interp);

// Makes the class importable ("#import(class, VX_Statistic)"): called once
// at start-up, before any script is prepared; a further call changes
// nothing.
void AddStatisticScriptClass();
