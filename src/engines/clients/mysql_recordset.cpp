/*
 * Keeps the result set of one query on a CBrevantMysqlConn and reads it row by row. Open joins the
 * record set to the connection's shared link and registers it in open_sets. Close and the
 * connection's CloseHandle both end in Detach, which frees the result and clears m_dbconn. Every
 * read takes the link's lock and then checks m_dbconn, so a record set whose connection closed or
 * was destroyed answers as empty.
 */
#include "engines/clients/mysql_recordset.h"

#include "base/criticalsession.h"
#include "engines/clients/mysql_conn.h"

CBrevantMysqlRecordSet::~CBrevantMysqlRecordSet() { Close(); }

int CBrevantMysqlRecordSet::Open(const char* sqlquery, CBrevantMysqlConn* dbconn) {
  if (sqlquery == nullptr || dbconn == nullptr) return 0;
  // Moving to another connection first closes on the old one, because the link and its lock must
  // be the new connection's.
  if (m_dbconn != dbconn) {
    Close();
    m_link = dbconn->m_link;
  }
  CSessionGuard guard(m_link->lock);
  // The set is registered only while unregistered: reopening on the same connection reuses its
  // entry in open_sets.
  if (m_dbconn == nullptr) {
    m_dbconn = dbconn;
    m_link->open_sets.append(this);
  }
  const CMysqlClientApi& api = dbconn->m_api;
  if (dbconn->m_handle == nullptr) return 0;
  // The previous result is freed before the new query runs, so the set holds at most one result.
  if (m_result != nullptr && api.free_result != nullptr) api.free_result(m_result);
  m_result = nullptr;
  if (api.query != nullptr && api.query(dbconn->m_handle, sqlquery) == 0 && api.store_result != nullptr)
    m_result = api.store_result(dbconn->m_handle);
  // Both a failed query and a statement without rows leave the result null. ForgetIfLost acts only
  // on the lost-connection errors.
  if (m_result == nullptr) dbconn->ForgetIfLost();
  return m_result != nullptr ? 1 : 0;
}

void CBrevantMysqlRecordSet::Close() {
  if (m_link == nullptr) return;
  {
    CSessionGuard guard(m_link->lock);
    if (m_dbconn != nullptr) {
      Vector<CBrevantMysqlRecordSet*>& sets = m_link->open_sets;
      for (int i = 0; i < sets.size(); ++i)
        if (sets[i] == this) {
          sets.remove(i);
          break;
        }
      Detach();
    }
  }
  m_link.reset();
}

void CBrevantMysqlRecordSet::Detach() {
  // Runs under the link's lock with m_dbconn set; both callers check that first.
  if (m_result != nullptr && m_dbconn->m_api.free_result != nullptr) m_dbconn->m_api.free_result(m_result);
  m_result = nullptr;
  m_dbconn = nullptr;
}

int CBrevantMysqlRecordSet::RecordCount() {
  if (m_link == nullptr) return 0;
  CSessionGuard guard(m_link->lock);
  if (m_dbconn == nullptr || m_result == nullptr || m_dbconn->m_handle == nullptr) return 0;
  const CMysqlClientApi& api = m_dbconn->m_api;
  // The library's 64-bit row count is narrowed to int.
  return api.num_rows != nullptr ? static_cast<int>(api.num_rows(m_result)) : 0;
}

VX_Array* CBrevantMysqlRecordSet::FetchRow() {
  if (m_link == nullptr) return nullptr;
  CSessionGuard guard(m_link->lock);
  if (m_dbconn == nullptr || m_result == nullptr || m_dbconn->m_handle == nullptr) return nullptr;
  const CMysqlClientApi& api = m_dbconn->m_api;
  if (api.fetch_row == nullptr) return nullptr;
  const unsigned int columns = api.num_fields != nullptr ? api.num_fields(m_result) : 0;
  char** row = api.fetch_row(m_result);
  if (row == nullptr) return nullptr;
  m_rs.Reset();
  // Columns pair with names by index, and a column without a name or a value adds nothing.
  for (unsigned int i = 0; i < columns && api.fetch_field_direct != nullptr; ++i) {
    void* field = api.fetch_field_direct(m_result, i);
    const char* name = field != nullptr ? *static_cast<char**>(field) : nullptr;
    if (name != nullptr && row[i] != nullptr) m_rs.AddValueS(name, row[i]);
  }
  return &m_rs;
}
