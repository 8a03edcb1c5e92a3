#pragma once

#include "core/service.h"

// The daemon's main: reads the command line, checks that the daemon may
// start, detaches it unless started in the foreground, and runs the
// supervisor. Returns the process's exit code.
//
// Options (any number of leading "-"): "D"/"debug" stays in the foreground,
// "T"/"test" prints the integer sizes and "OK", "pluginerror" loads and
// unloads the database client library. One free argument is accepted.
int BrevantAntispamMain(int argc, char** argv, const CDaemonParts& parts);
