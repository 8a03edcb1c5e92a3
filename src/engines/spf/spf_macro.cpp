// Macro expansion of SPF record and explanation texts. Records arrive
// lower-cased, so no macro letter asks for URL encoding and expansions are
// copied as they are. In a record only the domain part of each term is
// expanded, once the record is divided into terms: values that hold blanks
// or "/" (a quoted local part, a HELO name) cannot add terms or prefix
// lengths.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "engines/spf/spf_address.h"
#include "engines/spf/spf_algo.h"

namespace {

// The longest value one macro adds to a record: a DNS name keeps at most its
// right-most 253 characters (cut at a label), and these 254 decide where.
constexpr size_t kMaxDomainValue = 254;

constexpr const char* kDelimiters = ".-+,/_=";

// Splits value at every delimiter, reverses the parts when asked, keeps the
// right-most count of them (all for 0) and joins them with ".".
std::string Transformed(const std::string& value, const std::string& delimiters, int count, bool reverse) {
  std::vector<std::string> parts(1);
  for (char c : value) {
    if (delimiters.find(c) != std::string::npos) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  if (reverse) std::reverse(parts.begin(), parts.end());
  size_t first = 0;
  if (count > 0 && static_cast<size_t>(count) < parts.size()) first = parts.size() - static_cast<size_t>(count);
  std::string out;
  for (size_t i = first; i < parts.size(); ++i) {
    if (i > first) out += '.';
    out += parts[i];
  }
  return out;
}

// One macro's inside, between "{" and "}".
struct MacroSpec {
  char letter = 0;
  int count = 0;
  bool reverse = false;
  std::string delimiters;
};

// The client address and the time belong to explanation texts only.
bool LetterAllowed(char letter, bool fordomain) { return !fordomain || (letter != 'c' && letter != 't'); }

// Reads the macro whose inside starts at i up to its closing brace (or the
// end of the text); i ends behind it. False for a character no macro may
// hold.
bool ReadMacro(const std::string& text, size_t& i, bool fordomain, MacroSpec& spec) {
  for (; i < text.size() && text[i] != '}'; ++i) {
    const char m = text[i];
    if (std::strchr("slodipvhct", m) != nullptr && m != '\0') {
      spec.letter = m;
    } else if (m >= '1' && m <= '9') {
      spec.count = m - '0';
    } else if (m == 'r') {
      if (fordomain) {
        spec.reverse = true;
      } else {
        spec.letter = m;
      }
    } else if (std::strchr(kDelimiters, m) != nullptr && m != '\0') {
      spec.delimiters += m;
    } else {
      return false;
    }
  }
  if (i < text.size()) ++i;  // the closing brace
  return LetterAllowed(spec.letter, fordomain);
}

}  // namespace

bool CSPF_Algo::MacrosValid(const std::string& text, bool fordomain) {
  for (size_t i = text.find("%{"); i != std::string::npos; i = text.find("%{", i)) {
    // "%%{" is an escaped "%" followed by a plain brace.
    size_t percents = 0;
    while (percents < i && text[i - 1 - percents] == '%') ++percents;
    i += 2;
    if (percents % 2 == 1) continue;
    MacroSpec spec;
    if (!ReadMacro(text, i, fordomain, spec)) return false;
  }
  return true;
}

std::string CSPF_Algo::ValidatedPtr() {
  const Text addresses = QueryPTR(QueryA(m_domain_mail).value_or(std::string()));
  if (!addresses || addresses->empty()) return "unknown";
  size_t start = 0;
  while (start <= addresses->size()) {
    size_t end = addresses->find('|', start);
    if (end == std::string::npos) end = addresses->size();
    const std::string entry = addresses->substr(start, end - start);
    unsigned char bytes[4];
    if (!entry.empty()) {
      if (!spf::aton4(entry.c_str(), bytes, 0)) return "unknown";
      if (std::memcmp(bytes, m_ip_sender_v4, 4) == 0) return "1";
    }
    start = end + 1;
  }
  return "0";
}

std::string CSPF_Algo::MacroValue(char letter, const std::string& domain) {
  switch (letter) {
    case 's': return m_mailfrom.empty() ? "postmaster" : m_mailfrom;
    case 'l': return m_local_mail;
    case 'o': return m_domain_mail;
    case 'd': return domain;
    case 'i': return m_ip_sender;
    case 'p': return ValidatedPtr();
    case 'v': return "in-addr";
    case 'h': return m_helo.empty() ? "unknown" : m_helo;
    case 'r': return "unknown";
    case 'c': return m_ip_sender;
    case 't': return std::to_string(static_cast<long>(std::time(nullptr)));
    default: return std::string();
  }
}

CSPF_Algo::Text CSPF_Algo::macro(const std::string& text, const std::string& domain, bool fordomain) {
  if (text.empty()) return std::nullopt;
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t percent = std::min(text.find('%', i), text.size());
    out.append(text, i, percent - i);
    i = percent;
    if (i >= text.size()) break;
    if (i + 1 >= text.size()) break;  // a "%" ending the text is dropped
    const char next = text[i + 1];
    i += 2;
    if (next == '-') {
      out += "%20";
    } else if (next == '_') {
      out += ' ';
    } else if (next == '%') {
      out += '%';
    } else if (next == '{') {
      MacroSpec spec;
      if (!ReadMacro(text, i, fordomain, spec)) return std::nullopt;
      std::string value = MacroValue(spec.letter, domain);
      if (spec.count > 0 || spec.reverse || !spec.delimiters.empty()) {
        value = Transformed(value, spec.delimiters.empty() ? "." : spec.delimiters, spec.count, spec.reverse);
      }
      if (fordomain && value.size() > kMaxDomainValue) value.erase(0, value.size() - kMaxDomainValue);
      out += value;
    }
    if (out.size() > kMaxExpansion) return std::nullopt;
  }
  if (out.size() > kMaxExpansion) return std::nullopt;
  return out;
}
