// Lists of mail addresses as the SMTP scripts pass them, and the parts of one
// address the stores key their records by.
#pragma once

#include <cstring>
#include <string_view>

#include "base/str.h"

// Calls visit(field) for each field of a list separated by single blanks,
// from the first, until visit returns false or a field is missing or empty
// (so two blanks in a row, or a leading blank, end the walk).
template <class Visit>
void ForEachListedAddress(const char* list, Visit&& visit) {
  if (list == nullptr) return;
  const char* field = list;
  while (*field != '\0' && *field != ' ') {
    const char* blank = std::strchr(field, ' ');
    const size_t size = blank ? static_cast<size_t>(blank - field) : std::strlen(field);
    if (!visit(std::string_view(field, size))) return;
    if (blank == nullptr) return;
    field = blank + 1;
  }
}

// The domain part of an address: everything after the first "@" that has at
// least one character before it, when at least one character follows. No
// line break may appear inside the address (one at its very end is not part
// of the domain). False, with domain emptied, when there is none.
bool DomainPartOf(std::string_view address, String& domain);

// The address lower-cased (ASCII) and, when trim is set, without blanks at
// either end.
String NormalisedAddress(std::string_view address, bool trim);

// The 32 lower-case hex digits of the MD5 digest of text.
String Md5Hex(const String& text);
