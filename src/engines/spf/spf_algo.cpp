/*
 * Runs one SPF check: the sender's address is parsed and its mail address split into local part
 * and domain, then the walk starts at that domain's single SPF record. SetSender must succeed
 * before Check.
 */
#include "engines/spf/spf_algo.h"

#include <algorithm>

#include "engines/dns/dns_message.h"
#include "engines/spf/spf_address.h"

void LowerAscii(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

CSPF_Algo::CSPF_Algo(CDns* dns, int max_recursion, int budget_ms, CLogSimple* log)
    : m_dns(dns),
      m_rec(std::make_unique<CDnsRES_RECORD>(CDnsRES_RECORD::kMinSize)),
      m_log(log),
      m_max_recursion(max_recursion),
      m_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, budget_ms))),
      m_has_deadline(budget_ms != -1) {}

CSPF_Algo::~CSPF_Algo() = default;

bool CSPF_Algo::SetSender(const char* ipsender, const char* mailfrom, const char* helo) {
  if (ipsender == nullptr || !spf::aton4(ipsender, m_ip_sender_v4, 0)) return false;
  m_ip_sender = ipsender;
  m_helo = helo != nullptr ? helo : "";
  // With an empty HELO name as well, "helo@" has no text after the "@", so no split happens and
  // local part and domain stay empty.
  m_mailfrom = mailfrom != nullptr && *mailfrom != '\0' ? mailfrom : "helo@" + m_helo;
  // The first "@" with text on both sides divides local part and domain.
  for (size_t at = 1; at + 1 < m_mailfrom.size(); ++at) {
    if (m_mailfrom[at] != '@') continue;
    m_local_mail = m_mailfrom.substr(0, at);
    m_domain_mail = m_mailfrom.substr(at + 1);
    break;
  }
  LowerAscii(m_local_mail);
  LowerAscii(m_domain_mail);
  return true;
}

int CSPF_Algo::Check() {
  int records = 0;
  const Text record = QueryTXT(m_domain_mail, &records);
  // No record at all, or no SPF text among the answers, gives Neutral unless the lookup ran out of
  // time.
  if (!record || record->empty()) return m_out_of_time ? kTempError : kNeutral;
  // Which of them the domain meant cannot be known.
  if (records > 1) return kPermError;
  return CheckRecord(*record, m_domain_mail);
}

int CSPF_Algo::CheckRecord(const std::string& record, const std::string& domain) {
  const int result = !record.empty() && MacrosValid(record, true) ? Interpreter(record, domain) : kNeutral;
  // A check that ran out of time has no verdict, whatever its last step found.
  return m_out_of_time ? kTempError : result;
}

bool CSPF_Algo::FindInclude(const std::string& domain) const {
  return std::find(m_db_include.begin(), m_db_include.end(), domain) != m_db_include.end();
}
