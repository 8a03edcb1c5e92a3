#pragma once

// Signal handling of the daemon. The handler only records what arrived and
// wakes the supervisor loop, which does the work (log lines, reload,
// shutdown) on its next turn. SIGSEGV, SIGFPE and SIGABRT are the exception:
// a fixed text on standard error, the pid file removed, then the default
// action.

// sigaction with an empty flags field.
void regHand(int sig, void (*fn)(int));
void handler(int sig);

// Daemon mode: SIGTERM, SIGHUP, SIGSEGV, SIGFPE and SIGABRT.
void InstallDaemonHandlers();
// Foreground mode: SIGTERM and SIGINT, so that a foreground daemon under a
// service manager also shuts down in order, and SIGHUP, which reloads there
// too instead of ending the process with the default action.
void InstallForegroundHandlers();

// The signals caught since the last call (each reported once).
struct CPendingSignals {
  bool hangup = false;
  int terminate = 0;  // the number of the stop signal, 0 when none
};
CPendingSignals TakePendingSignals();
// True while a stop signal is caught and not yet taken (any thread).
bool StopSignalPending();
