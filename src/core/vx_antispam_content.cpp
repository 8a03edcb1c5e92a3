// The antispam functions that judge a message's content with the core's
// rule store and phishing database.
#include "core/lauchantispam.h"
#include "core/vx_antispam_script.h"
#include "engines/mail/parsemail.h"
#include "engines/scoring/phishing.h"
#include "engines/scoring/rules.h"

float VX_ANTISPAM_SCRIPT::RegularExpressionCheck(CParseMail* email, CRulesResult* result) {
  CRules* rules = Engines().rules;
  return rules != nullptr ? rules->IsScoreRules(email != nullptr ? email : Mail(), result) : 0;
}

int VX_ANTISPAM_SCRIPT::IsPhishing(CParseMail* email) {
  m_phishing_fake_domain.Empty();
  Cphishing* phishing = Engines().phishing;
  CLauchAntispam* worker = Worker();
  if (phishing == nullptr || worker == nullptr) return 0;
  const char* from = worker->m_h_from.IsEmpty() ? "" : worker->m_h_from.GetData();
  const char* helo = worker->m_helo.IsEmpty() ? "" : worker->m_helo.GetData();
  const int spf = SPFQuery(GetClientIP(), from, helo);
  return phishing->IsPhishing(email != nullptr ? email : Mail(), m_phishing_fake_domain, spf, from) == 1 ? 1 : 0;
}

const char* VX_ANTISPAM_SCRIPT::GetFakePhishingDomain() {
  return m_phishing_fake_domain.IsEmpty() ? "" : m_phishing_fake_domain.GetData();
}
