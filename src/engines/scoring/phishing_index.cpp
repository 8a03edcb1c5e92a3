// Whether a phishing set allows the literal-name shortcut: which rules need
// the protected domain's name, and the index of the names.
#include <algorithm>
#include <cstring>

#include "engines/scoring/phishing.h"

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
      if (depth == 0 && next != '?' && next != '*' && next != '+' && next != '{') found = true;
      i += 2;
    }
  }
  return found && depth == 0 && !in_class;
}

void Cphishing::Set::Index() {
  literal_verify = !verify_txt.empty() && std::all_of(verify_txt.begin(), verify_txt.end(), NeedsDomainLiterally);
  // A name with other characters is matched as a pattern: no shortcut.
  if (literal_verify) literal_verify = names.Build(domains);
  if (!literal_verify) names.Clear();
}
