// Command recognition: one released client line, its events, DATA/BDAT, and
// its way to the MTA.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "core/byte_text.h"
#include "core/lauchantispam.h"

namespace {

// The recognition patterns; matched case-insensitively (option 1) unless
// noted, against the whole line with its line end.
constexpr const char* kHeloPattern = "^ *(helo|ehlo) .*?([^<>,;\"\'\\(\\)\\s]+)";
constexpr const char* kMailFromPattern =
    "mail from:\\s*<?(.+?\\@(?:\\w[\\w\\.\\-]*\\.\\w+|\\[[\\d\\.]*\\.\\d+\\]))|\\s*>?";
constexpr const char* kNullSenderPattern = "mail from:\\s*<>";
constexpr const char* kRcptToPattern = "rcpt to: *(.*)";
constexpr const char* kRoutedRcptPattern = "[\\!\\%\\@]\\S*\\@";  // case-sensitive
constexpr const char* kBangPathPattern = "([a-z\\-_\\.]+)!([a-z\\-_\\.]+)$";
constexpr const char* kRcptAddressPattern =
    "rcpt to:\\s*<?(.+?\\@(?:\\w[\\w\\.\\-]*\\.\\w+|\\[[\\d\\.]*\\.\\d+\\]))|\\s*>?";
constexpr const char* kNoopPattern = "^ *NOOP";
constexpr const char* kRsetPattern = "^ *RSET";
constexpr const char* kDataPattern = "^ *DATA";
constexpr const char* kBdatPattern = "^ *BDAT (\\d+)";
constexpr int kCaseless = 1;

// Commands the relay does not carry, answered by the gateway itself.
struct RefusedCommand {
  const char* word;
  const char* reply;
};
constexpr RefusedCommand kRefusedCommands[] = {
    // An MTA that trusts the gateway's address takes these as the gateway's
    // word on the client's address and name.
    {"XCLIENT", "550 5.7.0 Command refused\r\n"},
    {"XFORWARD", "550 5.7.0 Command refused\r\n"},
    // The relay reads lines: a TLS handshake cannot pass through it.
    {"STARTTLS", "454 4.7.0 TLS not available\r\n"},
};

// White space as the patterns' \s.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The refused command `line` is, or null: its word after optional blanks, in
// any case, ending the line or followed by a blank.
const RefusedCommand* RefusedCommandOf(const String& line) {
  const char* text = line.GetData();
  int at = 0;
  while (at < line.size() && IsBlank(text[at])) ++at;
  for (const RefusedCommand& command : kRefusedCommands) {
    const int end = at + static_cast<int>(std::strlen(command.word));
    if (end <= line.size() && strncasecmp(text + at, command.word, end - at) == 0 &&
        (end == line.size() || IsBlank(text[end])))
      return &command;
  }
  return nullptr;
}

// A match that left exactly `groups` groups.
bool Matches(String& line, const char* pattern, int groups, int options = kCaseless) {
  return line.eq(pattern, options) && line.m_result.GetSize() == groups;
}

String WithoutLineEnds(const String& line) {
  String text;
  for (int i = 0; i < line.size(); ++i)
    if (line.GetAt(i) != '\r' && line.GetAt(i) != '\n') text.append(line.GetAt(i));
  return text;
}

// The line as the traffic log may show it: AUTH data stays out of the log.
String LoggableLine(const String& line, bool auth_answer) {
  if (auth_answer) return "****";
  if (line.size() < 5 || strncasecmp(line.GetData(), "AUTH ", 5) != 0) return line;
  String masked("AUTH ");
  for (int i = 5; i < line.size() && line.GetAt(i) != ' ' && line.GetAt(i) != '\r' && line.GetAt(i) != '\n'; ++i)
    masked.append(line.GetAt(i));
  masked.append(" ****");
  return masked;
}

}  // namespace

void CLauchAntispam::Leveluno() {
  if (!m_DoingLine.IsEmpty() && Fire("OnAllClientData", WithoutLineEnds(m_DoingLine)) != 0) {
    Done();
    return;
  }
  if (!m_DoingLine.IsEmpty()) {
    LogTraffic("fr<-cl : %s", LoggableLine(m_DoingLine, m_auth_answer_next));
    if (!RefuseUncarriedCommand()) RecogniseCommand();
  }
  if (!m_DoingLine.IsEmpty()) StartDataPhase();
  Friend.out = m_DoingLine;
}

