/*
 * Keeps the web pages' sessions: named entries, each with an expiry time and its own variables,
 * guarded by one lock and reachable anywhere through a global pointer. Names are 16 random bytes
 * written as 32 lowercase hex characters. The store holds at most kMaxSessions entries; making
 * room drops expired entries first, then the one that expires soonest. Public methods take the
 * lock themselves, while RemoveExpired and MakeRoom expect the caller to hold it already.
 */
#include "servers/web/web_sessions.h"

#include <sys/random.h>

#include <atomic>
#include <ctime>
#include <vector>

namespace {

std::atomic<CWebSessions*> g_sessions{nullptr};

String RandomName() {
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked for, so the loop keeps filling until all 16 bytes
  // are set.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  char text[33];
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = kHex[bytes[i] >> 4];
    text[2 * i + 1] = kHex[bytes[i] & 15];
  }
  text[32] = '\0';
  return String(text);
}

}  // namespace

void SetWebSessions(CWebSessions* sessions) { g_sessions.store(sessions); }

CWebSessions* GetWebSessions() { return g_sessions.load(); }

CWebSessions::CWebSessions(std::function<long()> now)
    : m_now(now ? std::move(now) : [] { return static_cast<long>(std::time(nullptr)); }) {}

void CWebSessions::RemoveExpired() {
  // Names are gathered first and removed afterwards, so no entry is removed while the map is being
  // walked.
  std::vector<String> expired;
  for (auto it = m_session.begin(); it != m_session.end(); ++it)
    if (Expired(it->data)) expired.push_back(it->key);
  for (const String& name : expired) m_session.remove(name);
}

void CWebSessions::MakeRoom() {
  if (m_session.size() < kMaxSessions) return;
  RemoveExpired();
  if (m_session.size() < kMaxSessions) return;
  auto soonest = m_session.begin();
  // The smallest time_expire is evicted; on a tie, the first entry in map order is the one
  // removed.
  for (auto it = m_session.begin(); it != m_session.end(); ++it)
    if (it->data.time_expire < soonest->data.time_expire) soonest = it;
  const String name = soonest->key;
  m_session.remove(name);
}

void CWebSessions::StartSession(const char* name, long time_expire) {
  if (name == nullptr) return;
  CSessionGuard hold(m_lock_session);
  const String key(name);
  // Only a new name can evict another session. Reusing a name keeps its slot but resets its expiry
  // and empties its variables.
  if (m_session.find(key) == m_session.end()) MakeRoom();
  _SessionV& session = m_session[key];
  session.time_expire = time_expire;
  session.session_var.clear();
}

String CWebSessions::NewSession(long time_expire) {
  CSessionGuard hold(m_lock_session);
  String name = RandomName();
  while (m_session.find(name) != m_session.end()) name = RandomName();
  MakeRoom();
  m_session[name].time_expire = time_expire;
  return name;
}

void CWebSessions::DeleteSession(const char* name) {
  if (name == nullptr) return;
  CSessionGuard hold(m_lock_session);
  m_session.remove(String(name));
}

void CWebSessions::WriteSessionVar(const char* session_name, const char* var_name, const char* var_value) {
  if (session_name == nullptr || var_name == nullptr || var_value == nullptr) return;
  CSessionGuard hold(m_lock_session);
  auto found = m_session.find(String(session_name));
  // An expired session that maintenance has not yet removed accepts no writes and, below, yields
  // no reads.
  if (found == m_session.end() || Expired(found->data)) return;
  found->data.session_var[String(var_name)] = String(var_value);
}

void CWebSessions::GetSessionVar(String& res, const char* session_name, const char* var_name) {
  if (session_name == nullptr || var_name == nullptr) return;
  CSessionGuard hold(m_lock_session);
  auto found = m_session.find(String(session_name));
  if (found == m_session.end() || Expired(found->data)) return;
  auto var = found->data.session_var.find(String(var_name));
  // res keeps its previous value when the session or the variable is missing.
  if (var != found->data.session_var.end()) res = var->data;
}

void CWebSessions::SessionMaintenance() {
  CSessionGuard hold(m_lock_session);
  RemoveExpired();
}

void CWebSessions::Clear() {
  CSessionGuard hold(m_lock_session);
  m_session.clear();
}

int CWebSessions::Count() {
  CSessionGuard hold(m_lock_session);
  return m_session.size();
}
