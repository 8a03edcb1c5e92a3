#pragma once

#include <cstddef>
#include <string>

// How many times `piece` stands in `text`, overlapping ones counted.
inline size_t Count(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}