void CLauchAntispam::RecogniseCommand() {
  // The patterns run on a copy: the events may change m_DoingLine.
  String line(m_DoingLine);
  if (Matches(line, kHeloPattern, 2)) {
    m_helo = line.m_result.GetAt(1);
    const String word(line.m_result.GetAt(0));
    Fire("OnHelo", m_helo, word);
  } else if (Matches(line, kMailFromPattern, 1)) {
    m_h_from = line.m_result.GetAt(0);
    Fire("OnMailFrom", m_h_from);
  } else if (line.eq(kNullSenderPattern, kCaseless)) {
    m_h_from.Empty();
    Fire("OnMailFrom", m_h_from);
  } else if (Matches(line, kRcptToPattern, 1)) {
    if (!m_relay && line.eq(kRoutedRcptPattern, 0)) {
      Fire("OnRcptToError", line);
    } else if (Matches(line, kBangPathPattern, 2)) {
      const String address = line.m_result.GetAt(1) + "@" + line.m_result.GetAt(0);
      Fire("OnRcptTo", address);
    } else if (Matches(line, kRcptAddressPattern, 1)) {
      const String address(line.m_result.GetAt(0));
      Fire("OnRcptTo", address);
    } else if (!m_relay) {
      Fire("OnRcptToError", line);
    }
  } else if (line.eq(kNoopPattern, kCaseless)) {
    Fire("OnCommandNOOP");
  } else if (line.eq(kRsetPattern, kCaseless)) {
    Fire("OnCommandRSET");
  }
}

bool CLauchAntispam::RefuseUncarriedCommand() {
  const RefusedCommand* command = RefusedCommandOf(m_DoingLine);
  if (command == nullptr) return false;
  String text;
  text.Format("Command refused: %s", WithoutLineEnds(m_DoingLine).GetData());
  Log(1, text, "CLauchAntispam::Leveluno", "FIREWALL");
  m_DoingLine.Empty();
  SendToClient(command->reply);
  return true;
}

void CLauchAntispam::StartDataPhase() {
  String line(m_DoingLine);
  const bool data = line.eq(kDataPattern, kCaseless);
  if (!data && !Matches(line, kBdatPattern, 1)) return;
  // A threshold a BDAT lowered holds for BDAT chunks only: a client must not
  // choose how little of a DATA message is analysed.
  if (data) m_max_len = kAnalysedBytes;
  if (!data) {
    // A size beyond int only keeps the threshold where it is.
    const long long size = strtoll(line.m_result.GetAt(0).GetData(), nullptr, 10);
    if (size < m_max_len) m_max_len = static_cast<int>(size) - 1;
  }
  EnterDataPhase(!m_DoingBuff.IsEmpty());
}

bool CLauchAntispam::EnterDataPhase(bool bytes_came_along) {
  const String command(m_DoingLine);
  if (bytes_came_along) m_DoingLine.append(m_DoingBuff);
  Client.function = ConnSmtp::kDataPhase;
  m_data_end.Reset();
  m_client_message.Begin();
  Fire("OnCommandData", m_max_len);
  // A script dropped the command.
  if (m_DoingLine.IsEmpty()) return false;
  if (bytes_came_along) {
    // The bytes after the command are the start of the message, unchanged.
    Friend.in = m_DoingBuff;
    m_DoingBuff.Empty();
    m_DoingLine = command;
    DataStore();
  }
  return true;
}

void CLauchAntispam::FollowMtaIntoDataPhase() {
  Log(1, "MTA answered 354 to a line not taken for DATA, message held", "CLauchAntispam::Reply", "FIREWALL");
  m_max_len = kAnalysedBytes;
  m_mta_takes_data = true;
  // The line has gone already: it stands for the DATA command.
  if (m_DoingLine.IsEmpty()) m_DoingLine = "DATA\r\n";
  const int before_scripts = Client.out.size();
  if (EnterDataPhase(!m_DoingBuff.IsEmpty())) return;
  // The scripts dropped it, but the MTA waits for a message: the client's
  // message is discarded to its end and the session ends after the reply
  // (the scripts' own, when they wrote one behind the 354).
  m_fine_msg = 0;
  DropHeldMessage();
  m_drop_answered = Client.out.size() > before_scripts;
  if (!m_DoingBuff.IsEmpty()) {
    const String rest(m_DoingBuff);
    m_DoingBuff.Empty();
    TakeClientBytes(rest.GetData(), rest.size());
  }
}

void CLauchAntispam::AppendCommandBytes(const String& bytes) {
  if (m_DoingBuff.size() + bytes.size() > kMaxCommandBuffer) {
    // A client that sends without line ends, or far ahead of the MTA, may
    // not grow the buffer without bound.
    Log(1, "Command buffer overflow, close connection", "CLauchAntispam::Run", "FIREWALL");
    m_DoingBuff.FreeExtra();
    Client.out = "500 5.5.6 Command buffer overflow, closing connection\r\n";
    m_closeconn_script = true;
    return;
  }
  m_DoingBuff.append(bytes);
}
