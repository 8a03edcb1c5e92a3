/*
 * Builds the Format text by copying literal runs and handling one conversion at a time. The
 * characters between each % and its letter are parsed into a Spec and rebuilt into a single
 * minimal conversion. That conversion goes to snprintf with one value taken from ExtraArgs, into a
 * bounded buffer; %% takes no value.
 */
#include "bindings/script_format.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using script_format::kMaxPiece;

const char* const kBadFormat = "VX_Scripting::format(): bad format \"%s\" in \"%s\" string\r\n";
const char* const kUnknownFormat = "VX_Scripting::format(): unknown format \"%s\" in \"%s\" string\r\n";

// Flags, width and precision of one conversion as the script wrote them.
struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
};

// Reads the characters of "0123456789.-#" after a "%" into spec: flags from
// "-#0", a width, a "." and a precision, each number capped at kMaxPiece.
// False when they do not have that shape.
bool ParseSpec(const char* begin, const char* end, Spec& spec) {
  const char* p = begin;
  while (p < end && std::strchr("-#0", *p) != nullptr) spec.flags += *p++;
  auto number = [&](int& field) {
    if (p >= end || *p < '0' || *p > '9') return;
    field = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
      if (field < kMaxPiece) field = field * 10 + (*p - '0');
    if (field > kMaxPiece) field = kMaxPiece;
  };
  number(spec.width);
  if (p < end && *p == '.') {
    ++p;
    spec.precision = 0;
    number(spec.precision);
  }
  // Anything left over fails the shape check, such as the second '.' of "%1.2.3d" or the '-' of
  // "%5-d".
  return p == end;
}

// The one conversion rebuilt from checked parts: "%", flags, numbers, letter.
std::string Conversion(const Spec& spec, char letter) {
  std::string text = "%" + spec.flags;
  if (spec.width >= 0) text += std::to_string(spec.width);
  if (spec.precision >= 0) text += "." + std::to_string(spec.precision);
  return text + letter;
}

template <class Value>
void AppendPiece(String& out, const std::string& conversion, Value value) {
  char piece[kMaxPiece + 1];
  // snprintf returns the length the whole output would have had, which can exceed what piece
  // holds.
  int n = std::snprintf(piece, sizeof piece, conversion.c_str(), value);
  if (n < 0) return;
  if (n > kMaxPiece) n = kMaxPiece;  // cut to the piece
  out.append(piece, n);
}

}  // namespace

const char* ScriptFormat(String& out, const char* str, ExtraArgs& args, CLogSimple& log) {
  out.Empty();
  if (str == nullptr) return "";
  const char* p = str;
  while (*p != '\0') {
    const char* percent = std::strchr(p, '%');
    if (percent == nullptr) {
      out.append(p);
      break;
    }
    if (percent > p) out.append(p, static_cast<int>(percent - p));
    const char* spec_end = percent + 1;
    while (*spec_end != '\0' && std::strchr("0123456789.-#", *spec_end) != nullptr) ++spec_end;
    const std::string written(percent, spec_end - percent + (*spec_end != '\0' ? 1 : 0));
    // A spec longer than kMaxPiece characters empties the whole result, without logging.
    if (spec_end - percent - 1 > kMaxPiece) {
      out.Empty();
      return "";
    }
    const char letter = *spec_end;
    Spec spec;
    // A format that ends after % or its digits, or a spec of the wrong shape, ends the text here;
    // what was built so far is kept.
    if (letter == '\0' || !ParseSpec(percent + 1, spec_end, spec)) {
      log.LogFormat(kBadFormat, written.c_str(), str);
      break;
    }
    p = spec_end + 1;
    // The unknown conversion is dropped from the output, and the scan goes on after its letter.
    if (std::strchr("cdiouxXfgGeEsp%", letter) == nullptr) {
      log.LogFormat(kUnknownFormat, written.c_str(), str);
      continue;
    }
    if (letter == '%') {
      out.append('%');
      continue;
    }
    const Variable* value = args.Next();
    if (value == nullptr) {  // fewer values than conversions
      log.LogFormat(kBadFormat, written.c_str(), str);
      break;
    }
    const std::string conversion = Conversion(spec, letter);
    if (letter == 's') {
      // %s appends the whole text: its flags, width and precision are not applied.
      const char* text = VariableToType<const char*>(*value).value;
      if (text != nullptr) out.append(text);
    } else if (letter == 'p') {
      AppendPiece(out, conversion, static_cast<const void*>(*value));
    } else if (std::strchr("fgGeE", letter) != nullptr) {
      // The value is read as float and widened, because printf takes a double for these letters.
      AppendPiece(out, conversion, static_cast<double>(VariableToType<float>(*value).value));
    } else if (std::strchr("ouxX", letter) != nullptr) {
      AppendPiece(out, conversion, static_cast<unsigned int>(VariableToType<int>(*value).value));
    } else {
      AppendPiece(out, conversion, VariableToType<int>(*value).value);
    }
  }
  return out.GetData() != nullptr ? out.GetData() : "";
}
