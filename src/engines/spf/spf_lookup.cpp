// The DNS questions of one SPF check, every one counted against the check's
// lookup limit and bounded by its time budget.
#include <algorithm>

#include "engines/dns/dns.h"
#include "engines/spf/spf_address.h"
#include "engines/spf/spf_algo.h"

namespace {

void Append(std::string& out, const String& s) {
  if (s.GetData() != nullptr) out.append(s.GetData(), static_cast<size_t>(s.GetLength()));
}

// Answer values are compared lower-cased and without surrounding blanks.
void Normalise(std::string& value) {
  LowerAscii(value);
  value.erase(0, std::min(value.find_first_not_of(" \t"), value.size()));
  value.erase(value.find_last_not_of(" \t") + 1);
}

std::string Normalised(const String& s) {
  std::string value;
  Append(value, s);
  Normalise(value);
  return value;
}

// A name longer than a DNS name may be loses labels from the left until it
// fits: where the name to ask starts. One without a dot to cut at stays as
// it is (and is refused).
size_t FittedStart(const std::string& name) {
  size_t start = 0;
  while (name.size() - start > static_cast<size_t>(dns_wire::kMaxNameText)) {
    const size_t dot = name.find('.', start);
    if (dot == std::string::npos) return 0;
    start = dot + 1;
  }
  return start;
}

bool IsDottedQuad(const std::string& text) {
  unsigned char bytes[4];
  return text.find(' ') == std::string::npos && spf::aton4(text.c_str(), bytes, 0);
}

// A text is an SPF record when it begins with the version term and the
// term ends there ("v=spf10" and "v=spf1x" are other texts).
bool IsSpfRecord(const std::string& text) {
  return text.compare(0, 6, "v=spf1") == 0 && (text.size() == 6 || text[6] == ' ');
}

void AppendEntry(std::string& list, const std::string& entry) {
  if (!list.empty()) list += '|';
  list += entry;
}

}  // namespace

bool CSPF_Algo::LimitReached() const { return m_out_of_time || m_recursion >= m_max_recursion; }

// Time passes only while questions wait for replies, so the clock is read
// around them alone.
bool CSPF_Algo::OutOfTime(std::chrono::steady_clock::time_point now) {
  if (m_has_deadline && now >= m_deadline) m_out_of_time = true;
  return m_out_of_time;
}

int CSPF_Algo::AttemptWait(std::chrono::steady_clock::time_point now) const {
  const int configured = m_dns->GetTimeOut();
  if (!m_has_deadline) return configured;
  // Rounded up: a lookup given the rest of the budget must not wake a
  // fraction of a millisecond before the deadline and let the walk go on.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - now);
  // Each server in turn may be silent: share what is left of the budget.
  const int servers = std::max(1, m_dns->GetServerCount());
  const int share = static_cast<int>(std::max<long long>(1, left.count() / servers));
  if (configured == -1) return share;
  return configured < 0 ? 0 : std::min(configured, share);
}

bool CSPF_Algo::Ask(const std::string& name, int type) {
  CDnsRES_RECORD& rec = *m_rec;
  m_unanswered = true;
  if (m_dns == nullptr || name.empty() || LimitReached()) return false;
  const auto now = std::chrono::steady_clock::now();
  if (OutOfTime(now)) return false;
  ++m_recursion;
  const char* asked = name.c_str() + FittedStart(name);
  unsigned char wire[dns_wire::kMaxNameText + 2];
  // A name no server could be asked about matches nothing; that is no DNS failure.
  if (CDnsBuffer::ChangetoDnsNameFormat(wire, sizeof wire, asked) < 0) {
    m_unanswered = false;
    return false;
  }
  const int got = m_dns->QueryDns(asked, &rec, type, AttemptWait(now));
  OutOfTime(std::chrono::steady_clock::now());
  const int rcode = got == 1 ? rec.GetRcode() : 0;
  if (got != 1 || rcode == dns_wire::kRcodeServFail || rcode == dns_wire::kRcodeRefused) {
    m_unsettled = true;
    return false;
  }
  m_unanswered = false;
  return rec.ListDnsRR.GetSize() > 0;
}

CSPF_Algo::Text CSPF_Algo::QueryTXT(const std::string& domain, int* count) {
  if (count != nullptr) *count = 0;
  if (!Ask(domain, DNS_TXT)) return std::nullopt;
  const CDnsRES_RECORD& rec = *m_rec;
  std::string records;
  bool first = true;
  for (int i = 0; i < rec.ListDnsRR.GetSize(); ++i) {
    const CDnsRES_RECORD::DnsRR& rr = rec.ListDnsRR.GetAt(i);
    if (rr.Type != DNS_TXT) continue;
    // The strings of one record are one text with nothing between them.
    std::string joined;
    for (int k = 0; k < rr.Strings.size(); ++k) Append(joined, rr.Strings[k]);
    Normalise(joined);
    if (!IsSpfRecord(joined)) continue;
    if (!first) records += '|';
    records += joined;
    first = false;
    if (count != nullptr) ++*count;
  }
  return records;
}

CSPF_Algo::Text CSPF_Algo::QueryA(const std::string& domain) {
  std::string list;
  bool answered = false;
  std::string name = domain;
  // An alias answer is asked again under its target, one lookup per step.
  while (true) {
    if (!Ask(name, DNS_A)) break;
    const CDnsRES_RECORD& rec = *m_rec;
    answered = true;
    std::string target;
    for (int i = 0; i < rec.ListDnsRR.GetSize() && target.empty(); ++i) {
      const CDnsRES_RECORD::DnsRR& rr = rec.ListDnsRR.GetAt(i);
      if (rr.Type == DNS_A) AppendEntry(list, Normalised(rr.RData));
      if (rr.Type == DNS_CNAME) target = Normalised(rr.RData);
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
  if (!Ask(domain, DNS_MX)) return std::nullopt;
  const CDnsRES_RECORD& rec = *m_rec;
  std::vector<std::string> hosts;
  for (int i = 0; i < rec.ListDnsRR.GetSize(); ++i) {
    const CDnsRES_RECORD::DnsRR& rr = rec.ListDnsRR.GetAt(i);
    if (rr.Type == DNS_MX) hosts.push_back(Normalised(rr.RData));
  }
  return AddressesOf(hosts);
}

CSPF_Algo::Text CSPF_Algo::QueryPTR(const std::string& addresses) {
  // Of an address list only the first address is looked up.
  const std::string first = addresses.substr(0, addresses.find('|'));
  if (!IsDottedQuad(first) || !Ask(first, DNS_PTR)) return std::nullopt;
  const CDnsRES_RECORD& rec = *m_rec;
  std::vector<std::string> names;
  for (int i = 0; i < rec.ListDnsRR.GetSize(); ++i) {
    const CDnsRES_RECORD::DnsRR& rr = rec.ListDnsRR.GetAt(i);
    if (rr.Type == DNS_PTR) names.push_back(Normalised(rr.RData));
  }
  return AddressesOf(names);
}
