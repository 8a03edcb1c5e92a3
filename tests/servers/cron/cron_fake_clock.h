// A clock the test sets: wall seconds from a local date and time, and a
// millisecond tick moved by hand.
#pragma once

#include <atomic>
#include <ctime>

#include "servers/cron/cron_clock.h"

class FakeCronClock : public CCronClock {
public:
  // Local time: year, month (1-12), day, hour, minute, second.
  static time_t Local(int year, int month, int day, int hour, int minute, int second) {
    struct tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return mktime(&local);
  }

  time_t Now() const override { return m_now.load(); }
  int64_t Tick() const override { return m_tick.load(); }

  void SetNow(time_t now) { m_now.store(now); }
  // Moves both clocks on, as the real ones go together.
  void Advance(int seconds) {
    m_now.fetch_add(seconds);
    m_tick.fetch_add(static_cast<int64_t>(seconds) * 1000);
  }
  void AdvanceTick(int64_t ms) { m_tick.fetch_add(ms); }

private:
  std::atomic<time_t> m_now{0};
  std::atomic<int64_t> m_tick{1000000};
};
