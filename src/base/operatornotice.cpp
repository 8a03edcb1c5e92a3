/*
 * Formats each notice into a fixed line and sends it to standard error or syslog, chosen by an
 * atomic sink switch. COperatorNoticeOnce filters repeats under its mutex before the line goes
 * out.
 */
#include "base/operatornotice.h"

#include <syslog.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<OperatorNoticeSink> g_sink{OperatorNoticeSink::StandardError};

}  // namespace

void SetOperatorNoticeSink(OperatorNoticeSink sink) {
  // The syslog identity is opened before the switch is stored, so no notice reaches syslog
  // unopened.
  if (sink == OperatorNoticeSink::Syslog) openlog("brevantantispamkrn", LOG_PID, LOG_MAIL);
  g_sink.store(sink);
}

void OperatorNotice(const char* format, ...) {
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  // Longer text is cut to 1023 bytes plus the terminator.
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (g_sink.load() == OperatorNoticeSink::Syslog) {
    syslog(LOG_MAIL | LOG_ERR, "%s", line);
  } else {
    std::fprintf(stderr, "%s\n", line);
  }
}

bool COperatorNoticeOnce::Notice(unsigned int generation, const char* line) { return Notice(generation, line, line); }

bool COperatorNoticeOnce::Notice(unsigned int generation, const char* about, const char* line) {
  if (about == nullptr || line == nullptr) return false;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    // A new generation forgets everything said before, so a failure that persists across loads is
    // reported again.
    if (generation != m_generation) {
      m_generation = generation;
      m_said.clear();
    }
    if (!m_said.insert(about).second) return false;
  }
  // Said outside the lock, so a slow sink does not hold up other threads.
  OperatorNotice("%s", line);
  return true;
}
