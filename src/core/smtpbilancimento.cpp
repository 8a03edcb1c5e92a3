/*
 * Keeps the table of MTAs to relay to and picks one for each connection attempt. LoadSmtpServers
 * rebuilds the table from the four configured slots, then logs and reports what it left out.
 * GetSmtpServer dispatches on the type to first-server, failover or round robin. The caller keeps
 * old_conn and tentativi between calls: a new id_conn starts a fresh attempt, and repeated calls
 * with the same id move on until false is returned.
 */
#include "core/smtpbilancimento.h"

#include <string_view>

#include "base/operatornotice.h"
#include "base/socketcomm.h"
#include "base/vector.h"
#include "core/config.h"

void CSmtpBilancimento::AddSmtpServer(const char* server, int port, const char* reserver) {
  CSessionGuard hold(*this);
  SereverSMTP entry;
  entry.server = server != nullptr ? server : "";
  entry.porta.Format("%d", port);
  entry.replace_server = reserver != nullptr ? reserver : "";
  for (int i = 0; i < m_server_smtp.GetSize(); ++i) {
    const SereverSMTP& known = m_server_smtp.GetAt(i);
    // A host and port already in the table are kept once, and the first replace name stays.
    if (known.server == entry.server && known.porta == entry.porta) return;
  }
  m_server_smtp.Add(entry);
}

void CSmtpBilancimento::RemoveAllSmtpServer() {
  CSessionGuard hold(*this);
  m_server_smtp.RemoveAll();
}

bool CSmtpBilancimento::SetType(unsigned int smpt_type) {
  CSessionGuard hold(*this);
  const bool known = smpt_type >= 1 && smpt_type <= 3;
  // An unknown type falls back to 1, first server only; the false return lets the loader log it.
  m_type = known ? static_cast<int>(smpt_type) : 1;
  return known;
}

int CSmtpBilancimento::GetType() {
  CSessionGuard hold(*this);
  return m_type;
}

bool CSmtpBilancimento::GetSmtpServer(SereverSMTP& res, int id_conn, int& old_conn, int& tentativi) {
  CSessionGuard hold(*this);
  if (m_server_smtp.GetSize() == 0) return false;
  switch (m_type) {
    case 2: return Failover(res, id_conn, old_conn, tentativi);
    case 3: return RoundRobin(res, id_conn, old_conn, tentativi);
    default: return FirstServer(res, id_conn, old_conn);
  }
}

bool CSmtpBilancimento::FirstServer(SereverSMTP& res, int id_conn, int& old_conn) {
  // Type 1 gives one server per connection: a second call for the same id has no other to offer.
  if (old_conn == id_conn) return false;
  old_conn = id_conn;
  res = m_server_smtp.GetAt(0);
  return true;
}

bool CSmtpBilancimento::Failover(SereverSMTP& res, int id_conn, int& old_conn, int& tentativi) {
  if (old_conn != id_conn) {
    old_conn = id_conn;
    tentativi = 0;
    res = m_server_smtp.GetAt(0);
    return true;
  }
  // With three servers, the first call gives entry 0, the next two give entries 1 and 2, and the
  // fourth resets the count and returns false.
  ++tentativi;
  // A count beyond the table (it shrank in a reload, or the caller's state is
  // wrong) ends the attempt like the last entry would.
  if (tentativi >= 0 && tentativi <= m_server_smtp.GetSize() - 1) {
    res = m_server_smtp.GetAt(tentativi);
    return true;
  }
  tentativi = 0;
  return false;
}

bool CSmtpBilancimento::RoundRobin(SereverSMTP& res, int id_conn, int& old_conn, int& tentativi) {
  const int count = m_server_smtp.GetSize();
  if (old_conn == id_conn) {
    // With three servers and tentativi at 0, one connection gets four servers (one of them twice),
    // and the fifth call resets the count and returns false.
    if (tentativi > count - 1 || tentativi < 0) {
      tentativi = 0;
      return false;
    }
    ++tentativi;
  }
  // m_old_index is shared by every connection, so each pick continues the rotation where the last
  // one stopped; this wraps it, also after a reload shrank the table.
  if (m_old_index > count - 1 || m_old_index < 0) m_old_index = 0;
  old_conn = id_conn;
  res = m_server_smtp.GetAt(m_old_index);
  ++m_old_index;
  return true;
}

namespace {

constexpr const char kNoMta[] =
    "No MTA to relay to (smtp_server1 to smtp_server4, with their ports): no message can be passed on";

bool IsBlankText(const String& text) {
  return text.IsEmpty() || std::string_view(text.GetData()).find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

void LoadSmtpServers(CSmtpBilancimento& table, const CConfigValues& values, CLogSimple& log) {
  const struct {
    const String& server;
    const String& port;
    const String& replace;
  } mtas[] = {{values.server_smtp1, values.server_smtp_port1, values.trasp_1},
              {values.server_smtp2, values.server_smtp_port2, values.trasp_2},
              {values.server_smtp3, values.server_smtp_port3, values.trasp_3},
              {values.server_smtp4, values.server_smtp_port4, values.trasp_4}};
  bool known_type;
  bool none_left = true;
  // An MTA whose port text names no port is left out and told: its first
  // digits would be a port nobody configured, and 0 none. Without a host
  // (blanks are none) the slot is not in use.
  Vector<String> notices;
  {
    // The guard spans the clear, the type and the adds, so GetSmtpServer never sees a half-built
    // table.
    CSessionGuard hold(table);
    table.RemoveAllSmtpServer();
    known_type = table.SetType(static_cast<unsigned int>(values.smtp_type));
    for (int n = 0; n < 4; ++n) {
      const auto& mta = mtas[n];
      if (IsBlankText(mta.server)) continue;
      // A zero port, from an empty or unusable port text, leaves the slot out with a notice.
      const unsigned short port = SCOMM_GetListenPort(mta.port.IsEmpty() ? "" : mta.port.GetData());
      if (port != 0) {
        table.AddSmtpServer(mta.server, port, mta.replace);
        none_left = false;
        continue;
      }
      String line;
      line.Format("Cannot relay to %s port %s (smtp_port%d): not a port number", mta.server.GetData(),
                  mta.port.IsEmpty() ? "" : mta.port.GetData(), n + 1);
      notices.append(line);
    }
  }
  // Told on every rebuild, which is once per load of the configuration: every
  // session would otherwise go to the other MTAs, or hear the busy reply.
  if (none_left) notices.append(kNoMta);
  // Sent after the guard's scope ends, so the table is not locked while logging.
  for (int i = 0; i < notices.size(); ++i) {
    log.LogS(0, notices[i].GetData(), "brevantcore", "CBrevantCore::ReloadConfig", "SYS", 0);
    OperatorNotice("%s", notices[i].GetData());
  }
  if (!known_type) {
    String message;
    message.Format("Unknown smtp_type %d: only the first SMTP server is tried", values.smtp_type);
    log.LogS(1, message.GetData(), "brevantcore", "CBrevantCore::ReloadConfig", "SYS", 0);
  }
  log.LogS(4, "Setting SMTP Server", "brevantcore", "CBrevantCore::ReloadConfig", "DEBUG", 0);
}
