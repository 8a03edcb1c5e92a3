#pragma once

#include <cstdint>
#include <ctime>

// Where the scheduler reads the time: wall seconds for the due test and a
// millisecond tick for its housekeeping. Tests hand in their own clock.
class CCronClock {
public:
  virtual ~CCronClock() = default;

  // Seconds since the epoch.
  virtual time_t Now() const;
  // Milliseconds of a monotonic count (GetMyTickCount).
  virtual int64_t Tick() const;

  // The broken-down local time of Now(), taken thread-safely.
  struct tm LocalNow() const;

  // The real clock; lives for the whole process.
  static const CCronClock& System();
};
