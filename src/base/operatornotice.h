#pragma once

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
