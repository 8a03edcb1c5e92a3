// A value as one comparable line of text: its kind and its content.
#pragma once

#include <cstdio>
#include <string>

#include "script/variable.h"

inline std::string describe(const Variable& v) {
  char text[256];
  switch (v.type) {
    case Variable::INT: std::snprintf(text, sizeof text, "int %d", v.int_v); break;
    case Variable::FLOAT: std::snprintf(text, sizeof text, "float %g", static_cast<double>(v.float_v)); break;
    case Variable::STRING: {
      const char* s = v.string_v.GetData();
      std::snprintf(text, sizeof text, "string \"%s\"", s ? s : "<none>");
      break;
    }
    case Variable::POINTER:
      if (v.pointer_v == nullptr) std::snprintf(text, sizeof text, "pointer null");
      else std::snprintf(text, sizeof text, "pointer %p", v.pointer_v);
      break;
    default: std::snprintf(text, sizeof text, "void"); break;
  }
  return text;
}
