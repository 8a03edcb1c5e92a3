// The fixed patterns the mail parser reads a message with, as hand-written
// scanners. Each function finds exactly what its pattern's first match
// (case-insensitive, newline LF, "." not matching LF) would capture, written
// beside it, but in time linear in the text: a hostile message can make a
// backtracking matcher go quadratic or run out of its step budget, and these
// never do.
//
// Texts are byte ranges; every result is a view into the text it was given.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace mail_patterns {

// "^(.+?)\n\r*\n(.+?)$", multi-line and dot-all: the header, from the start up
// to the first LF followed by CRs, another LF and at least one more byte.
std::optional<std::string_view> Header(std::string_view mail);

// "Subject\:\s+?(.*)", else "Subject\:(.*)".
std::optional<std::string_view> Subject(std::string_view header);

// "<name>\s+?(.+)" for a name ending in ':' ("From:", "To:"): after at least
// one blank, the rest of the first line that is not empty.
std::optional<std::string_view> FieldAfterBlank(std::string_view header, std::string_view name);

// "Message-Id:\s+?<.+?@(.+?)>": the domain between the '@' and the '>'.
std::optional<std::string_view> MessageIdDomain(std::string_view header);

// "<name>(.+?)<end>" ("Content-Type\: (.+?);", "boundary=\"(.+?)\""): at least
// one byte, up to the next end byte on the same line.
std::optional<std::string_view> ValueUntil(std::string_view text, std::string_view name, char end);

// "<name>(.+)" ("charset\=(.+)", "Content-Transfer-Encoding\: (.+)"): the rest
// of the line, at least one byte.
std::optional<std::string_view> RestOfLine(std::string_view text, std::string_view name);

// Position of name in text from `from` on, ASCII letters matching either case;
// npos when absent. name is given in lower case.
size_t FindNoCase(std::string_view text, std::string_view name, size_t from = 0);

}  // namespace mail_patterns
