/*
 * Writes one quarantined message through a save file, then adds its index record and counts it in
 * today's statistics. Any failure to open, write or commit is reported to CBayes at most once.
 */
#include "engines/scoring/quarantine_copy.h"

#include <utility>

#include "base/db_ram.h"
#include "engines/scoring/bayes.h"
#include "engines/stats/statistics_brevant.h"

CQuarantineCopy::CQuarantineCopy(CBayes& bayes, Target target, CStatitiche_Brevant* stats)
    : m_bayes(bayes),
      m_target(std::move(target)),
      m_stats(stats),
      m_file((m_target.folder + m_target.key + ".eml").c_str()) {
  if (!m_file.IsOpen()) TellFailure();
}

bool CQuarantineCopy::Write(const char* bytes, size_t count) {
  if (m_file.Write(bytes, count)) return true;
  TellFailure();
  return false;
}

bool CQuarantineCopy::Finish() {
  // The file first: a record exists only for a message that is on disk.
  if (!m_file.Commit()) {
    TellFailure();
    return false;
  }
  CDB_RAM& store = *m_target.store;
  const std::string& value = m_target.value;
  if (store.Insert(m_target.key.c_str(), value.data(), static_cast<int>(value.size()), 0) == -1) {
    // Refused: quarantined meanwhile by another session, counted there.
    return store.Find(m_target.key.c_str(), 0) >= 0;
  }
  // Only the session whose insert succeeded counts the message, so a message quarantined twice is
  // counted once.
  if (m_stats != nullptr) m_stats->m_day.AddItem(m_target.counter, 11, 0, 1, STAT_INCREMENT);
  return true;
}

void CQuarantineCopy::TellFailure() {
  if (m_told) return;
  m_told = true;
  m_bayes.TellUnwritable(m_target.folder.c_str(), m_file.Error());
}
