/*
 * Holds shared references to domain configurations, each at most once, and releases the calling
 * thread's locks on them on request and on destruction.
 */
#include "engines/stores/domain_uses.h"

#include <algorithm>

CDomainUses::~CDomainUses() { ReleaseLocks(); }

CDomainConf* CDomainUses::Hold(CLocalDomain::DomainRef conf) {
  CDomainConf* pointer = conf.get();
  if (pointer != nullptr && std::find(m_held.begin(), m_held.end(), conf) == m_held.end())
    m_held.push_back(std::move(conf));
  return pointer;
}

void CDomainUses::ReleaseLocks() {
  for (const auto& conf : m_held) conf->ReleaseHoldsOfThisThread();
}

void CDomainUses::Clear() {
  ReleaseLocks();
  m_held.clear();
}
