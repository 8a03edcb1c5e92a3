// The walk over the terms of an SPF record.
#include <algorithm>
#include <string_view>

#include "base/logsimple.h"
#include "engines/spf/spf_address.h"
#include "engines/spf/spf_algo.h"

namespace {

// The default result a record announces by its last four characters.
int DefaultOfRecord(const std::string& record) {
  if (record.size() < 4) return CSPF_Algo::kNeutral;
  const std::string tail = record.substr(record.size() - 4);
  if (tail == "-all") return CSPF_Algo::kFail;
  if (tail == "~all") return CSPF_Algo::kSoftFail;
  if (tail == "+all") return CSPF_Algo::kPass;
  return CSPF_Algo::kNeutral;
}

// The result of an all term ("-all" ...), or -1 for any other text.
int AllTerm(std::string_view term) {
  if (term.size() != 4 || term.substr(1) != "all") return -1;
  switch (term[0]) {
    case '-': return CSPF_Algo::kFail;
    case '~': return CSPF_Algo::kSoftFail;
    case '?': return CSPF_Algo::kNeutral;
    case '+': return CSPF_Algo::kPass;
    default: return -1;
  }
}

bool IsDigits(std::string_view text, size_t from, size_t max) {
  const size_t n = text.size() - from;
  if (n == 0 || n > max) return false;
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Name and value of a term: divided at its first ":", "=" or "|" that has
// text on both sides; a mechanism followed by "/" and one or two digits
// takes the digits as value; anything else is a name alone.
void Divide(std::string_view term, std::string_view& name, std::string_view& value) {
  for (size_t p = 1; p + 1 < term.size(); ++p) {
    if (term[p] == ':' || term[p] == '=' || term[p] == '|') {
      name = term.substr(0, p);
      value = term.substr(p + 1);
      return;
    }
  }
  value = std::string_view();
  name = term;
  if (term == "a" || term == "mx" || term == "ptr") return;
  for (size_t p = 0; p < term.size(); ++p) {
    for (std::string_view mechanism : {"a/", "mx/", "ptr/"}) {
      if (term.substr(p, mechanism.size()) != mechanism) continue;
      const size_t digits = p + mechanism.size();
      if (IsDigits(term.substr(digits, 1), 0, 1)) {
        name = mechanism.substr(0, mechanism.size() - 1);
        value = term.substr(digits, IsDigits(term.substr(digits, 2), 0, 2) ? 2 : 1);
        return;
      }
    }
  }
}

int ClampedBits(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return std::min(32, n);
}

// The domain part and prefix length of an a or mx value: "domain/N", "N"
// alone or nothing (an empty domain part: the record's domain), "domain"
// (32).
void DomainAndBits(std::string_view value, std::string_view& domain, int& bits) {
  bits = 32;
  domain = value;
  if (IsDigits(value, 0, 2)) {
    domain = std::string_view();
    bits = ClampedBits(value);
    return;
  }
  const size_t slash = value.rfind('/');
  if (slash != std::string_view::npos && slash > 0 && IsDigits(value, slash + 1, 2)) {
    domain = value.substr(0, slash);
    bits = ClampedBits(value.substr(slash + 1));
  }
}

// The address part and prefix length of an ip4 value: an address with an
// optional "/N" (N one or two digits). False for any other shape.
bool Ip4Parts(std::string_view value, std::string_view& address, int& bits) {
  const size_t slash = value.find('/');
  address = value.substr(0, slash);
  bits = 32;
  if (slash == std::string_view::npos) return true;
  if (!IsDigits(value, slash + 1, 2)) return false;
  bits = ClampedBits(value.substr(slash + 1));
  return true;
}

// Digit groups of at most three joined by dots, four of them.
bool QuadShaped(const std::string& address) {
  int groups = 1;
  size_t run = 0;
  for (char c : address) {
    if (c == '.') {
      if (run == 0) return false;
      ++groups;
      run = 0;
    } else if (c >= '0' && c <= '9' && run < 3) {
      ++run;
    } else {
      return false;
    }
  }
  return groups == 4 && run > 0;
}

// An expanded domain is a name only when it holds no blank or control
// character; anything else can name no host.
bool IsDomainText(const std::string& domain) {
  if (domain.empty()) return false;
  for (unsigned char c : domain) {
    if (c <= ' ' || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

bool CSPF_Algo::AnyAddressMatches(const Text& list, int bits, bool& bad) {
  bad = false;
  if (!list) return false;
  size_t start = 0;
  while (start < list->size()) {
    size_t end = list->find('|', start);
    if (end == std::string::npos) end = list->size();
    const std::string entry = list->substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;  // a host without addresses
    unsigned char bytes[4];
    if (!spf::aton4(entry.c_str(), bytes, 0)) {
      bad = true;
      return false;
    }
    if (spf::addrequal(m_ip_sender_v4, bytes, bits)) return true;
  }
  return false;
}

bool CSPF_Algo::AlreadyFollowed(const char* name, const std::string& value) {
  if (!FindInclude(value)) return false;
  if (m_log != nullptr) m_log->LogFormat("SPF: %s %s already followed in this check", name, value.c_str());
  return true;
}

CSPF_Algo::Text CSPF_Algo::DomainSpec(std::string_view spec, const std::string& domain) {
  Text expanded = macro(std::string(spec), domain, true);
  if (!expanded || !IsDomainText(*expanded)) return std::nullopt;
  return expanded;
}

bool CSPF_Algo::Loops(const char* name, const std::string& value) {
  if (std::find(m_chain.begin(), m_chain.end(), value) == m_chain.end()) return false;
  if (m_log != nullptr) m_log->LogFormat("SPF: %s %s leads back to a record that led to it", name, value.c_str());
  return true;
}

int CSPF_Algo::TargetRecord(const char* name, const std::string& target, std::string& record) {
  int records = 0;
  const Text found = QueryTXT(target, &records);
  if (records == 1) {
    record = *found;
    return kNoMatch;
  }
  const bool unanswered = !found && m_unanswered;
  if (m_log != nullptr) {
    const char* why = unanswered     ? "cannot be looked up"
                      : records == 0 ? "has no SPF record"
                                     : "has several SPF records";
    m_log->LogFormat("SPF: %s %s %s", name, target.c_str(), why);
  }
  return unanswered ? kTempError : kPermError;
}

int CSPF_Algo::Include(const std::string& value, int qualifier) {
  if (Loops("include", value)) return kPermError;
  if (AlreadyFollowed("include", value)) return kNoMatch;
  m_db_include.push_back(value);
  std::string record;
  const int error = TargetRecord("include", value, record);
  if (error != kNoMatch) return error;
  const int result = CheckRecord(record, value);
  if (result == kTempError || result == kPermError) return result;
  return result == kPass ? qualifier : kNoMatch;
}

int CSPF_Algo::Redirect(std::string_view spec, const std::string& domain, std::vector<Segment>& walk) {
  // A domain-spec that expands to no name leads nowhere.
  const Text target = DomainSpec(spec, domain);
  if (!target) return kNoMatch;
  const std::string& value = *target;
  if (Loops("redirect", value)) return kPermError;
  if (AlreadyFollowed("redirect", value)) return kNoMatch;
  m_db_include.push_back(value);
  std::string record;
  const int error = TargetRecord("redirect", value, record);
  if (error != kNoMatch) return error;
  if (!MacrosValid(record, true)) return kNoMatch;
  std::vector<std::string> chain = m_chain;
  chain.push_back(value);
  walk.push_back(Segment{record, value, std::move(chain)});
  return kNoMatch;
}

int CSPF_Algo::Ip4(std::string_view value, const std::string& domain, int qualifier) {
  std::string_view address_spec;
  int bits = 32;
  if (!Ip4Parts(value, address_spec, bits)) return kNoMatch;
  const std::string address = macro(std::string(address_spec), domain, true).value_or(std::string());
  if (!QuadShaped(address)) return kNoMatch;
  unsigned char bytes[4];
  if (!spf::aton4(address.c_str(), bytes, 0)) return kPermError;
  return spf::addrequal(m_ip_sender_v4, bytes, bits) ? qualifier : kNoMatch;
}

int CSPF_Algo::AddressMechanism(std::string_view name, std::string_view value, const std::string& domain,
                                int qualifier) {
  int bits = 32;
  Text list;
  if (name == "ptr") {
    const Text target = value.empty() ? Text(domain) : DomainSpec(value, domain);
    if (!target) return kNoMatch;
    list = QueryPTR(QueryA(*target).value_or(std::string()));
  } else {
    std::string_view spec;
    DomainAndBits(value, spec, bits);
    const Text target = spec.empty() ? Text(domain) : DomainSpec(spec, domain);
    if (!target) return kNoMatch;
    list = name == "a" ? QueryA(*target) : QueryMX(*target);
  }
  bool bad = false;
  const bool matches = AnyAddressMatches(list, bits, bad);
  if (bad) return kPermError;
  return matches ? qualifier : kNoMatch;
}

int CSPF_Algo::Term(std::string_view term, const std::string& domain, int& default_result, SegmentEnd& end) {
  const int all = AllTerm(term);
  if (all >= 0) {
    default_result = all;
    end.has_all = true;
    return kNoMatch;
  }
  int qualifier = kPass;
  switch (term[0]) {
    case '-': qualifier = kFail; break;
    case '~': qualifier = kSoftFail; break;
    case '?': qualifier = kNeutral; break;
    default: break;
  }
  if (term[0] == '-' || term[0] == '~' || term[0] == '?' || term[0] == '+') term.remove_prefix(1);
  std::string_view name;
  std::string_view value;
  Divide(term, name, value);

  if (name == "ip4") return Ip4(value, domain, qualifier);
  if (name == "a" || name == "mx" || name == "ptr") return AddressMechanism(name, value, domain, qualifier);
  if (name == "redirect") {
    end.redirects.push_back(value);  // looked at only when the record's own terms decide nothing
    return kNoMatch;
  }
  if (name != "include" && name != "exists" && name != "exp") {
    return kNoMatch;  // "v=spf1", a bare "all" and unknown terms change nothing
  }
  // A domain-spec that expands to no name matches nothing.
  const Text target = DomainSpec(value, domain);
  if (!target) return kNoMatch;
  if (name == "include") return Include(*target, qualifier);
  if (name == "exists") {
    const Text list = QueryA(*target);
    return list && list->find_first_not_of('|') != std::string::npos ? qualifier : kNoMatch;
  }
  m_explain_msg = macro(QueryTXT(*target).value_or(std::string()), *target, false).value_or(std::string());
  return kNoMatch;
}

int CSPF_Algo::Interpreter(const std::string& record, const std::string& domain) {
  if (record.empty()) return kNeutral;
  if (LimitReached()) return kTempError;
  int default_result = DefaultOfRecord(record);
  // The chain of the caller's segment comes back when this walk ends.
  struct RestoreChain {
    std::vector<std::string>& chain;
    std::vector<std::string> outer;
    ~RestoreChain() { chain = std::move(outer); }
  } restore{m_chain, m_chain};
  std::vector<std::string> chain = m_chain;
  chain.push_back(domain);
  // Redirected records join the walk when the record before them ends.
  std::vector<Segment> walk{Segment{record, domain, std::move(chain)}};
  for (size_t s = 0; s < walk.size(); ++s) {
    // Moved out: a redirect may grow the list while this segment is walked.
    const Segment current = std::move(walk[s]);
    const std::string_view text = current.text;
    const std::string& segment_domain = current.domain;
    m_chain = current.chain;
    SegmentEnd end;
    size_t pos = 0;
    while (pos < text.size()) {
      if (text[pos] == ' ') {
        ++pos;
        continue;
      }
      const size_t stop = std::min(text.find(' ', pos), text.size());
      if (LimitReached()) return kTempError;
      const int outcome = Term(text.substr(pos, stop - pos), segment_domain, default_result, end);
      if (outcome != kNoMatch) return outcome;
      pos = stop;
    }
    // No term matched: a record with an all term has its answer, one without
    // goes on with the records its redirects name.
    if (end.has_all) continue;
    for (std::string_view redirect : end.redirects) {
      if (LimitReached()) return kTempError;
      const int outcome = Redirect(redirect, segment_domain, walk);
      if (outcome != kNoMatch) return outcome;
    }
  }
  return default_result;
}
