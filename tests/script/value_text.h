// A value as one comparable line of text: its kind and its content.
#pragma once

#include <cstdio>
#include <sstream>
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
    // A null pointer gets fixed text rather than %p, whose output for null varies by platform.
    case Variable::POINTER:
      if (v.pointer_v == nullptr)
        std::snprintf(text, sizeof text, "pointer null");
      else
        std::snprintf(text, sizeof text, "pointer %p", v.pointer_v);
      break;
    default: std::snprintf(text, sizeof text, "void"); break;
  }
  return text;
}

// Everything a value holds that a later copy or read could show.
inline std::string held(const Variable& v) {
  std::ostringstream out;
  out << v.getType() << " identity " << (v.getTypeInfo() ? v.getTypeInfo()->name() : "none") << " ";
  // Kinds without a case, such as void, show only their type and identity.
  switch (v.getType()) {
    case Variable::INT: out << v.getInt(); break;
    case Variable::FLOAT: out << v.getFloat(); break;
    case Variable::POINTER: out << v.pointer_v; break;
    case Variable::STRING:
      if (!v.string_v.GetData()) {
        out << "no text";
        break;
      }
      out << "size " << v.string_v.size() << " raw " << v.string_v.GetRealBufferSize() << " \""
          << std::string(v.string_v.GetData(), v.string_v.size()) << "\"";
      break;
  }
  return out.str();
}
