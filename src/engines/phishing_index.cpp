// The literal-name index of a phishing set: which protected domains a
// message names, found in one pass over the message.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "engines/phishing.h"

namespace {

// A byte that can belong to a host name: letters, digits, '-' and '.'. The run scan in NamedIn and
// the name check in Index share this rule.
bool IsNameChar(unsigned char c) { return std::isalnum(c) != 0 || c == '-' || c == '.'; }

std::string LowerOf(const char* text) {
  std::string lower(text != nullptr ? text : "");
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

// True when a match needs "#D#" at top level. That requires one domain (n == 1), flag 8 clear,
// "#D#" outside any group and not followed by ?, *, + or {, and balanced groups and classes. For
// example "href=.#D#/" passes, while "(#D#)", "#D#?" and "a|#D#" fail.
bool Cphishing::NeedsDomainLiterally(const REGOLE& rule) {
  if (rule.n != 1 || (rule.e & 8) != 0) return false;
  const char* p = rule.name.IsEmpty() ? "" : rule.name.GetData();
  // Constructs whose reach a simple scan cannot judge.
  if (std::strchr(p, '|') != nullptr || std::strstr(p, "\\Q") != nullptr || std::strstr(p, "(*") != nullptr ||
      std::strstr(p, "(?#") != nullptr) {
    return false;
  }
  int depth = 0;
  bool in_class = false;
  bool found = false;
  for (size_t i = 0; p[i] != '\0'; ++i) {
    const char c = p[i];
    if (c == '\\') {
      if (p[i + 1] == '\0') return false;
      ++i;
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      continue;
    }
    if (c == '[') {
      in_class = true;
      // A "]" right after "[" or "[^" belongs to the class.
      if (p[i + 1] == '^') ++i;
      if (p[i + 1] == ']') ++i;
      continue;
    }
    if (c == '(') {
      // Inline options could turn on extended mode, where "#" starts a comment.
      if (p[i + 1] == '?') {
        for (size_t k = i + 2; p[k] != '\0' && p[k] != ')' && p[k] != ':'; ++k) {
          // Any 'x' among the option letters rejects the rule, whether it turns the mode on or
          // off, as in "(?-x)".
          if (p[k] == 'x') return false;
        }
      }
      ++depth;
      continue;
    }
    if (c == ')') {
      --depth;
      continue;
    }
    if (c == '#' && std::strncmp(p + i, "#D#", 3) == 0) {
      const char next = p[i + 3];
      // Inside a group, or under a quantifier, the name can be left out of a match, so neither
      // case counts.
      if (depth == 0 && next != '?' && next != '*' && next != '+' && next != '{') found = true;
      i += 2;
    }
  }
  return found && depth == 0 && !in_class;
}

void Cphishing::Set::Index() {
  by_lower_name.clear();
  name_lengths.clear();
  // An empty rule list gives no shortcut, and a single rule that fails the test turns the shortcut
  // off for the whole set.
  literal_verify = !verify_txt.empty() && std::all_of(verify_txt.begin(), verify_txt.end(), NeedsDomainLiterally);
  if (!literal_verify) return;
  for (size_t i = 0; i < domains.size(); ++i) {
    const std::string lower = LowerOf(domains[i].GetData());
    // A name with other characters is matched as a pattern: no shortcut.
    if (lower.empty() || !std::all_of(lower.begin(), lower.end(), [](char c) { return IsNameChar(c); })) {
      literal_verify = false;
      by_lower_name.clear();
      name_lengths.clear();
      return;
    }
    // Names equal after lower-casing share one entry that holds all their indices.
    by_lower_name[lower].push_back(i);
    name_lengths.push_back(lower.size());
  }
  std::sort(name_lengths.begin(), name_lengths.end());
  // Distinct lengths in ascending order, so NamedIn can stop at the first length that overruns the
  // run.
  name_lengths.erase(std::unique(name_lengths.begin(), name_lengths.end()), name_lengths.end());
}

std::vector<size_t> Cphishing::Set::NamedIn(std::string_view text) const {
  std::vector<size_t> named;
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t n = lower.size();
  size_t run_end = 0;
  for (size_t start = 0; start < n; ++start) {
    if (!IsNameChar(static_cast<unsigned char>(lower[start]))) continue;
    // run_end is found once per run of name bytes and reused for every start inside that run.
    if (run_end <= start) {
      run_end = start;
      while (run_end < n && IsNameChar(static_cast<unsigned char>(lower[run_end]))) ++run_end;
    }
    for (size_t length : name_lengths) {
      if (start + length > run_end) break;
      auto hit = by_lower_name.find(lower.substr(start, length));
      if (hit != by_lower_name.end()) named.insert(named.end(), hit->second.begin(), hit->second.end());
    }
  }
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  return named;
}
