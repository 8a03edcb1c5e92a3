// The server list fetched away from the caller's thread: the core asks for
// it from the main loop (at reload and at full saves), which must not wait
// for a silent central server.
#include "engines/dns/community.h"

namespace {
// Between requests the thread only sleeps; a request wakes it at once.
constexpr unsigned int kIdleSleepMs = 60000;
}  // namespace

void CCommunityBrevant::RequestServerRefresh() {
  m_refresh_wanted.store(true);
  if (!m_refresher.IsStart()) m_refresher.WatchComm();
  m_refresher.Wake();
}

void* CCommunityBrevant::RefreshThreadProc(void* self) {
  auto* community = static_cast<CCommunityBrevant*>(self);
  while (community->m_refresher.IhaveToRun()) {
    if (community->m_refresh_wanted.exchange(false))
      community->RefreshServerFromCommunity(0);
    else
      community->m_refresher.SleepWhileRunning(kIdleSleepMs);
  }
  return nullptr;
}
