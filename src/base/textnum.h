#pragma once

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

// atoi without its undefined behaviour: leading blanks, an optional sign and
// decimal digits; 0 without digits; values beyond int saturate.
inline int TextToInt(const char* text) {
  if (text == nullptr) return 0;
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// atof narrowed to float without undefined behaviour: finite values beyond
// float saturate at the largest float of their sign.
inline float TextToFloat(const char* text) {
  if (text == nullptr) return 0.0f;
  const double value = std::atof(text);
  if (value > FLT_MAX) return value == HUGE_VAL ? HUGE_VALF : FLT_MAX;
  if (value < -FLT_MAX) return value == -HUGE_VAL ? -HUGE_VALF : -FLT_MAX;
  return static_cast<float>(value);
}
