// The server's side of one administration exchange: the request it parsed and
// the response a command script builds and sends back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/str.h"
#include "base/vx_array.h"
#include "engines/clients/admin_protocol.h"

class CSocketComm;

class CServerBrevantRequest {
public:
  // How a checked parse ended.
  enum class Outcome { kParsed, kRefused, kBadKey, kTooManyCells };

  CServerBrevantRequest() { Clear(); }
  ~CServerBrevantRequest() { Clear(); }
  CServerBrevantRequest(const CServerBrevantRequest&) = delete;
  CServerBrevantRequest& operator=(const CServerBrevantRequest&) = delete;

  void Clear();
  // Reads the message in dati (up to its first end marker), deciphering the
  // cells with key. False, request unchanged, for an empty text or a null
  // key; false, request cleared, when the rows would exceed AdminCellBudget.
  bool Parse(String& dati, const char* key);
  // Parse that checks the header's key digest against key before any row is
  // deciphered; kBadKey leaves only the header read.
  Outcome ParseChecked(std::string_view message, const char* key);
  // The content of the first element named stag in tdati ("" when absent);
  // valid until the next call.
  const char* GetTagXML(const char* stag, String& tdati);

  int GetCmd() const { return m_cmd; }
  int GetRecordCount() const { return m_record_count; }
  int GetColCount() const { return m_col_count; }
  // The next row held, or null; the rows stay owned by the request.
  VX_Array* GetRow();

  String md5_key;

private:
  Outcome Read(std::string_view message, const char* key, bool check_key);

  short m_col_count = 0;
  int m_record_count = 0;
  int m_cmd = 0;
  std::vector<std::unique_ptr<VX_Array>> m_rows;
  int m_bookmark = 0;
  String m_tag;
};

class CServerBrevantRespose {
public:
  CServerBrevantRespose() { Clear(); }
  ~CServerBrevantRespose() { m_pclient = nullptr; }
  CServerBrevantRespose(const CServerBrevantRespose&) = delete;
  CServerBrevantRespose& operator=(const CServerBrevantRespose&) = delete;

  void Init(const char* key, CSocketComm* pclient);
  void Clear() { m_cells.Clear(); }
  void AddNew() { m_cells.AddNew(); }
  void SetFieldAt(int col, const char* value) { m_cells.SetText(col, value, m_key.GetData()); }
  void SetFieldBinaryAt(int col, void* value, int lendati) { m_cells.SetBinary(col, value, lendati, m_key.GetData()); }
  // Builds and writes the message, clearing the response. 1 when the whole
  // message was written; 0 without socket or key (nothing cleared), or when
  // the write failed or stalled for a second, which also shuts the
  // connection down: a half-sent answer would corrupt the stream.
  int Send(int cmd, int ack);
  int GetRecordCount() const { return m_cells.GetRowNumber(); }
  int GetColCount() const { return m_cells.GetHighestColumn(); }

private:
  AdminCells m_cells;
  String m_key;
  CSocketComm* m_pclient = nullptr;
};
