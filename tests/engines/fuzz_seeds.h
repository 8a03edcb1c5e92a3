// The seed inputs a fuzz target starts from (fuzz/seeds/<target>), read for
// the unit tests that replay them in every build.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/engines/command_output.h"

// File name and bytes of each seed, in name order.
inline std::vector<std::pair<std::string, std::string>> FuzzSeeds(const std::string& target) {
  std::vector<std::pair<std::string, std::string>> seeds;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(SourceRoot() + "/fuzz/seeds/" + target, error)) {
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.emplace_back(entry.path().filename().string(),
                       std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  std::sort(seeds.begin(), seeds.end());
  return seeds;
}

inline const uint8_t* BytesOf(const std::string& input) { return reinterpret_cast<const uint8_t*>(input.data()); }
