// The antispam functions that judge a message's content with the core's
// rule store and phishing database.
#include "core/session_control.h"
#include "core/vx_antispam_script.h"
#include "engines/mail/parsemail.h"
#include "engines/scoring/phishing.h"
#include "engines/scoring/rules.h"

// A null email means the session's message; the score and the matched rules both come from the
// core's rule engine, and without that engine the answer is 0 and result is left untouched.
float VX_ANTISPAM_SCRIPT::RegularExpressionCheck(CParseMail* email, CRulesResult* result) {
  CRules* rules = Engines().rules;
  return rules != nullptr ? rules->IsScoreRules(email != nullptr ? email : Mail(), result) : 0;
}

int VX_ANTISPAM_SCRIPT::IsPhishing(CParseMail* email) {
  // Emptied first, so an early return or a clean verdict leaves GetFakePhishingDomain reporting no
  // domain instead of one found by an earlier call.
  m_phishing_fake_domain.Empty();
  Cphishing* phishing = Engines().phishing;
  CSessionControl* session = Session();
  if (phishing == nullptr || session == nullptr) return 0;
  const char* from = session->EnvelopeSender();
  const char* helo = session->HeloName();
  const int spf = SPFQuery(GetClientIP(), from, helo);
  // Only an engine answer of exactly 1 counts as phishing; any other value becomes 0.
  return phishing->IsPhishing(email != nullptr ? email : Mail(), m_phishing_fake_domain, spf, from) == 1 ? 1 : 0;
}

const char* VX_ANTISPAM_SCRIPT::GetFakePhishingDomain() {
  return m_phishing_fake_domain.IsEmpty() ? "" : m_phishing_fake_domain.GetData();
}
