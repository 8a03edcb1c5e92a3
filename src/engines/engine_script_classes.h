// Every importable class the engine layer binds, in one call: the daemon and
// the class-table test register the same set.
#pragma once

void AddEngineScriptClasses();
