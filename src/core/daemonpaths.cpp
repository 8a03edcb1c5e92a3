/*
 * Keeps the configuration and pid file paths in fixed buffers, chosen once from the environment,
 * and applies the configuration file's app_path. It also writes the pid file and removes it again.
 * InitDaemonPaths must run before the paths are read for the overrides to count; until then the
 * built-in defaults apply. RemovePid deletes only a file that CreatePid opened in this process.
 */
#include "core/daemonpaths.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fileini.h"
#include "base/str.h"
#include "base/utility.h"

namespace {

constexpr const char kConfigPath[] = "/etc/brevant_antispam.conf";
constexpr const char kPidPath[] = "/var/run/BrevantAntispam.pid";

// Fixed buffers, so that the signal handler reads the pid path without
// touching the heap.
char g_config_path[4096] = "/etc/brevant_antispam.conf";
char g_pid_path[4096] = "/var/run/BrevantAntispam.pid";
std::atomic<bool> g_pid_written{false};

void Choose(char* out, size_t size, const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // A value as long as the buffer or longer is replaced by the fallback instead of being cut, so
  // the path used is never a truncated copy.
  if (value == nullptr || *value == '\0' || std::strlen(value) >= size) value = fallback;
  std::snprintf(out, size, "%s", value);
}

}  // namespace

void InitDaemonPaths() {
  Choose(g_config_path, sizeof g_config_path, "BREVANT_CONF", kConfigPath);
  Choose(g_pid_path, sizeof g_pid_path, "BREVANT_PIDFILE", kPidPath);
}

const char* BrevantConfigPath() { return g_config_path; }
const char* BrevantPidPath() { return g_pid_path; }

void UseConfiguredAppPath() {
  CFileINI ini;
  String path;
  if (ini.Load(BrevantConfigPath()) && ini.GetString(path, "CONFIG", "app_path", "")[0] != '\0') {
    SetAppPath(path.GetData());
  }
}

void CreatePid(int pid) {
  const int fd = open(g_pid_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // The flag is set once the file is open and before the write, so a file left short by a failed
  // write is still deleted at exit.
  g_pid_written.store(true);
  char text[24];
  const int length = std::snprintf(text, sizeof text, "%d", pid);
  if (write(fd, text, static_cast<size_t>(length)) != length) {
    // Nothing better to do: a short pid file is still removed at exit.
  }
  close(fd);
}

void RemovePid() {
  // The exchange makes the unlink happen at most once, even when a signal handler and the normal
  // exit both call it.
  if (g_pid_written.exchange(false)) unlink(g_pid_path);
}
