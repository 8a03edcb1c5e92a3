// LogXML: the process's single log file, an XML document with one LogItem
// element per entry. The document is complete on disk after every entry (the
// closing "</LogFile>" is rewritten each time), so it can be opened in a
// browser at any moment. Only the supervisor's thread writes to it.
//
// RoteteLogXML: when the log is to be rotated, by elapsed period or by size.
#pragma once

#include <cstdint>

#include "base/kfile.h"
#include "base/logsimple.h"
#include "base/str.h"

class LogXML {
public:
  // Longest element text kept, in characters after escaping.
  static constexpr int kMaxElementText = 512;

  LogXML(const char* filename, const char* appName);
  ~LogXML();
  LogXML(const LogXML&) = delete;
  LogXML& operator=(const LogXML&) = delete;

  void SetLogLevel(int loglevel);
  int GetLogLevel() const { return m_log_level; }

  // Entries above the log level are dropped (and count as written). True
  // when every write of the entry succeeded.
  bool Log(int loglevel, char* message, char* filename, char* funcname, char* type, int id_connection);
  bool LogS(int loglevel, const char* message, const char* filename, const char* funcname, const char* type,
            int id_connection);
  // Moves every item of log_simple into the file, oldest first.
  void PrintLogSimple(CLogSimple* log_simple, int id_connection);

  bool goDown();
  bool goUp();
  bool WriteLine(const char* data);
  bool WriteLine(const char* tagname, const char* contents);
  bool WriteData(const char* data);
  bool WriteTimestamp();
  bool WriteDateTime();

  uint64_t GetLenFile() const;
  void Close();

private:
  int m_log_level;
  CKFile LogFile;
  int Depth;
  // The file is known to end in the closing tag, so the next entry replaces
  // it without reading the tail back.
  bool m_closed_tail;

  bool OpenFile();
  // The document's start; false (and nothing left of it) when it could not
  // be written, so the next entry tries again.
  bool WriteHeader();
  void CutBackToLastWholeEntry();
  bool ReopenCutTo(uint64_t length);
  void NoteWholeEntry();
  // Flushes the stream; on failure keeps the error for the operator's notice.
  bool FlushData();

  String m_path;
  String m_app_name;
  // Where the last whole entry (or the header) ends, and whether the file
  // ends there in the closing tag: a failed entry is cut back to it.
  uint64_t m_whole_end = 0;
  bool m_whole_end_closed = false;
  // The file is empty: the header comes before the next entry.
  bool m_needs_header = false;
  // The file never opened: nothing is written, nothing cut back.
  bool m_open_failed = false;
  // Writes fail since the last whole entry; the operator has been told.
  bool m_write_failed = false;
  int m_write_errno = 0;
};

class RoteteLogXML {
public:
  // Source of the current time in seconds since 1970 (tests inject one).
  using Clock = int64_t (*)();

  explicit RoteteLogXML(Clock clock = nullptr);

  // type 1 hours, 2 days, 3 weeks, 4 months of 31 days (value periods);
  // 5 a size of value MB. Other types never rotate.
  void SetPer(int type, int value);
  bool IsRotateLog(LogXML* rlog);

  // Moves the (closed) log file log_path into folder as
  // "log_YYYY-MM-DD_HH-MM-SS.xml" (local time), with "_1", "_2", ... added
  // when that name is taken, so no rotated log is ever overwritten. The new
  // path goes to moved_to when given.
  static bool MoveToArchive(const char* log_path, const char* folder, String* moved_to);

private:
  int64_t Now() const;

  int64_t m_per;  // seconds; 0 while no period rule is set
  int64_t m_time_rotate;
  int m_type;
  int m_value;
  Clock m_clock;
};
