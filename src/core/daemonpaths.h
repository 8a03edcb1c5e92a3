#pragma once

// The fixed files of the process. The environment variables BREVANT_CONF and
// BREVANT_PIDFILE, when set and not empty, replace the configuration file and
// the pid file (for tests and packaging).
void InitDaemonPaths();
const char* BrevantConfigPath();
const char* BrevantPidPath();

// Sets the application directory from the configuration file's app_path when
// it names one (without, the working directory stays the application
// directory). Reads the file, never writes it.
void UseConfiguredAppPath();

// Creates or truncates the pid file and writes the pid in decimal, without a
// line end; a file that cannot be written is skipped.
void CreatePid(int pid);
// Deletes the pid file when this process wrote it (a foreground run never
// removes another daemon's file). Safe inside a signal handler.
void RemovePid();
