/*
 * Counts open SMTP sessions per client address as one list entry per session. Public methods hold
 * the object's lock through CSessionGuard while calling Append and Find, which take no lock
 * themselves. CIP_SessionRegistrations records each address it added so that removal touches only
 * those entries.
 */
#include "core/ipsession.h"

namespace {

// A null address is treated as the empty text, so null and "" count as the same address.
const char* Text(const char* ip) { return ip != nullptr ? ip : ""; }

}  // namespace

void CIP_Session::AddSession(const char* ip) {
  CSessionGuard hold(*this);
  Append(ip);
}

bool CIP_Session::AddSessionWithinLimit(const char* ip) {
  CSessionGuard hold(*this);
  // With a limit of 3, two held entries give 2+1=3, which is not over the limit, so the session is
  // added; a third entry makes any further one refused.
  if (Find(ip) + 1 > m_max_session_form_ip) return false;
  Append(ip);
  return true;
}

bool CIP_Session::RemoveSession(const char* ip) {
  CSessionGuard hold(*this);
  // Only the first matching entry is removed, since each entry stands for one session.
  for (int i = 0; i < m_session.GetSize(); ++i) {
    if (m_session.GetAt(i) == Text(ip)) {
      m_session.RemoveAt(i);
      return true;
    }
  }
  return false;
}

int CIP_Session::GetSessionIP(const char* ip) {
  CSessionGuard hold(*this);
  return Find(ip);
}

bool CIP_Session::IsIpInMaxSession(const char* ip) {
  CSessionGuard hold(*this);
  // The test is strictly greater than, so 3 entries under a limit of 3 do not count as over.
  return Find(ip) > m_max_session_form_ip;
}

void CIP_Session::SetMaxSessionFromIP(int tmax) {
  CSessionGuard hold(*this);
  m_max_session_form_ip = tmax;
}

int CIP_Session::GetNumberOfSession() {
  CSessionGuard hold(*this);
  return m_session.GetSize();
}

int CIP_Session::GetMaxStat() {
  CSessionGuard hold(*this);
  return m_max_stats;
}

void CIP_Session::Append(const char* ip) {
  m_session.Add(String(Text(ip)));
  // m_max_stats only ever rises, keeping the peak entry count.
  if (m_session.GetSize() > m_max_stats) m_max_stats = m_session.GetSize();
}

int CIP_Session::Find(const char* ip) {
  int count = 0;
  for (int i = 0; i < m_session.GetSize(); ++i) {
    if (m_session.GetAt(i) == Text(ip)) ++count;
  }
  return count;
}

void CIP_SessionRegistrations::SetTable(CIP_Session* table) {
  // Setting the same table again keeps the existing registrations.
  if (table == m_table) return;
  RemoveAll();
  m_table = table;
}

bool CIP_SessionRegistrations::Register(const char* ip, bool limited) {
  // Without a table the session is accepted but not recorded, so GetCount stays 0.
  if (m_table == nullptr) return true;
  const String address(Text(ip));
  if (!limited) {
    m_table->AddSession(address);
  } else if (!m_table->AddSessionWithinLimit(address)) {
    return false;
  }
  // An address is recorded only after the table took it, so RemoveAll never removes a refused one.
  m_added.Add(address);
  return true;
}

void CIP_SessionRegistrations::RemoveAll() {
  if (m_table != nullptr) {
    // Each recorded entry removes one entry from the table, so an address registered twice is
    // removed twice.
    for (int i = 0; i < m_added.GetSize(); ++i) m_table->RemoveSession(m_added.GetAt(i));
  }
  m_added.RemoveAll();
}
