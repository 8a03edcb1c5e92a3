#pragma once

#include "core/service.h"

// The supervisor: runs on the main thread for the whole life of the process.
// Loads the configuration, opens the XML log, runs the store migration when
// the stored version differs, builds the services, turns them, rotates the
// log, applies reload requests and signals, and finally shuts everything down
// in order. Returns the process's exit code: 0 after a normal shutdown, 1
// when start-up failed or the final save left a store or the configuration
// unwritten.
int ProcMonitorThread(const CDaemonParts& parts);

// Loads the configuration file into the configuration object and publishes
// its values; sets the application directory. 1 (also without a
// configuration object). Main thread only.
int ReadConfig();
// Requests a full reload (level 0, then the flag). 1.
int SetConfig();

// The version text the configuration must hold; a different one triggers
// the migration at start.
constexpr const char kBrevantKernelVersion[] = "3.0.1";
