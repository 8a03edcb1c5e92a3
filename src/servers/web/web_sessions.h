// The web pages' session store: named sessions with text variables, shared
// by every worker and ended by time. Expired sessions are absent to every
// reader and writer; upkeep removes them all.
#pragma once

#include <functional>

#include "base/criticalsession.h"
#include "base/map.h"
#include "base/str.h"

class CWebSessions {
public:
  struct _SessionV {
    long time_expire = 0;  // seconds since the epoch
    Map<String, String> session_var;
  };

  // At most this many sessions are kept.
  static constexpr int kMaxSessions = 10000;

  // now() gives seconds since the epoch; the wall clock by default.
  explicit CWebSessions(std::function<long()> now = nullptr);

  // A new session (no variables) under `name`, replacing any of that name.
  void StartSession(const char* name, long time_expire);
  // A new session under a fresh unguessable name (32 hex characters from
  // the system's random source), which is returned.
  String NewSession(long time_expire);
  void DeleteSession(const char* name);
  void WriteSessionVar(const char* session_name, const char* var_name, const char* var_value);
  // Copies the variable's value into res when the live session has it.
  void GetSessionVar(String& res, const char* session_name, const char* var_name);
  // Removes every expired session.
  void SessionMaintenance();
  void Clear();
  int Count();

private:
  bool Expired(const _SessionV& session) const { return m_now() > session.time_expire; }
  // Caller holds the lock: room for one more session.
  void MakeRoom();
  void RemoveExpired();

  std::function<long()> m_now;
  CCriticalSession m_lock_session;
  Map<String, _SessionV> m_session;
};

// The store the page functions CGI_SESSION_* reach (the one web server's).
void SetWebSessions(CWebSessions* sessions);
CWebSessions* GetWebSessions();
