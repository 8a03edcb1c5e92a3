#include "base/logxml.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/operatornotice.h"
#include "base/utility.h"

namespace {

constexpr char kCloseTag[] = "</LogFile>";
constexpr int kCloseTagSize = sizeof kCloseTag - 1;

// The text as an element's content: markup characters become entities and
// control characters XML does not allow become "?". The result is cut to
// kMaxElementText characters, never inside an entity.
std::string EscapeText(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    char single[2] = {static_cast<char>(*p), '\0'};
    const char* escaped = single;
    switch (*p) {
      case '&': escaped = "&amp;"; break;
      case '<': escaped = "&lt;"; break;
      case '>': escaped = "&gt;"; break;
      case '"': escaped = "&quot;"; break;
      case '\'': escaped = "&apos;"; break;
      case '\t':
      case '\n':
      case '\r': break;
      default:
        if (*p < 0x20) single[0] = '?';
    }
    const size_t size = std::strlen(escaped);
    if (out.size() + size > static_cast<size_t>(LogXML::kMaxElementText)) break;
    out.append(escaped, size);
  }
  return out;
}

}  // namespace

// ------------------------------------------------------------------ LogXML

LogXML::LogXML(const char* filename, const char* appName)
    : m_log_level(0),
      Depth(0),
      m_closed_tail(false),
      m_path(filename ? filename : ""),
      m_app_name(appName ? appName : "") {
  if (!OpenFile()) {
    OperatorNotice("LogXML: Error opening file \"%s\".", m_path.GetData());
    m_open_failed = true;
    return;
  }
  char start[5];
  if (LogFile.Read(start, sizeof start) > 0) {
    const uint64_t size = GetLenFile();
    if (size >= static_cast<uint64_t>(kCloseTagSize)) {
      char tail[kCloseTagSize];
      LogFile.Seek(-kCloseTagSize, SEEK_END);
      m_closed_tail = LogFile.Read(tail, kCloseTagSize) == static_cast<unsigned int>(kCloseTagSize) &&
                      std::memcmp(tail, kCloseTag, kCloseTagSize) == 0;
    }
    LogFile.Seek(0, SEEK_END);
    m_whole_end = size;
    m_whole_end_closed = m_closed_tail;
  } else {
    WriteHeader();
  }
  Depth = 1;
}

bool LogXML::OpenFile() {
  const unsigned int shared = CKFile::typeBinary | CKFile::shareDenyNone | CKFile::modeReadWrite;
  return LogFile.Open(m_path.GetData(), shared) || LogFile.Open(m_path.GetData(), shared | CKFile::modeCreate);
}

bool LogXML::WriteHeader() {
  const int depth = Depth;
  Depth = 0;
  LogFile.SeekToBegin();
  bool ok = WriteData("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n");
  ok = WriteData("<?xml-stylesheet href=\"Log.xsl\" type=\"text/xsl\" ?>") && ok;
  ok = WriteLine("<LogFile>") && ok;
  ok = WriteLine("AppName", m_app_name.GetData()) && ok;
  ok = WriteTimestamp() && ok;
  ok = WriteDateTime() && ok;
  // Closed at once, so even a log without entries is a whole document.
  ok = WriteData(kCloseTag) && ok;
  ok = FlushData() && ok;
  Depth = depth;
  m_closed_tail = ok;
  m_needs_header = !ok;
  if (ok) {
    m_whole_end = LogFile.GetPosition();
    m_whole_end_closed = true;
  } else {
    CutBackToLastWholeEntry();
  }
  return ok;
}

// A write that failed (a full disk) may have left part of an entry in the
// file, and the stream may still hold more of it: both are dropped, so that
// the file ends where the last whole entry ended and stays a well-formed
// document; the next entry that can be written goes after it. The operator
// hears of the first failure and of the recovery.
void LogXML::CutBackToLastWholeEntry() {
  if (m_open_failed) return;  // nothing of ours to cut; the open failure was told
  if (!m_write_failed) {
    m_write_failed = true;
    OperatorNotice("LogXML: Could not write file \"%s\": %s; log entries are lost until it can be written",
                   m_path.GetData(), std::strerror(m_write_errno != 0 ? m_write_errno : EIO));
  }
  // The failed entry began by overwriting the closing tag: the file goes back
  // to just before it and the tag is written again, which fits where it was.
  const uint64_t base = m_whole_end_closed ? m_whole_end - kCloseTagSize : m_whole_end;
  m_closed_tail = false;
  if (!ReopenCutTo(base) || !m_whole_end_closed) return;
  if (WriteData(kCloseTag) && FlushData()) {
    m_closed_tail = true;
    return;
  }
  // Not even the tag: the next entry goes after the last whole one and
  // brings its own.
  m_whole_end = base;
  m_whole_end_closed = false;
  ReopenCutTo(base);
}

