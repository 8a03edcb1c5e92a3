#include "engines/mail/mail_patterns.h"

#include <cstring>

namespace mail_patterns {
namespace {

constexpr size_t npos = std::string_view::npos;

// "\s" of the patterns: HT, LF, VT, FF, CR and space.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool EqualNoCase(const char* text, std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    if (Lower(text[i]) != name[i]) return false;
  }
  return true;
}

// First occurrence of c in text[from, to), npos when none.
size_t FindIn(std::string_view text, char c, size_t from, size_t to) {
  if (from >= to) return npos;
  const void* hit = std::memchr(text.data() + from, c, to - from);
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : npos;
}

// Where the line holding position from ends: its LF, or the end of the text.
size_t LineEnd(std::string_view text, size_t from) {
  const size_t end = FindIn(text, '\n', from, text.size());
  return end == npos ? text.size() : end;
}

// "(.*)" from position from: the rest of that line.
std::string_view Line(std::string_view text, size_t from) { return text.substr(from, LineEnd(text, from) - from); }

}  // namespace

size_t FindNoCase(std::string_view text, std::string_view name, size_t from) {
  if (name.empty() || from > text.size() || text.size() - from < name.size()) return npos;
  const size_t last_start = text.size() - name.size();
  // A byte without case (the names' ':' or '=') lets memchr do the skipping.
  size_t anchor = name.size();
  while (anchor > 0 && IsLetter(name[anchor - 1])) --anchor;
  if (anchor == 0) {
    for (size_t at = from; at <= last_start; ++at) {
      if (EqualNoCase(text.data() + at, name)) return at;
    }
    return npos;
  }
  --anchor;
  for (size_t at = from + anchor; at <= last_start + anchor; ++at) {
    at = FindIn(text, name[anchor], at, last_start + anchor + 1);
    if (at == npos) return npos;
    if (EqualNoCase(text.data() + at - anchor, name)) return at - anchor;
  }
  return npos;
}

std::optional<std::string_view> Header(std::string_view mail) {
  for (size_t lf = FindIn(mail, '\n', 1, mail.size()); lf != npos; lf = FindIn(mail, '\n', lf + 1, mail.size())) {
    size_t next = lf + 1;
    while (next < mail.size() && mail[next] == '\r') ++next;
    if (next < mail.size() && mail[next] == '\n' && next + 1 < mail.size()) return mail.substr(0, lf);
  }
  return std::nullopt;
}

std::optional<std::string_view> Subject(std::string_view header) {
  constexpr std::string_view kName = "subject:";
  const size_t first = FindNoCase(header, kName);
  for (size_t at = first; at != npos; at = FindNoCase(header, kName, at + 1)) {
    const size_t blank = at + kName.size();
    if (blank < header.size() && IsSpace(header[blank])) return Line(header, blank + 1);
  }
  if (first == npos) return std::nullopt;
  return Line(header, first + kName.size());
}

std::optional<std::string_view> FieldAfterBlank(std::string_view header, std::string_view name) {
  for (size_t at = FindNoCase(header, name); at != npos; at = FindNoCase(header, name, at + 1)) {
    const size_t blank = at + name.size();
    if (blank >= header.size() || !IsSpace(header[blank])) continue;
    // The blanks may run over empty lines until a line has something.
    size_t value = blank + 1;
    while (value < header.size() && header[value] == '\n') ++value;
    if (value < header.size()) return Line(header, value);
    return std::nullopt;  // only line ends follow: no later name either
  }
  return std::nullopt;
}

std::optional<std::string_view> MessageIdDomain(std::string_view header) {
  constexpr std::string_view kName = "message-id:";
  // A '<' before this position lies on a line already searched in vain from an
  // earlier '<': searching again from further right cannot succeed.
  size_t searched_line_end = 0;
  for (size_t at = FindNoCase(header, kName); at != npos; at = FindNoCase(header, kName, at + 1)) {
    size_t open = at + kName.size();
    if (open >= header.size() || !IsSpace(header[open])) continue;
    while (open < header.size() && IsSpace(header[open])) ++open;
    if (open >= header.size() || header[open] != '<' || open < searched_line_end) continue;
    const size_t line_end = LineEnd(header, open);
    const size_t at_sign = FindIn(header, '@', open + 2, line_end);
    const size_t close = at_sign == npos ? npos : FindIn(header, '>', at_sign + 2, line_end);
    if (close != npos) return header.substr(at_sign + 1, close - at_sign - 1);
    searched_line_end = line_end;
  }
  return std::nullopt;
}

std::optional<std::string_view> ValueUntil(std::string_view text, std::string_view name, char end) {
  size_t at = FindNoCase(text, name);
  while (at != npos) {
    const size_t value = at + name.size();
    const size_t line_end = LineEnd(text, value);
    const size_t stop = FindIn(text, end, value + 1, line_end);
    if (stop != npos) return text.substr(value, stop - value);
    // Any later name on this line has even less of it left.
    at = FindNoCase(text, name, line_end);
  }
  return std::nullopt;
}

std::optional<std::string_view> RestOfLine(std::string_view text, std::string_view name) {
  for (size_t at = FindNoCase(text, name); at != npos; at = FindNoCase(text, name, at + 1)) {
    const size_t value = at + name.size();
    if (value < text.size() && text[value] != '\n') return Line(text, value);
  }
  return std::nullopt;
}

}  // namespace mail_patterns
