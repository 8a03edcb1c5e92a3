#include "bindings/vx_tempo.h"

#include <locale.h>

#include <ctime>

#include "base/mythread.h"
#include "base/utility.h"

namespace {

// Day and month names stay English whatever locale the process runs in.
locale_t CLocale() {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c_locale;
}

}  // namespace

VX_Tempo::VX_Tempo() : m_start_ticket(GetMyTickCount()) { m_szDT.Allocate(kMaxDateText + 1); }

int VX_Tempo::Time() { return static_cast<int>(GetTimeNow()); }

// The tick counter never falls back, so the difference is the whole answer.
int VX_Tempo::GetTickCountT() { return static_cast<int>(GetMyTickCount() - m_start_ticket); }

const char* VX_Tempo::DateTimeFormat(const char* format, int ttime) {
  const time_t moment = ttime < 1 ? static_cast<time_t>(GetTimeNow()) : static_cast<time_t>(ttime);
  struct tm broken;
  char text[kMaxDateText + 1];
  size_t length = 0;
  if (gmtime_r(&moment, &broken) != nullptr) {
    // strftime gives 0, with the buffer undefined, when the text does not fit.
    length =
        strftime_l(text, sizeof text, format != nullptr ? format : "%a, %d %b %Y %H:%M:%S GMT", &broken, CLocale());
  }
  m_szDT.SetBuffer(text, static_cast<int>(length));
  return m_szDT.GetData() != nullptr ? m_szDT.GetData() : "";
}

// Stopping a script's thread never waits out a long pause of the script.
void VX_Tempo::Seelp(int ms) {
  if (ms <= 0) return;
  if (CMyThread* thread = CMyThread::Current()) {
    thread->SleepWhileRunning(static_cast<unsigned int>(ms));
  } else {
    MySleep(static_cast<unsigned int>(ms));
  }
}
