// CClientMessage: the message of the data phase as the client meant it, for
// the quarantine copies of the session's message: dot-stuffing undone and
// the end line left out.
//
// A message can be far larger than what the worker holds for its analysis,
// and no size limit bounds it, so it is never held whole: until the analysis
// it keeps what the worker holds anyway (the analysis threshold and one
// read), and a copy begun then gets that and every later byte as it arrives,
// up to the end line, whether the message goes on to the MTA or was
// dropped. A message that ended before the analysis stays held until the
// next one, so it can still be copied after it has gone on.
//
// Belongs to the worker's thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engines/scoring/quarantine_copy.h"

class CClientMessage {
public:
  // A new message starts (copies of an unfinished one are dropped).
  void Begin();
  // The session ends or the message will never end: open copies are
  // dropped, nothing is held.
  void Abandon();

  // Client bytes of the message as they came (dot-stuffed); ends: they end
  // with the end line.
  void Take(const char* bytes, int count, bool ends);
  // No copy can begin from here on unless the message has ended (the
  // analysis is over, or the message was dropped before it).
  void StopHolding();

  // The analysis of this message begins: its parsed copy names it.
  void AnalysisBegins() { m_analysed = true; }
  // A copy can begin: the message is analysed and held from its start.
  bool CanCopy() const { return m_holding && m_analysed; }
  // Writes what is held into the copy; an ended message is finished at once,
  // another gets the rest as it comes. False when the copy failed.
  bool Keep(std::unique_ptr<CQuarantineCopy> copy);

private:
  // Bytes of the message as meant, for the held text and the open copies.
  void Emit(const char* bytes, size_t count);
  void FinishCopies();

  std::string m_held;
  bool m_holding = false;
  bool m_analysed = false;
  bool m_ended = false;
  bool m_line_start = true;
  // The last two bytes undone, kept back: at the end they are the line end
  // left of the end line.
  std::string m_lag;
  std::vector<std::unique_ptr<CQuarantineCopy>> m_copies;
};
