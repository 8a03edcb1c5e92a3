// Appending to the engine's binding registries.
#pragma once

#include <algorithm>

#include "base/vector.h"

// Registry entries carry a 1 KB name: the vector's own small growth steps
// would copy the whole table again every few natives while a host registers
// a hundred of them, so a full registry doubles instead.
template <class Entry>
void AppendToRegistry(Vector<Entry>& registry, const Entry& entry) {
  const int used = registry.size();
  if (used == registry.GetCapacity()) {
    registry.resize(std::max(16, 2 * used));
    registry.resize(used);
  }
  registry.append(entry);
}
