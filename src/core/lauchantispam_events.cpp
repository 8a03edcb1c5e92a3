// The worker's events, log items and counters.
#include "core/lauchantispam.h"
#include "engines/stats/statistics_brevant.h"
#include "engines/stores/ipnet.h"

// Dereferences m_script_events whenever m_events is null, so one of the two must be set before any
// Fire.
CSessionEvents& CLauchAntispam::Events() { return m_events != nullptr ? *m_events : *m_script_events; }

int CLauchAntispam::Fire(const char* event) { return Events().Fire(event); }
int CLauchAntispam::Fire(const char* event, int number) { return Events().Fire(event, number); }
// A null text reaches the scripts as an empty string; the other overloads below do the same.
int CLauchAntispam::Fire(const char* event, const char* text) { return Events().Fire(event, text ? text : ""); }
int CLauchAntispam::Fire(const char* event, const char* first, const char* second) {
  return Events().Fire(event, first ? first : "", second ? second : "");
}
int CLauchAntispam::Fire(const char* event, const char* text, int number) {
  return Events().Fire(event, text ? text : "", number);
}

void CLauchAntispam::Log(int level, const char* message, const char* function, const char* type) {
  m_log.LogS(level, message, "lauchantispam.cpp", function, type, m_id_conn);
}

// The format must take exactly one %s, and an empty String is passed as an empty string; traffic
// lines log at level 2.
void CLauchAntispam::LogTraffic(const char* format, const String& text) {
  String line;
  line.printf(format, text.GetData() ? text.GetData() : "");
  Log(2, line, "CLauchAntispam::Run", "SYS");
}

void CLauchAntispam::CountStatistic(const char* name, int family) {
  // Without a statistics engine nothing is counted; otherwise the item grows by 1.
  if (CStatitiche_Brevant* stats = Engines().stats) stats->m_day.AddItem(name, family, 0, 1.0f, STAT_INCREMENT);
}

// Reads m_ip, which only GetClientIP fills, so GetClientIP must run first, as
// RefusedAtSessionStart does.
bool CLauchAntispam::IsRelayClient() {
  CIPNET* relay_ips = Engines().relay_ips;
  return relay_ips != nullptr && relay_ips->IsValidIPintheRange(m_ip) == 1;
}
