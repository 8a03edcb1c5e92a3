#include "logsimple.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Formatting bound of one debug item, terminating NUL included.
constexpr int kFormatBound = 4096;

}  // namespace

void CLogSimple::LogS(int loglevel, const char* message, const char* filename, const char* funcname,
                      const char* type, int id_connection) {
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
        // One pass under the target's lock instead of one lock and one
        // front removal per item: draining stays linear in the item count.
        CSessionGuard target(*this);
        for (int i = 0; i < count; ++i) {
            const int at = m_logs.Add(from.GetAt(i));
            if (id_connection > 0) m_logs.GetAt(at).id_connection = id_connection;
        }
    }
    from.RemoveAt(0, count);
}

void CLogSimple::Append(const LogSimple_item& item) {
    CSessionGuard guard(*this);
    m_logs.Add(item);
}
