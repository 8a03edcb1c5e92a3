#pragma once

#include "base/str.h"

// Time helpers every host script class inherits: the current time, a
// millisecond count since the object was made, UTC date texts and pauses.
class VX_Tempo {
public:
  // Longest text DateTimeFormat gives, in bytes.
  static constexpr int kMaxDateText = 255;

  VX_Tempo();
  virtual ~VX_Tempo() = default;

  // Seconds since the epoch, narrowed to int.
  int Time();
  // Milliseconds since the object was made, narrowed to int.
  int GetTickCountT();
  // ttime (now when below 1) in UTC through strftime with English names; a
  // null format gives the date form of mail and web headers. "" when the
  // text would be longer than kMaxDateText.
  const char* DateTimeFormat(const char* format, int ttime);
  // Sleeps ms milliseconds; returns at once for 0 or less, and early when
  // the calling thread (a CMyThread) is asked to stop.
  void Seelp(int ms);

private:
  String m_szDT;
  long m_start_ticket;
};
