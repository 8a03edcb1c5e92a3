// MTA reply handling: EHLO edits, the answer that releases the next client
// line, error counting, authentication, and the hand-over to the client.
#include "core/byte_text.h"
#include "core/config.h"
#include "core/lauchantispam.h"
#include "core/smtp_reply_text.h"

namespace {

constexpr int kCaseless = 1;

// Removes every occurrence of `item` from `text`.
void RemoveAll(String& text, const String& item) {
  if (item.IsEmpty()) return;
  for (int at = FindBytes(text, item); at >= 0; at = FindBytes(text, item, at)) {
    String rest;
    rest.append(text.GetData(), at);
    rest.append(text.GetData() + at + item.size(), text.size() - at - item.size());
    text = rest;
  }
}

}  // namespace

void CLauchAntispam::Reply() {
  if (Client.in.IsEmpty()) return;

  const int first_lf = FindBytes(Client.in, "\n");
  if (!m_InjectionExtension.IsEmpty() && FindBytes(Client.in, "250-") >= 0 && first_lf > 0) {
    String edited;
    edited.append(Client.in.GetData(), first_lf + 1);
    edited.append(m_InjectionExtension);
    edited.append(Client.in.GetData() + first_lf + 1, Client.in.size() - first_lf - 1);
    Client.in = edited;
    m_InjectionExtension.FreeExtra();
  }
  if (!m_DropExtension.IsEmpty() && FindBytes(Client.in, "250-") >= 0) {
    const String items(m_DropExtension);
    for (int from = 0; from < items.size();) {
      int lf = FindBytes(items, "\n", from);
      if (lf < 0) lf = items.size();
      if (lf == from) break;
      String item;
      item.append(items.GetData() + from, lf - from);
      item.append('\n');
      item.MakeUpper();
      RemoveAll(Client.in, item);
      from = lf + 1;
    }
    m_DropExtension.FreeExtra();
  }
  RemoveUncarriedExtensions(Client.in);

  if (FindBytes(Client.in, "\n") >= 0) m_doingrespose = true;

  String first_line = FirstLine(Client.in);
  m_auth_answer_next = first_line.eq("^334", 0) != 0;
  const bool data_go_ahead = first_line.eq("^354", 0) != 0;
  if (Client.function == ConnSmtp::kDataPhase && data_go_ahead) m_mta_takes_data = true;
  // The MTA decides where its data phase starts: a line it took for DATA
  // that the pattern did not (a leading tab, say) must not let the message
  // through unseen. Followed once the 354 is on its way to the client.
  const bool follow_mta =
      data_go_ahead && Client.function == ConnSmtp::kCommandPhase && !m_discarding && !m_closeconn_script;
  if (first_line.eq("^[45]", 0) && Client.function == ConnSmtp::kDataPhase && (!m_done || !m_mta_takes_data)) {
    // The MTA refused the DATA (or the message before any of it went out):
    // what is held, even analysed, is dropped; the client's next bytes are
    // commands again.
    m_done = false;
    m_fine_msg = 0;
    EndDataPhase();
  }
  if (first_line.eq("^50[0-9]", kCaseless)) {
    ++m_maxerror;
    Fire("OverWriteCommandError", m_maxerror);
    CConfigSnapshot config = Settings();
    if (m_maxerror > (config ? config->error_max : 0)) {
      Log(1, "max errors exceeded... close connection !!!", "CBrevantCore::Reply", "FIREWALL");
      CountStatistic("f3fw_max_errore", 3);
      Done();
      return;
    }
  } else if (first_line.eq("^235", kCaseless)) {
    m_relay = true;
    Log(1, "authenticated !", "CBrevantCore::Reply", "FIREWALL");
    Fire("OnAuthenticatedToMTA");
  }

  Client.out = Client.in;
  if (!Client.out.IsEmpty() && Fire("OnReplyMTA", Client.out) != 0) {
    Done();
    return;
  }
  if (follow_mta) FollowMtaIntoDataPhase();
}
