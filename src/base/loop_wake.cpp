#include "base/loop_wake.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

CLoopWake::CLoopWake() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CLoopWake::~CLoopWake() {
  if (m_fd >= 0) close(m_fd);
}

void CLoopWake::Notify() {
  if (m_fd < 0) return;
  const uint64_t one = 1;
  // A full counter already means "wake up".
  (void)!write(m_fd, &one, sizeof one);
}

bool CLoopWake::Wait(int waitms) {
  if (m_fd < 0) return false;
  pollfd pfd{m_fd, POLLIN, 0};
  // A signal ends the wait early (EINTR): its handler has work for the loop.
  const int ready = poll(&pfd, 1, waitms);
  uint64_t count = 0;
  return ready > 0 && read(m_fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

CLoopWake& MainLoopWake() {
  static CLoopWake wake;
  return wake;
}
