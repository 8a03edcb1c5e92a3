// The result set of one query on a CBrevantMysqlConn, read row by row into
// an array of column name -> text. A record set belongs to one thread; its
// calls into the library run under its connection's lock.
#pragma once

#include <memory>

#include "base/vx_array.h"

class CBrevantMysqlConn;
struct CMysqlLink;

class CBrevantMysqlRecordSet {
public:
  CBrevantMysqlRecordSet() = default;
  // Frees the result set it still holds.
  ~CBrevantMysqlRecordSet();
  CBrevantMysqlRecordSet(const CBrevantMysqlRecordSet&) = delete;
  CBrevantMysqlRecordSet& operator=(const CBrevantMysqlRecordSet&) = delete;

  // Runs the statement on dbconn and keeps its result set: 1 when one is
  // held (a query that gives rows), else 0 (no statement or connection, an
  // error, a statement without result such as an update).
  int Open(const char* sqlquery, CBrevantMysqlConn* dbconn);
  // Frees the result set and forgets the connection.
  void Close();
  // Rows of the result set; 0 without one.
  int RecordCount();
  // The next row as column name -> text (a SQL NULL column is absent; a text
  // ends at its first zero byte), kept in this record set until the next
  // row; null after the last row or without a result set.
  VX_Array* FetchRow();
  // Where FetchRow puts its rows.
  VX_Array* Row() { return &m_rs; }

private:
  friend class CBrevantMysqlConn;
  // Called by the connection under its lock: frees the result set and
  // leaves the record set closed.
  void Detach();

  void* m_result = nullptr;
  CBrevantMysqlConn* m_dbconn = nullptr;
  VX_Array m_rs;
  // The lock of the connection it was opened on; it outlives the connection.
  std::shared_ptr<CMysqlLink> m_link;
};
