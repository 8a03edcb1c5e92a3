#pragma once

#include "base/criticalsession.h"
#include "base/str.h"
#include "base/win_compatible.h"

// The SMTP sessions open per client address, as registered by the scripts;
// an address is held once for each of its sessions. Addresses compare as
// exact texts. The object is its own lock; every public operation but Find
// takes it.
class CIP_Session : public CCriticalSession {
public:
  CIP_Session() = default;

  void AddSession(const char* ip);
  // Adds the session only when the address then holds no more than the
  // limit, checked and added under one lock; false when refused.
  bool AddSessionWithinLimit(const char* ip);
  // Removes one entry of the address; false when it held none.
  bool RemoveSession(const char* ip);
  int GetSessionIP(const char* ip);
  // True when the address holds more sessions than the limit.
  bool IsIpInMaxSession(const char* ip);
  void SetMaxSessionFromIP(int tmax);
  int GetNumberOfSession();
  // The most entries held at once.
  int GetMaxStat();
  // The entries of the address; the caller holds the lock.
  int Find(const char* ip);

private:
  // Adds an entry; the caller holds the lock.
  void Append(const char* ip);

  CArray<String, const String&> m_session;
  int m_max_stats = 0;
  int m_max_session_form_ip = 3;
};

// The registrations one SMTP session made, so that its end removes exactly
// those: never another session's entry, never one it did not add. One worker
// thread uses an object; the table does the locking.
class CIP_SessionRegistrations {
public:
  explicit CIP_SessionRegistrations(CIP_Session* table = nullptr) : m_table(table) {}
  ~CIP_SessionRegistrations() { RemoveAll(); }

  CIP_SessionRegistrations(const CIP_SessionRegistrations&) = delete;
  CIP_SessionRegistrations& operator=(const CIP_SessionRegistrations&) = delete;

  // Changes the table; registrations made in the old one are removed first.
  void SetTable(CIP_Session* table);
  // Registers one session of the address and remembers it; with `limited`
  // only within the table's per-address limit. False when refused.
  bool Register(const char* ip, bool limited = false);
  int GetCount() const { return m_added.GetSize(); }
  // Removes every registration made through this object.
  void RemoveAll();

private:
  CIP_Session* m_table;
  CArray<String, const String&> m_added;
};
