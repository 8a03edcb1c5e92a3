/*
 * Build copies each name lower-cased into one buffer, records its start and the distinct lengths,
 * and chains the positions of equal names from one hash slot. NamedIn lower-cases the text once
 * and, at each start inside a run of name characters, looks up every indexed length that still
 * fits in the run.
 */
#include "engines/stores/domain_name_index.h"

#include <algorithm>
#include <functional>

namespace {

// ASCII only: the locale must not change which names a text holds.
char LowerOf(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

bool DomainNameIndex::IsNameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

void DomainNameIndex::Clear() {
  m_lower.clear();
  m_start.clear();
  m_next_same.clear();
  m_slots.clear();
  m_lengths.clear();
}

std::string_view DomainNameIndex::NameAt(uint32_t position) const {
  return std::string_view(m_lower).substr(m_start[position], m_start[position + 1] - m_start[position]);
}

size_t DomainNameIndex::SlotOf(std::string_view lower) const {
  // The table is a power of two long and at most half full, so masking gives the first slot and
  // linear probing always reaches the name or an empty slot.
  const size_t mask = m_slots.size() - 1;
  for (size_t slot = std::hash<std::string_view>()(lower) & mask;; slot = (slot + 1) & mask) {
    if (m_slots[slot] == kNone || NameAt(m_slots[slot]) == lower) return slot;
  }
}

bool DomainNameIndex::Build(const std::vector<String>& names) {
  Clear();
  // Positions and buffer offsets are uint32_t with kNone reserved, so more names or bytes than
  // that are refused.
  if (names.size() >= kNone) return false;
  size_t total = 0;
  for (const String& name : names) total += static_cast<size_t>(name.size());
  if (total >= kNone) return false;
  m_lower.reserve(total);
  m_start.reserve(names.size() + 1);
  for (const String& name : names) {
    if (name.IsEmpty()) {
      Clear();
      return false;
    }
    m_start.push_back(static_cast<uint32_t>(m_lower.size()));
    for (const char c : std::string_view(name.GetData(), static_cast<size_t>(name.size()))) {
      if (!IsNameChar(static_cast<unsigned char>(c))) {
        Clear();
        return false;
      }
      m_lower += LowerOf(c);
    }
    m_lengths.push_back(m_lower.size() - m_start.back());
  }
  m_start.push_back(static_cast<uint32_t>(m_lower.size()));
  std::sort(m_lengths.begin(), m_lengths.end());
  m_lengths.erase(std::unique(m_lengths.begin(), m_lengths.end()), m_lengths.end());

  // At most half full, so probe runs stay short.
  size_t slots = 16;
  while (slots < 2 * names.size()) slots *= 2;
  m_slots.assign(slots, kNone);
  m_next_same.assign(names.size(), kNone);
  for (uint32_t position = 0; position < names.size(); ++position) {
    // Equal names chain from one slot: a duplicate at position 5 of a name first seen at 2 leaves
    // the slot holding 5 and m_next_same[5] holding 2.
    uint32_t& first = m_slots[SlotOf(NameAt(position))];
    // Put in front: the order within a name is restored when reporting.
    m_next_same[position] = first;
    first = position;
  }
  return true;
}

std::vector<size_t> DomainNameIndex::NamedIn(std::string_view text) const {
  std::vector<size_t> named;
  if (m_slots.empty()) return named;
  std::string lower(text);
  for (char& c : lower) c = LowerOf(c);
  const std::string_view view(lower);
  const size_t n = view.size();
  size_t run_end = 0;
  for (size_t start = 0; start < n; ++start) {
    if (!IsNameChar(static_cast<unsigned char>(view[start]))) continue;
    // The end of a run is found once and reused for each start inside it, so each run is scanned
    // once.
    if (run_end <= start) {
      run_end = start;
      while (run_end < n && IsNameChar(static_cast<unsigned char>(view[run_end]))) ++run_end;
    }
    for (const size_t length : m_lengths) {
      // Lengths ascend, so once one reaches past the run, no longer one fits.
      if (start + length > run_end) break;
      for (uint32_t position = m_slots[SlotOf(view.substr(start, length))]; position != kNone;
           position = m_next_same[position]) {
        named.push_back(position);
      }
    }
  }
  // Chains list positions newest first, and a name may be found at several starts.
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  return named;
}
