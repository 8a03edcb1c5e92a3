#include "core/brevantantispamkrn.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/operatornotice.h"
#include "base/utility.h"
#include "core/app_directory.h"
#include "core/daemon_lock.h"
#include "core/daemonpaths.h"
#include "core/daemonsignals.h"
#include "core/supervisor.h"
#include "engines/clients/mysql_script_classes.h"

namespace {

constexpr int kContinue = -1;

// The daemon's process id, as written to the pid file.
int m_pid_num = 0;

struct CCommandLine {
  bool foreground = false;
  bool test = false;
};

// The database client library of the application directory, loaded and
// unloaded once. The directory is the configured one when the configuration
// names it, so a root shell elsewhere never loads a library of its own
// working directory by accident.
void LoadClientLibrary() {
  UseConfiguredAppPath();
  CheckMySqlClientLibrary();
}

// kContinue, or the exit code when the command line ends the process.
int ReadCommandLine(int argc, char** argv, const CDaemonParts& parts, CCommandLine& line) {
  int free_arguments = 0;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] != '-') {
      if (++free_arguments > 1) {
        std::puts("too many arguments");
        return 1;
      }
      continue;
    }
    const char* option = argument;
    while (*option == '-') ++option;
    if (std::strcmp(option, "D") == 0 || std::strcmp(option, "debug") == 0) {
      line.foreground = true;
    } else if (std::strcmp(option, "T") == 0 || std::strcmp(option, "test") == 0) {
      line.test = true;
      std::printf("SHORT size %d \n", static_cast<int>(sizeof(short)));
      std::printf("INT   size %d \n", static_cast<int>(sizeof(int)));
      std::printf("UINT  size %d \n", static_cast<int>(sizeof(unsigned int)));
      std::printf("LONG  size %d \n", static_cast<int>(sizeof(long)));
    } else if (std::strcmp(option, "pluginerror") == 0) {
      (parts.plugin_check != nullptr ? parts.plugin_check : LoadClientLibrary)();
      return 0;
    } else {
      std::printf("unknown option \"%s\"\n\n", argument);
      return 1;
    }
  }
  return kContinue;
}

// kContinue, or the exit code when the daemon may not start.
int CheckStartConditions() {
  if (!FileExists(BrevantConfigPath())) {
    std::printf("ERROR: %s FILE NOT FOUND !!!\n", BrevantConfigPath());
    return 1;
  }
  if (geteuid() != 0) {
    std::puts("ERROR: Brevant Antispam must be run by root. !!!");
    return 1;
  }
  if (FileExists(BrevantPidPath())) {
    std::printf("WARNING: Brevant Antispam is already running: %s FOUND\n", BrevantPidPath());
    std::puts("Check whether this is true and run: kill -TERM [old_pid]");
  }
  // The application directory, read once for its check and its lock.
  UseConfiguredAppPath();
  if (!ApplicationDirectoryUsable()) return 1;
  return kContinue;
}

// Descriptors 0, 1 and 2 on /dev/null, so that no socket or store file ever
// takes one of them; false when /dev/null cannot be opened.
bool AttachStandardStreamsToNull() {
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return false;
  bool ok = true;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fd != null_fd && dup2(null_fd, fd) < 0) ok = false;
  }
  if (null_fd > STDERR_FILENO) close(null_fd);
  return ok;
}

// A process started with one of 0, 1 and 2 closed would hand it to the next
// socket or file it opens; /dev/null takes each closed one first.
void OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

int RunInForeground(const CDaemonParts& parts) {
  std::puts("START BREVANT ANTISPAM");
  std::fflush(stdout);
  InstallForegroundHandlers();
  return ProcMonitorThread(parts);
}

int RunAsDaemon(const CDaemonParts& parts) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) {
    std::puts("ERROR: Fail fork()");
    return 1;
  }
  if (pid > 0) return 0;
  setsid();
  // Handlers first: a signal that arrives once the pid file exists must
  // already find the handler that removes it.
  InstallDaemonHandlers();
  m_pid_num = static_cast<int>(getpid());
  CreatePid(m_pid_num);
  if (!AttachStandardStreamsToNull()) {
    std::puts("Cannot open /dev/null.");
    RemovePid();
    return 1;
  }
  // Standard error is /dev/null from here on.
  SetOperatorNoticeSink(OperatorNoticeSink::Syslog);
  const int code = ProcMonitorThread(parts);
  RemovePid();
  return code;
}

}  // namespace

int BrevantAntispamMain(int argc, char** argv, const CDaemonParts& parts) {
  OpenClosedStandardDescriptors();
  InitDaemonPaths();
  CCommandLine line;
  int code = ReadCommandLine(argc, argv, parts, line);
  if (code != kContinue) return code;
  if (line.test) {
    std::fputs("OK", stdout);
    return 0;
  }
  code = CheckStartConditions();
  if (code != kContinue) return code;
  // Before the fork, so that the caller hears of a refusal, and the detached
  // child holds the lock.
  if (!LockApplicationDirectory()) return 1;
  return line.foreground ? RunInForeground(parts) : RunAsDaemon(parts);
}
