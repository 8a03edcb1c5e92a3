#pragma once

#include "base/str.h"

class CLogSimple;

// Keeps a file's bytes beside it before anything may replace it: copied
// (through the save rule) to "<path><suffix>", or to "<path><suffix>.2",
// ".3", ... when that name is taken, so an earlier copy is never
// overwritten; the copy has the file's mode. The copy's name, or an empty text when no copy could be made
// (the file cannot be read, is not a regular file, or the disk is full).
String CopyAside(const char* path, const char* suffix);

// A stored file that could not be loaded whole: copied aside as
// "<path>.damaged" (see CopyAside), then told at level 0 in log and to the
// operator (standard error, or syslog when detached), naming the store, why,
// the records kept and the copy. True when the copy was made; without it the
// caller must not replace the file.
bool SetDamagedFileAside(CLogSimple& log, const char* store, const char* path, const char* problem, int kept);
