#include "engines/stores/spam_trap.h"

#include "engines/stores/address_list.h"

namespace {

constexpr const char* kReplyLines[] = {
    "5.7.1 ...PER ME SI VA NE LA CITTA' DOLENTE,",
    "5.7.1 PER ME SI VA NE L'ETERNO DOLORE,",
    "5.7.1 PER ME SI VA TRA LA PERDUTA GENTE.",
    "5.7.1 GIUSTIZIA MOSSE IL MIO ALTO FATTORE:",
    "5.7.1 FECEMI LA DIVINA POTESTATE,",
    "5.7.1 LA SOMMA SAPIENZA E'L PRIMO AMORE.",
    "5.7.1 DINANZI A ME NON FUR COSE CREATE",
    "5.7.1 SE NON ETERNE, E IO ETERNA DURO.",
    "5.7.1 LASCIATE OGNI SPERANZA, VOI CH'ENTRATE...",
};

}  // namespace

CSpam_trap::CSpam_trap() {
  if (Open("db/spam_trap.db")) Load();
  // One multi-line reply: every line but the last continues it ("550-"), so
  // the client reads all nine as the answer to one command.
  constexpr int kLines = sizeof kReplyLines / sizeof kReplyLines[0];
  m_risposta_spam_trap = "";
  for (int i = 0; i < kLines; ++i) {
    // With nine lines, i from 0 to 7 gets "550-" and i = 8 gets "550 ", which ends the reply.
    m_risposta_spam_trap.append(i + 1 < kLines ? "550-" : "550 ");
    m_risposta_spam_trap.append(kReplyLines[i]);
    m_risposta_spam_trap.append("\r\n");
  }
}

CSpam_trap::~CSpam_trap() { m_risposta_spam_trap.Empty(); }

int CSpam_trap::IsSpamTrap(const char* rcptto) {
  if (rcptto == nullptr || *rcptto == '\0') return 0;
  bool hit = false;
  ForEachListedAddress(rcptto, [&](std::string_view recipient) {
    hit = Find(Md5Hex(NormalisedAddress(recipient, false)).GetData(), 0) >= 0;
    // Returning false once a trap is found ends the walk, so a later recipient cannot reset hit to
    // false.
    return !hit;
  });
  return hit ? 1 : 0;
}
