/*
 * Supplies the real clock: wall seconds from std::time, the tick count, and local time read with
 * localtime_r.
 */
#include "servers/cron/cron_clock.h"

#include "base/utility.h"

time_t CCronClock::Now() const { return std::time(nullptr); }

int64_t CCronClock::Tick() const { return GetMyTickCount(); }

struct tm CCronClock::LocalNow() const {
  const time_t now = Now();
  struct tm local {};
  localtime_r(&now, &local);
  return local;
}

const CCronClock& CCronClock::System() {
  static const CCronClock clock;
  return clock;
}