bool LogXML::ReopenCutTo(uint64_t length) {
  LogFile.Close();  // what the stream still buffers goes with it
  if (truncate(m_path.GetData(), static_cast<off_t>(length)) != 0 || !OpenFile()) return false;
  LogFile.Seek(0, SEEK_END);
  return true;
}

void LogXML::NoteWholeEntry() {
  m_whole_end = LogFile.GetPosition();  // just after the closing tag, at the end
  m_whole_end_closed = true;
  if (m_write_failed) {
    m_write_failed = false;
    OperatorNotice("LogXML: writing file \"%s\" again", m_path.GetData());
  }
}

LogXML::~LogXML() { Close(); }

void LogXML::SetLogLevel(int loglevel) {
  m_log_level = loglevel;
  char message[64];
  std::snprintf(message, sizeof message, "Set Log Level to: %d", loglevel);
  LogS(0, message, nullptr, nullptr, "SYS", 0);
}

bool LogXML::Log(int loglevel, char* message, char* filename, char* funcname, char* type, int id_connection) {
  return LogS(loglevel, message, filename, funcname, type, id_connection);
}

bool LogXML::LogS(int loglevel, const char* message, const char* filename, const char* funcname, const char* type,
                  int id_connection) {
  if (loglevel > m_log_level) return true;
  if (m_needs_header && !WriteHeader()) return false;
  bool ok = goDown();
  if (m_log_level == 4) {
    if (filename != nullptr) ok = WriteLine("Filename", filename) && ok;
    if (funcname != nullptr) ok = WriteLine("Function", funcname) && ok;
  } else {
    ok = WriteLine("Filename", "") && ok;
    ok = WriteLine("Function", "") && ok;
  }
  if (type != nullptr) ok = WriteLine("Type", type) && ok;
  if (id_connection != 0) {
    char id[16];
    std::snprintf(id, sizeof id, "%d", id_connection);
    ok = WriteLine("IdConnection", id) && ok;
  }
  ok = WriteLine("Entry", message ? message : "") && ok;
  ok = goUp() && ok;
  if (ok) {
    NoteWholeEntry();
  } else {
    CutBackToLastWholeEntry();
  }
  return ok;
}

void LogXML::PrintLogSimple(CLogSimple* log_simple, int id_connection) {
  if (log_simple == nullptr) return;
  CSessionGuard hold(*log_simple);
  auto& items = log_simple->m_logs;
  const int count = items.GetCount();
  for (int i = 0; i < count; ++i) {
    const CLogSimple::LogSimple_item& item = items.GetAt(i);
    LogS(item.loglevel, item.message.GetData(), item.filename.GetData(), item.funcname.GetData(), item.type.GetData(),
         id_connection > 0 ? id_connection : item.id_connection);
  }
  // One removal for the whole batch keeps draining linear in the item count.
  if (count > 0) items.RemoveAt(0, count);
}

bool LogXML::goDown() {
  // Replace the document's closing tag when the file ends in it; a file cut
  // off mid-entry is appended to as it is.
  if (m_closed_tail) {
    LogFile.Seek(-kCloseTagSize, SEEK_END);
  } else {
    LogFile.Seek(0, SEEK_END);
  }
  m_closed_tail = false;
  bool ok = WriteLine("<LogItem>");
  ++Depth;
  return WriteDateTime() && ok;
}

bool LogXML::goUp() {
  if (Depth <= 1) return true;
  --Depth;
  bool ok = WriteLine("</LogItem>");
  ok = WriteData(kCloseTag) && ok;
  ok = FlushData() && ok;
  m_closed_tail = ok;
  return ok;
}

