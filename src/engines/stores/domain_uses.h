// The domain configurations one script run took from the domain list.
#pragma once

#include <vector>

#include "engines/stores/localdomain.h"

// Keeps each configuration alive while the run may still use it, so no
// script pointer dangles after a reload, save or delete of the list. A
// script that ends between its StartSession and EndSession would leave the
// domain locked: the holder gives up the holds of its thread on every
// configuration it keeps, at the end of each event and when it goes.
class CDomainUses {
public:
  CDomainUses() = default;
  ~CDomainUses();
  CDomainUses(const CDomainUses&) = delete;
  CDomainUses& operator=(const CDomainUses&) = delete;

  // Keeps conf (null passes) and returns its address for the script.
  CDomainConf* Hold(CLocalDomain::DomainRef conf);
  // Releases every domain lock the calling thread still holds on them.
  void ReleaseLocks();
  // Releases those locks and lets go of every configuration.
  void Clear();

private:
  std::vector<CLocalDomain::DomainRef> m_held;
};
