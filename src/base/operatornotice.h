#pragma once

#include <mutex>
#include <set>
#include <string>

// Failures the operator must hear of even when the log file cannot take
// them (a full disk) or the log level hides them (a service that cannot
// listen). A foreground process prints them on standard error; a detached
// one, whose standard error is /dev/null, sends them to syslog (LOG_MAIL).
// Any thread.

enum class OperatorNoticeSink { StandardError, Syslog };

// Standard error until a detached process switches to syslog.
void SetOperatorNoticeSink(OperatorNoticeSink sink);

// One line, printf-formatted, without a line end of its own.
void OperatorNotice(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Notices of a failure that every session meets again (a script that does
// not build): the operator hears each once per generation of what it is
// about (the scripts of one load), not once per session. Any thread.
class COperatorNoticeOnce {
public:
  // Says `line` as OperatorNotice does, unless it was said already in this
  // generation; true when it was said.
  bool Notice(unsigned int generation, const char* line);
  // The same, said once per generation for `about` whatever the line.
  bool Notice(unsigned int generation, const char* about, const char* line);

private:
  std::mutex m_mutex;
  unsigned int m_generation = 0;
  std::set<std::string> m_said;  // what was said about in m_generation
};
