// The text a script-engine call throws, or "<nothing thrown>".
#pragma once

#include <functional>
#include <string>

inline std::string thrown_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const char* text) {
    return text;
  }
  return "<nothing thrown>";
}
