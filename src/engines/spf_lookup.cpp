// The DNS questions of one SPF check, every one counted against the check's
// lookup limit and bounded by its time budget.
#include <algorithm>
#include <cctype>

#include "engines/dns.h"
#include "engines/spf_address.h"
#include "engines/spf_algo.h"

namespace {

std::string Str(const String& s) { return s.GetData() != nullptr ? std::string(s.GetData()) : std::string(); }

// Answer values are compared lower-cased and without surrounding blanks.
std::string Normalised(std::string value) {
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t first = value.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const size_t last = value.find_last_not_of(" \t");
  return value.substr(first, last - first + 1);
}

// A name longer than a DNS name may be loses labels from the left until it
// fits; one without a dot to cut at stays as it is (and is refused).
std::string Fitted(const std::string& name) {
  size_t start = 0;
  while (name.size() - start > static_cast<size_t>(dns_wire::kMaxNameText)) {
    const size_t dot = name.find('.', start);
    if (dot == std::string::npos) return name;
    start = dot + 1;
  }
  return name.substr(start);
}

bool IsDottedQuad(const std::string& text) {
  unsigned char bytes[4];
  return text.find(' ') == std::string::npos && spf::aton4(text.c_str(), bytes, 0);
}

void AppendEntry(std::string& list, const std::string& entry) {
  if (!list.empty()) list += '|';
  list += entry;
}

}  // namespace

bool CSPF_Algo::LimitReached() {
  if (m_has_deadline && std::chrono::steady_clock::now() >= m_deadline) m_out_of_time = true;
  return m_out_of_time || m_recursion >= m_max_recursion;
}

int CSPF_Algo::AttemptWait() const {
  const int configured = m_dns->GetTimeOut();
  if (!m_has_deadline) return configured;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now());
  // Each server in turn may be silent: share what is left of the budget.
  const int servers = std::max(1, m_dns->GetServerCount());
  const int share = static_cast<int>(std::max<long long>(1, left.count() / servers));
  if (configured == -1) return share;
  return configured < 0 ? 0 : std::min(configured, share);
}

bool CSPF_Algo::Ask(const std::string& name, int type, CDnsRES_RECORD& rec) {
  if (m_dns == nullptr || name.empty() || LimitReached()) return false;
  ++m_recursion;
  const std::string asked = Fitted(name);
  unsigned char wire[dns_wire::kMaxNameText + 2];
  // A name no server could be asked about matches nothing; that is no DNS failure.
  if (CDnsBuffer::ChangetoDnsNameFormat(wire, sizeof wire, asked.c_str()) < 0) return false;
  const int got = m_dns->QueryDns(asked.c_str(), &rec, type, AttemptWait());
  LimitReached();  // notes a budget spent while waiting
  const int rcode = got == 1 ? rec.GetRcode() : 0;
  if (got != 1 || rcode == dns_wire::kRcodeServFail || rcode == dns_wire::kRcodeRefused) {
    m_unsettled = true;
    return false;
  }
  return rec.ListDnsRR.GetSize() > 0;
}

CSPF_Algo::Text CSPF_Algo::QueryTXT(const std::string& domain) {
  CDnsRES_RECORD rec(CDnsRES_RECORD::kMinSize);
  if (!Ask(domain, DNS_TXT, rec)) return std::nullopt;
  std::string records;
  bool first = true;
  for (int i = 0; i < rec.ListDnsRR.GetSize(); ++i) {
    const CDnsRES_RECORD::DnsRR& rr = rec.ListDnsRR.GetAt(i);
    if (rr.Type != DNS_TXT) continue;
    // The strings of one record are one text with nothing between them.
    std::string joined;
    for (int k = 0; k < rr.Strings.size(); ++k) joined += Str(rr.Strings[k]);
    joined = Normalised(joined);
    if (joined.compare(0, 6, "v=spf1") != 0) continue;
    if (!first) records += '|';
    records += joined;
    first = false;
  }
  return records;
}

CSPF_Algo::Text CSPF_Algo::QueryA(const std::string& domain) {
  std::string list;
  bool answered = false;
  std::string name = domain;
  // An alias answer is asked again under its target, one lookup per step.
  while (true) {
    CDnsRES_RECORD rec(CDnsRES_RECORD::kMinSize);
    if (!Ask(name, DNS_A, rec)) break;
    answered = true;
    std::string target;
    for (int i = 0; i < rec.ListDnsRR.GetSize() && target.empty(); ++i) {
      const CDnsRES_RECORD::DnsRR& rr = rec.ListDnsRR.GetAt(i);
      if (rr.Type == DNS_A) AppendEntry(list, Normalised(Str(rr.RData)));
      if (rr.Type == DNS_CNAME) target = Normalised(Str(rr.RData));
    }
    if (target.empty()) break;
    name = target;
  }
  if (!answered) return std::nullopt;
  return list;
}

std::string CSPF_Algo::AddressesOf(const std::vector<std::string>& names) {
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += '|';
    if (IsDottedQuad(names[i])) {
      list += names[i];
      continue;
    }
    const Text addresses = QueryA(names[i]);
    if (addresses) list += *addresses;
  }
  return list;
}

CSPF_Algo::Text CSPF_Algo::QueryMX(const std::string& domain) {
  CDnsRES_RECORD rec(CDnsRES_RECORD::kMinSize);
  if (!Ask(domain, DNS_MX, rec)) return std::nullopt;
  std::vector<std::string> hosts;
  for (int i = 0; i < rec.ListDnsRR.GetSize(); ++i) {
    const CDnsRES_RECORD::DnsRR& rr = rec.ListDnsRR.GetAt(i);
    if (rr.Type == DNS_MX) hosts.push_back(Normalised(Str(rr.RData)));
  }
  return AddressesOf(hosts);
}

CSPF_Algo::Text CSPF_Algo::QueryPTR(const std::string& addresses) {
  // Of an address list only the first address is looked up.
  const std::string first = addresses.substr(0, addresses.find('|'));
  CDnsRES_RECORD rec(CDnsRES_RECORD::kMinSize);
  if (!IsDottedQuad(first) || !Ask(first, DNS_PTR, rec)) return std::nullopt;
  std::vector<std::string> names;
  for (int i = 0; i < rec.ListDnsRR.GetSize(); ++i) {
    const CDnsRES_RECORD::DnsRR& rr = rec.ListDnsRR.GetAt(i);
    if (rr.Type == DNS_PTR) names.push_back(Normalised(Str(rr.RData)));
  }
  return AddressesOf(names);
}
