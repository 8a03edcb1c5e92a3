#include "base/logsimple.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Formatting bound of one debug item, terminating NUL included.
constexpr int kFormatBound = 4096;

}  // namespace

void CLogSimple::LogS(int loglevel, const char* message, const char* filename, const char* funcname, const char* type,
                      int id_connection) {
  LogSimple_item item;
  item.loglevel = loglevel;
  item.message = message;
  item.filename = filename;
  item.funcname = funcname;
  item.type = type;
  item.id_connection = id_connection;
  Append(item);
}

void CLogSimple::LogFormat(const char* message, ...) {
  LogSimple_item item;
  item.loglevel = 4;
  if (message) {
    char text[kFormatBound];
    va_list args;
    va_start(args, message);
    vsnprintf(text, sizeof text, message, args);
    va_end(args);
    item.message = text;
  }
  Append(item);
}

void CLogSimple::Merge(CLogSimple* friends_logs, int id_connection) {
  if (!friends_logs || friends_logs == this) return;
  CSessionGuard source(*friends_logs);
  auto& from = friends_logs->m_logs;
  const int count = from.GetCount();
  if (count == 0) return;
  {
    // One pass under the target's lock, one growth of the target and one
    // removal from the source, instead of a lock, an append and a front
    // removal per item: draining stays linear in the item count.
    CSessionGuard target(*this);
    const int first = m_logs.GetCount();
    m_logs.SetSize(first + count, -1);
    for (int i = 0; i < count; ++i) {
      LogSimple_item& item = m_logs.GetAt(first + i);
      item = from.GetAt(i);
      if (id_connection > 0) item.id_connection = id_connection;
    }
  }
  from.RemoveAt(0, count);
}

void CLogSimple::Append(const LogSimple_item& item) {
  CSessionGuard guard(*this);
  m_logs.Add(item);
}
