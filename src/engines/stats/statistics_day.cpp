/*
 * Keeps one day's counters in an array in first-counted order, with a name index mapping each name
 * to its first position, and applies the update operations. AddItem creates or updates a counter
 * under the object's own lock. FindItem, GetValueByName and Reset leave locking to the caller.
 * PololateArray exports every named counter as text.
 */
#include "engines/stats/statistics_day.h"

#include <algorithm>
#include <cstring>

#include "base/vx_array.h"

namespace {

// An unknown operation leaves the value unchanged, and INCREMENT and DECREMENT ignore value. E.g.
// with cur 5 and value 3, STAT_MAX gives 5, STAT_ADD gives 8 and STAT_SET gives 3.
float Apply(float cur, float value, int oper) {
  switch (oper) {
    case STAT_INCREMENT: return cur + 1;
    case STAT_DECREMENT: return cur - 1;
    case STAT_SET: return value;
    case STAT_ADD: return cur + value;
    case STAT_SUBTRACT: return cur - value;
    case STAT_MAX: return std::max(cur, value);
    case STAT_MIN: return std::min(cur, value);
    default: return cur;
  }
}

}  // namespace

CStatitiche_Day::CStatitiche_Day(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock([] { return time(nullptr); })) {}

void CStatitiche_Day::AddItem(const char* name_key, int family, int ord, float value, int oper_enum) {
  if (name_key == nullptr || *name_key == '\0') return;
  // A longer name could not be read back: its file would be refused whole.
  if (std::strlen(name_key) > kMaxNameLength) return;
  CSessionGuard hold(*this);
  int at = FindItem(name_key);
  if (at < 0) {
    ITEMS_STAT fresh;
    fresh.name = name_key;
    Append(fresh);
    // The new counter is the last element, because Add appends.
    at = m_db_stat.GetSize() - 1;
  }
  ITEMS_STAT& item = m_db_stat.ElementAt(at);
  // Family and ord are overwritten on every call, also for an existing counter, and narrowed to 16
  // bits.
  item.family = static_cast<int16_t>(family);
  item.ord = static_cast<int16_t>(ord);
  // A fresh counter starts at 0, so STAT_ADD with 2.5 leaves 2.5 and STAT_DECREMENT leaves -1.
  item.value = Apply(item.value, value, oper_enum);
}

float CStatitiche_Day::GetValueByName(const char* name_key) {
  const int at = FindItem(name_key);
  return at < 0 ? 0 : m_db_stat.GetAt(at).value;
}

int CStatitiche_Day::FindItem(const char* name_key) {
  if (name_key == nullptr || *name_key == '\0') return -1;
  const auto found = m_index.find(String(name_key));
  // The stored position is the one Append recorded, that of the first counter with the name.
  return found == m_index.end() ? -1 : found->data;
}

void CStatitiche_Day::Reset() {
  m_db_stat.RemoveAll();
  // Both are cleared together; otherwise the index would point past the end of the emptied array.
  m_index.clear();
}

void CStatitiche_Day::Append(ITEMS_STAT& item) {
  const int at = m_db_stat.Add(item);
  // A repeated name (possible in a loaded file) keeps its first position.
  if (m_index.find(item.name) == m_index.end()) m_index[item.name] = at;
}

void CStatitiche_Day::PololateArray(VX_Array* arr) {
  if (arr == nullptr) return;
  // arr is emptied before the lock is taken; only the reading of the counters is guarded.
  arr->Reset();
  CSessionGuard hold(*this);
  String text;
  for (int i = 0; i < m_db_stat.GetSize(); ++i) {
    const ITEMS_STAT& item = m_db_stat.GetAt(i);
    if (item.name.IsEmpty()) continue;
    // E.g. value 2.5 in family 4 gives "2.500|4"; ord is not exported.
    text.Format("%.3f|%d", static_cast<double>(item.value), static_cast<int>(item.family));
    arr->AddValueS(item.name.GetData(), text.GetData());
  }
}
