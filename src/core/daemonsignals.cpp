/*
 * Installs one handler for the daemon's signals. For a hang-up or a stop it only stores a flag or
 * the signal number in lock-free atomics and wakes the main loop, which later collects both with
 * TakePendingSignals. Both install functions construct the wake object first, so the handler only
 * notifies one that already exists. Fatal signals write a fixed text, remove the pid file and
 * re-raise with the default action.
 */
#include "core/daemonsignals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "base/loop_wake.h"
#include "core/daemonpaths.h"

namespace {

std::atomic<bool> g_hangup{false};
// Holds the last stop signal not yet taken, 0 meaning none. A second SIGTERM that arrives before
// the loop takes the first overwrites it.
std::atomic<int> g_terminate{0};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the handler may only touch lock-free atomics");

void Fatal(int sig) {
  static const char kText[] = "Oh my god !!! riceve signal ABORT. Preserve the operation system  ... now Exit(1)\n";
  if (write(STDERR_FILENO, kText, sizeof kText - 1) < 0) {
    // Nowhere left to report it.
  }
  RemovePid();
  // The handler is reset to SIG_DFL before raise. The raised signal stays blocked while this
  // handler runs, then takes the default action instead of entering the handler again.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void regHand(int sig, void (*fn)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = fn;
  sigemptyset(&action.sa_mask);
  // Without SA_RESTART, a slow system call interrupted by one of these signals fails with EINTR.
  action.sa_flags = 0;
  sigaction(sig, &action, nullptr);
}

void handler(int sig) {
  switch (sig) {
    case SIGHUP:
      g_hangup.store(true);
      MainLoopWake().Notify();
      break;
    case SIGTERM:
    case SIGINT:
      g_terminate.store(sig);
      MainLoopWake().Notify();
      break;
    case SIGSEGV:
    case SIGFPE:
    case SIGABRT: Fatal(sig); break;
    default: break;
  }
}

void InstallDaemonHandlers() {
  MainLoopWake();  // made here: a handler must not be the one to construct it
  for (int sig : {SIGTERM, SIGHUP, SIGSEGV, SIGFPE, SIGABRT}) regHand(sig, handler);
}

void InstallForegroundHandlers() {
  MainLoopWake();  // made here: a handler must not be the one to construct it
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) regHand(sig, handler);
}

CPendingSignals TakePendingSignals() {
  CPendingSignals pending;
  pending.hangup = g_hangup.exchange(false);
  pending.terminate = g_terminate.exchange(0);
  return pending;
}

bool StopSignalPending() { return g_terminate.load() != 0; }
