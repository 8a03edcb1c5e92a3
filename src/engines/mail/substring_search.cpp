/*
 * A Knuth–Morris–Pratt search: the constructor tabulates the needle's borders once, and Find walks
 * the text without ever stepping back in it.
 */
#include "engines/mail/substring_search.h"

#include <cstring>

SubstringSearch::SubstringSearch(std::string_view needle) : m_needle(needle), m_border(needle.size() + 1, 0) {
  size_t k = 0;
  for (size_t i = 1; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = m_border[k];
    if (needle[i] == needle[k]) ++k;
    // For the needle "abab" the table ends as 0,0,0,1,2, so after a mismatch past "abab" the
    // prefix "ab" survives.
    m_border[i + 1] = k;
  }
}

size_t SubstringSearch::Find(std::string_view text, size_t from) const {
  const size_t m = m_needle.size();
  if (m == 0) return std::string_view::npos;
  size_t matched = 0;
  for (size_t i = from; i < text.size();) {
    if (matched == 0) {
      // Nothing matched yet: let memchr run to the next first byte.
      const void* hit = std::memchr(text.data() + i, m_needle[0], text.size() - i);
      if (hit == nullptr) break;
      i = static_cast<size_t>(static_cast<const char*>(hit) - text.data()) + 1;
      matched = 1;
    } else if (text[i] == m_needle[matched]) {
      ++i;
      ++matched;
    } else {
      // i is not advanced, so the same text byte is tried again against the shorter prefix; at
      // zero, memchr restarts from that byte.
      matched = m_border[matched];
      continue;
    }
    if (matched == m) return i - m;
  }
  return std::string_view::npos;
}