bool LogXML::WriteLine(const char* data) {
  std::string line("\n");
  line.append(static_cast<size_t>(Depth > 0 ? Depth * 2 : 0), ' ');
  line.append(data ? data : "");
  return WriteData(line.c_str());
}

bool LogXML::WriteLine(const char* tagname, const char* contents) {
  if (tagname == nullptr) return false;
  std::string element = std::string("<") + tagname + ">" + EscapeText(contents) + "</" + tagname + ">";
  return WriteLine(element.c_str());
}

bool LogXML::WriteData(const char* data) {
  if (data == nullptr) return true;
  if (LogFile.Write(data, static_cast<unsigned int>(std::strlen(data)))) return true;
  m_write_errno = errno;
  return false;
}

// The stream holds what was written until here: a full disk shows first in
// the flush, and its error is the one the operator is told.
bool LogXML::FlushData() {
  if (LogFile.Flush()) return true;
  m_write_errno = errno;
  return false;
}

bool LogXML::WriteTimestamp() {
  char line[64];
  std::snprintf(line, sizeof line, "<Timestamp>%ld</Timestamp>", GetTimeNow());
  return WriteLine(line);
}

bool LogXML::WriteDateTime() {
  char date[16];
  char time[16];
  const bool ok = WriteLine("Date", GetDateToLongTime(date, 0));
  return WriteLine("Time", GetTimeToLongTime(time, 0)) && ok;
}

uint64_t LogXML::GetLenFile() const { return LogFile.GetLength(); }

void LogXML::Close() {
  if (Depth <= 0) return;
  while (Depth >= 2) goUp();
  LogS(1, "Log File closed", "logxml", nullptr, "SYS", 0);
  --Depth;
  if (!LogFile.Close()) std::perror("LogXML: Error closing \n");
}

// ------------------------------------------------------------------ rotation

RoteteLogXML::RoteteLogXML(Clock clock) : m_per(0), m_time_rotate(0), m_type(1), m_value(24), m_clock(clock) {}

int64_t RoteteLogXML::Now() const { return m_clock ? m_clock() : GetTimeNow(); }

void RoteteLogXML::SetPer(int type, int value) {
  if (value < 1) value = 1;
  static constexpr int64_t kPeriodUnit[] = {0, 3600, 86400, 604800, 2678400};
  if (type >= 1 && type <= 4) {
    m_per = kPeriodUnit[type] * value;
    m_time_rotate = Now() / m_per;
  } else if (type == 5) {
    m_value = value;
  } else {
    // Unknown rule: never rotate.
    m_per = 0;
    m_time_rotate = 0;
  }
  m_type = type;
}

bool RoteteLogXML::IsRotateLog(LogXML* rlog) {
  if (m_type == 5) {
    return rlog != nullptr && rlog->GetLenFile() >= static_cast<uint64_t>(m_value) * 1048576u;
  }
  if (m_type < 1 || m_type > 4 || m_per <= 0) return false;
  const int64_t period = Now() / m_per;
  const bool rotate = m_time_rotate > 0 && m_time_rotate != period;
  m_time_rotate = period;
  return rotate;
}

bool RoteteLogXML::MoveToArchive(const char* log_path, const char* folder, String* moved_to) {
  if (log_path == nullptr || folder == nullptr) return false;
  char date[16];
  char time[16];
  String stamp;
  stamp.Format("%s_%s", GetDateToLongTime(date, 0), GetTimeToLongTime(time, 0));
  stamp.Replace(":", "-");
  String target;
  for (int serial = 0; serial < 10000; ++serial) {
    if (serial == 0) {
      target.Format("%s/log_%s.xml", folder, stamp.GetData());
    } else {
      target.Format("%s/log_%s_%d.xml", folder, stamp.GetData(), serial);
    }
    // link() never replaces an existing name, unlike rename(); on a file
    // system without hard links a rename to a name checked free is next best.
    if (link(log_path, target.GetData()) == 0) {
      unlink(log_path);
    } else if (errno == EEXIST || access(target.GetData(), F_OK) == 0) {
      continue;
    } else if (rename(log_path, target.GetData()) != 0) {
      return false;
    }
    if (moved_to != nullptr) *moved_to = target;
    return true;
  }
  return false;
}
