#include "core/script_overruns.h"

void CScriptOverruns::Record(unsigned int generation, Part part, const std::string& path) {
  std::lock_guard<std::mutex> hold(m_mutex);
  // Loads only ever count up: a worker still on an older load has nothing
  // to tell the current one.
  if (generation < m_generation) return;
  if (generation > m_generation) {
    m_generation = generation;
    m_overran.clear();
  }
  m_overran.emplace(part, path);
}

bool CScriptOverruns::Overran(unsigned int generation, Part part, const std::string& path) const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return generation == m_generation && m_overran.count({part, path}) > 0;
}
