// Bounded waits on one descriptor with poll(), against a deadline shared by
// the steps of one exchange. Waits are milliseconds: -1 without limit, 0
// only polls, other negatives poll as 0 does.
#pragma once

#include <chrono>

namespace socket_wait {

using Clock = std::chrono::steady_clock;

// The deadline of a wait of timeout_ms from now; timeout_ms below -1
// becomes 0.
Clock::time_point DeadlineOf(int& timeout_ms);

// Milliseconds left until deadline, for poll(): -1 without limit (timeout_ms
// -1), else at least 0, rounded up.
int Remaining(int timeout_ms, Clock::time_point deadline);

// True when fd reports one of events (or an error) before the deadline.
bool WaitReady(int fd, short events, int timeout_ms, Clock::time_point deadline);

}  // namespace socket_wait
