// The script-side administration client: one connection to the
// administration server, and the record set that sends one request over it
// and holds the rows of the answer.
#pragma once

#include <memory>
#include <vector>

#include "base/criticalsession.h"
#include "base/socketcomm.h"
#include "base/str.h"
#include "base/vx_array.h"
#include "engines/clients/admin_protocol.h"

// Publishes the administration key and port that connections built with
// empty texts take. The key text is copied under a lock; a null key
// publishes none.
void SetFromWebServerkeyPort(String* key, int port);

class VX_Brevant_Connection : public CSocketComm, public CCriticalSession {
public:
  VX_Brevant_Connection();
  // An empty host becomes "127.0.0.1", an empty port or key the published
  // one (when there is one).
  VX_Brevant_Connection(const char* host, const char* port, const char* key);
  ~VX_Brevant_Connection() override = default;

  // Sets the three texts as given and the time-out back to 100.
  void SetOptions(const char* host, const char* port, const char* key);
  // 0 for an empty host, port or key, or when the socket is already
  // connected. Gives up after 10 x the time-out, at least one second.
  int Connect();
  void Disconnect();
  int IsConnected() { return IsOpen() ? 1 : 0; }
  void SetTimeOut(int msec) { m_time_out_msec = msec; }
  int GetTimeOut() const { return m_time_out_msec; }
  // The cell encoding of a text, or of lendati bytes (1 to the binary cell
  // limit); valid until the next EnCrypt or DeCrypt.
  const char* EnCrypt(const char* dati);
  const char* EnCrypt(const char* dati, int lendati);
  // The bytes of a hex text, readable past a zero byte.
  const char* DeCrypt(const char* dati);
  const char* GetKey() { return m_key.GetData() ? m_key.GetData() : ""; }

private:
  String m_buffer_res;
  String m_host;
  String m_port;
  String m_key;
  int m_time_out_msec = 100;
};

class VX_Brevant_Recordset {
public:
  explicit VX_Brevant_Recordset(VX_Brevant_Connection* pconn) : m_conn(pconn) { Reset(); }
  ~VX_Brevant_Recordset() {
    Reset();
    m_conn = nullptr;
  }
  VX_Brevant_Recordset(const VX_Brevant_Recordset&) = delete;
  VX_Brevant_Recordset& operator=(const VX_Brevant_Recordset&) = delete;

  void Reset();
  void AddNew() { m_cells.AddNew(); }
  void SetFieldAt(int col, const char* value);
  void SetFieldBinaryAt(int col, void* value, int len);
  // One exchange. True only when the whole answer arrived. A failure once
  // sending started (error, stall of 10 x the time-out, an answer too large)
  // gives false and 300 and closes the connection, so a late answer never
  // reaches the next Query. With nothing sent (no connection, a time-out of
  // 0 or below) the cells stay.
  bool Query(int cmd);
  VX_Array* GetRow();
  int GetLastError() const { return m_error; }
  int GetRecordCount() const { return m_count_record_query; }
  int GetColCount() const { return m_count_col_query; }

private:
  void ResetAnswer();
  bool Fail(bool close);
  bool Exchange(int cmd);

  VX_Brevant_Connection* m_conn;
  AdminCells m_cells;
  int m_count_record_query = 0;
  int m_count_col_query = 0;
  int m_error = 0;
  int m_cmd = 0;
  int m_bookmark = 0;
  std::vector<std::unique_ptr<VX_Array>> m_rows;
};
