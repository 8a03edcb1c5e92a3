// Spam traps: recipient addresses that only spammers write to.
#pragma once

#include "base/db_ram.h"
#include "base/str.h"

// Store "db/spam_trap.db". Key: MD5 hex of the lower-cased trap address.
class CSpam_trap : public CDB_RAM {
public:
  CSpam_trap();
  ~CSpam_trap();

  // 1 when a recipient of the blank-separated list is a trap, else 0.
  int IsSpamTrap(const char* rcptto);
  // The nine-line SMTP refusal for a trap hit, each line ended by CR LF.
  const char* GetRisposta() const { return m_risposta_spam_trap.GetData(); }

private:
  String m_risposta_spam_trap;
};
