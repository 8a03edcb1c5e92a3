// Finds one fixed text again and again in a longer one, in time linear in
// the text over all calls whatever both hold: a plain search goes quadratic
// on a long needle that almost matches everywhere ("aaa...ab" in "aaaa...").
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

class SubstringSearch {
public:
  // The needle must outlive the object.
  explicit SubstringSearch(std::string_view needle);

  // Start of the first occurrence at or after from; npos when none (always
  // for an empty needle).
  size_t Find(std::string_view text, size_t from) const;

private:
  std::string_view m_needle;
  // For each prefix length k, the length of its longest proper prefix that is
  // also its suffix: how much of a partial match survives a mismatch.
  std::vector<size_t> m_border;
};
