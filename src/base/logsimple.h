#pragma once

#include "base/criticalsession.h"
#include "base/str.h"
#include "base/win_compatible.h"

// A thread-safe buffer of log items. Workers log into their own buffer; the
// owner moves it upward with Merge and the supervisor finally writes it to
// the XML log, which is the only place where items are filtered by level.
//
// The buffer is its own lock. Whoever reads or drains m_logs directly holds
// that lock (WaitForSession/StartSession ... EndSession) while doing so.
// Nested locking is always source buffer first, then target.
class CLogSimple : public CCriticalSession {
public:
  class LogSimple_item {
  public:
    int loglevel = 0;  // 1 errors and decisions, 2 SMTP traffic, 3 start/stop/save, 4 debug
    String message;
    String filename;        // written out only at log level 4
    String funcname;        // written out only at log level 4
    String type;            // "SYS", "DEBUG", "SCRIPT", "WEB", ...
    int id_connection = 0;  // 0: no connection
  };

  CArray<LogSimple_item, const LogSimple_item&> m_logs;  // oldest first

  CLogSimple() = default;

  // Null texts give empty fields.
  void LogS(int loglevel, const char* message, const char* filename, const char* funcname, const char* type,
            int id_connection);

  // A level-4 item whose message is the formatted text, cut to 4095
  // characters; a null format gives an empty message. Never pass outside
  // text as the format.
  void LogFormat(const char* message, ...) __attribute__((format(printf, 2, 3)));

  // Moves every item of friends_logs to the end of this buffer, in order,
  // and empties friends_logs. An id_connection above 0 replaces the moved
  // items' connection ids. Merging a buffer into itself does nothing.
  void Merge(CLogSimple* friends_logs, int id_connection);

private:
  void Append(const LogSimple_item& item);
};

template <>
struct is_carray_relocatable<CLogSimple::LogSimple_item> : is_carray_relocatable<String> {};
