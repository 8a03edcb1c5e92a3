// Which of a list of domain names a text names, in any letter case, found
// in one pass over the text. Built once per list; the list may hold a name
// more than once (each position is reported).
//
// The names are kept lower-cased back to back in one buffer, with an open
// hash table over them, so building costs a few allocations whatever the
// size of the list and a look-up allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/str.h"

class DomainNameIndex {
public:
  // Letters, digits, "-" and ".": the characters a name may have here.
  static bool IsNameChar(unsigned char c);

  // Indexes the names; false, with an empty index, when one is empty or has
  // another character.
  bool Build(const std::vector<String>& names);
  void Clear();
  // Positions, ascending, of the names the text holds (a name counts
  // anywhere in the text, also inside a longer run of name characters).
  std::vector<size_t> NamedIn(std::string_view text) const;

private:
  static constexpr uint32_t kNone = UINT32_MAX;

  std::string_view NameAt(uint32_t position) const;
  // The slot of the name: the one holding it or the empty one it goes to.
  size_t SlotOf(std::string_view lower) const;

  std::string m_lower;                // every name lower-cased, back to back
  std::vector<uint32_t> m_start;      // per position: where its name starts (one more at the end)
  std::vector<uint32_t> m_next_same;  // per position: the next position of the same name
  std::vector<uint32_t> m_slots;      // first position of a name, or kNone; a power of two long
  std::vector<size_t> m_lengths;      // distinct name lengths, ascending
};
