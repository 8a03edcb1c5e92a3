/*
 * Opens or creates the lock file in the application directory and takes a non-blocking exclusive
 * flock on it. The descriptor is kept in a file-scope variable, so the lock lasts until the
 * process ends.
 */
#include "core/daemon_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/str.h"
#include "base/utility.h"

namespace {

constexpr const char kLockName[] = "brevant.lock";

// Open for the process's life: closing it would release the lock.
int g_lock_fd = -1;

}  // namespace

bool LockApplicationDirectory() {
  String path;
  MakeAppPath(path, kLockName);
  // O_NOFOLLOW refuses a symbolic link as the lock file, and O_CLOEXEC closes the descriptor in
  // any program this process executes.
  const int fd = open(path.GetData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "ERROR: cannot open the lock file %s: %s\n", path.GetData(), std::strerror(errno));
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    // EWOULDBLOCK means another open file already holds the lock. Any other error is reported with
    // its own text.
    if (error == EWOULDBLOCK) {
      std::fprintf(stderr, "ERROR: another brevantantispamkrn runs on %s (lock %s held)\n", GetAppPath(),
                   path.GetData());
    } else {
      std::fprintf(stderr, "ERROR: cannot lock %s: %s\n", path.GetData(), std::strerror(error));
    }
    return false;
  }
  g_lock_fd = fd;
  return true;
}
