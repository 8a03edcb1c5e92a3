// Message holding: the data phase holds the client's message until it has
// ended (or enough of it is held), has it analysed once, and passes it on or
// drops it.
#include "base/checksum_md5.h"
#include "core/byte_text.h"
#include "core/header_marking.h"
#include "core/lauchantispam.h"
#include "engines/scoring/bayes.h"

void CLauchAntispam::DataStore() {
  if (Friend.in.IsEmpty()) return;
  if (m_fine_msg == 0) {
    const int end = m_data_end.Feed(Friend.in.GetData(), Friend.in.size());
    if (m_data_end.Ambiguous()) {
      RefuseAmbiguousMessage();
      return;
    }
    if (end >= 0) {
      m_fine_msg = 1;
      // What follows the end line is the client's next commands.
      String commands;
      commands.append(Friend.in.GetData() + end, Friend.in.size() - end);
      AppendCommandBytes(commands);
      DropBack(Friend.in, end);
    }
    m_client_message.Take(Friend.in.GetData(), Friend.in.size(), m_fine_msg == 1);
  } else {
    // The message has ended: everything further is commands.
    AppendCommandBytes(Friend.in);
    Friend.in.Empty();
    return;
  }
  Friend.datastore.append(Friend.in);
  Fire("OnAllDataMessage", Friend.in, m_fine_msg);
  if (Client.function != ConnSmtp::kDataPhase) {
    DropHeldMessage();
    return;
  }
  if (m_fine_msg == 1 || Friend.datastore.size() >= m_max_len) {
    if (!m_done) Analyse();
    m_done = true;
    m_client_message.StopHolding();
    if (Client.function != ConnSmtp::kDataPhase) DropHeldMessage();
  }
}

void CLauchAntispam::RefuseAmbiguousMessage() {
  Log(1, "Bare CR or LF next to a dot line, message refused", "CLauchAntispam::DataStore", "FIREWALL");
  Friend.in.Empty();
  // Behind any reply still waiting for the client (the 354 among them).
  Client.out.append("554 5.6.0 Bare CR or LF next to a dot line, message refused\r\n");
  Client.function = ConnSmtp::kCommandPhase;
  // The client may take the dot line for the end and wait for the answer:
  // the session ends after it, whatever follows.
  m_fine_msg = 1;
  m_client_message.Abandon();
  DropHeldMessage();
}

void CLauchAntispam::Analyse() {
  // The parsed copy starts empty for every message: the parser appends.
  m_thismail.Clear();
  m_client_message.AnalysisBegins();
  String analysed;
  analysed.append(Friend.datastore.GetData(),
                  Friend.datastore.size() < kAnalysedBytes ? Friend.datastore.size() : kAnalysedBytes);
  m_thismail.LoadMail(analysed.GetData() ? analysed.GetData() : "");
  m_thismail.Parse();
  Fire("OnEmailMessagesToAnalyzer");
  Fire("OnDoneAntispamFilter");
}

void CLauchAntispam::DropHeldMessage() {
  Friend.datastore.FreeExtra();
  m_client_message.StopHolding();
  m_done = false;
  m_drop_answered = !Client.out.IsEmpty() || !m_client_sending.IsEmpty();
  if (m_fine_msg == 1) {
    m_fine_msg = 0;
    FinishDroppedMessage();
    return;
  }
  // The client is still sending the message: its bytes up to the end line
  // are discarded, never taken as commands.
  m_discarding = true;
}

void CLauchAntispam::DiscardDroppedData() {
  const int end = m_data_end.Feed(Friend.in.GetData(), Friend.in.size());
  // A message put in quarantine before it was dropped is kept whole.
  m_client_message.Take(Friend.in.GetData(), end >= 0 ? end : Friend.in.size(), end >= 0);
  Friend.in.Empty();
  if (end < 0) return;
  m_discarding = false;
  FinishDroppedMessage();
}

void CLauchAntispam::FinishDroppedMessage() {
  EndDataPhase();
  if (!m_drop_answered && Client.out.IsEmpty()) Client.out = "554 5.7.1 Message refused\r\n";
  // The MTA still waits for the message: closing its connection discards
  // the unfinished transaction. The session ends once the reply is out.
  if (Friend.con != nullptr) Friend.con->CloseComm();
  delete Friend.con;
  Friend.con = nullptr;
  Friend.out.Empty();
  m_DoingBuff.Empty();
  m_closeconn_script = true;
}

void CLauchAntispam::EndDataPhase() {
  Client.function = ConnSmtp::kCommandPhase;
  Friend.datastore.FreeExtra();
  m_data_end.Reset();
  m_mta_takes_data = false;
}

void CLauchAntispam::WriteHeaderMessages(const char* line) { AppendHeaderLine(Friend.datastore, line); }

void CLauchAntispam::ModifyHeaderSubject(const char* tag) { TagSubjectLine(Friend.datastore, tag); }

int CLauchAntispam::KeepInQuarantine(const char* from, const char* to, int kind) {
  const CEngineView engines = Engines();
  if (engines.bayes == nullptr || !m_client_message.CanCopy()) return 0;
  // Named by the digest of the analysed text, as every quarantined message.
  char key[33] = "";
  MD5Thread(m_thismail.GetRawEmail(), key);
  bool already = false;
  std::unique_ptr<CQuarantineCopy> copy =
      engines.bayes->StartQuarantine(key, kind, from, to, m_thismail.GetSubject(), engines.stats, &already);
  if (copy == nullptr) return already ? 1 : 0;
  return m_client_message.Keep(std::move(copy)) ? 1 : 0;
}
