#include "engines/dns/dns_socket_wait.h"

#include <poll.h>

#include <cerrno>

namespace socket_wait {

Clock::time_point DeadlineOf(int& timeout_ms) {
  if (timeout_ms < -1) timeout_ms = 0;
  return Clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
}

// Rounded up: a wait cut short by the fraction would end before the
// deadline, and a caller sharing out a time budget would go on as if time
// were left.
int Remaining(int timeout_ms, Clock::time_point deadline) {
  if (timeout_ms < 0) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool WaitReady(int fd, short events, int timeout_ms, Clock::time_point deadline) {
  pollfd pfd{fd, events, 0};
  for (;;) {
    const int rc = poll(&pfd, 1, Remaining(timeout_ms, deadline));
    if (rc > 0) return true;
    if (rc == 0 || errno != EINTR) return false;
  }
}

}  // namespace socket_wait
