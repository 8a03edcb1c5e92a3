/*
 * Implements the script-side administration client. A process-wide key and port, published under a
 * lock, serve as defaults for connections built with empty texts. The connection holds host, port,
 * key and time-out, and enciphers or deciphers single cells into a reused buffer. The record set
 * gathers cells to send. Query holds the connection's session guard while it drains stale input,
 * writes the request and feeds the answer to an AdminAnswerReader until it is done.
 */
#include "engines/clients/brevant_client.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "engines/clients/admin_answer_reader.h"

namespace {

std::mutex g_published_lock;
int g_published_port = 0;
// Kept apart from the key text, so a published empty key differs from no key published.
bool g_key_published = false;
std::string g_published_key;

bool IsEmpty(const String& text) { return text.GetLength() == 0; }

using Clock = std::chrono::steady_clock;

// 10 x the time-out, computed without overflow.
Clock::duration StallLimit(int msec) { return std::chrono::milliseconds(10ll * std::max(msec, 0)); }

}  // namespace

void SetFromWebServerkeyPort(String* key, int port) {
  std::lock_guard<std::mutex> hold(g_published_lock);
  g_published_port = port;
  g_key_published = key != nullptr;
  // Only connections built after this call take the new values, since the three-text constructor
  // reads them once.
  g_published_key = key != nullptr && key->GetData() != nullptr ? key->GetData() : "";
}

// ---------------------------------------------------------------- connection

VX_Brevant_Connection::VX_Brevant_Connection() : m_host(""), m_port(""), m_key("") {}

VX_Brevant_Connection::VX_Brevant_Connection(const char* host, const char* port, const char* key)
    : m_host(host ? host : ""), m_port(port ? port : ""), m_key(key ? key : "") {
  if (IsEmpty(m_host)) m_host = "127.0.0.1";
  std::lock_guard<std::mutex> hold(g_published_lock);
  // A published port of 0 counts as none, and the port is taken as its decimal text.
  if (IsEmpty(m_port) && g_published_port != 0) m_port = String(g_published_port);
  if (IsEmpty(m_key) && g_key_published) m_key = g_published_key.c_str();
}

void VX_Brevant_Connection::SetOptions(const char* host, const char* port, const char* key) {
  m_host = host ? host : "";
  m_port = port ? port : "";
  m_key = key ? key : "";
  // No defaults are applied here: an empty host, port or key stays empty, and Connect then returns
  // 0.
  m_time_out_msec = 100;
}

int VX_Brevant_Connection::Connect() {
  if (IsEmpty(m_host) || IsEmpty(m_port) || IsEmpty(m_key)) return 0;
  CSessionGuard hold(*this);
  const bool local = m_host == "localhost" || m_host == "LOCALHOST" || m_host == "127.0.0.1";
  // Computed as long long, so 10 x the time-out cannot overflow: 100 ms gives 1000, 500 gives
  // 5000, and a negative time-out gives 1000.
  const long long limit = std::clamp(10ll * m_time_out_msec, 1000ll, 0x7fffffffll);
  return ConnectTo(m_host.GetData(), m_port.GetData(), AF_INET, SOCK_STREAM, local ? "127.0.0.1" : nullptr,
                   static_cast<int>(limit))
             ? 1
             : 0;
}

void VX_Brevant_Connection::Disconnect() {
  // Takes the same session guard as Query, so the socket is not closed in the middle of an
  // exchange on this connection.
  CSessionGuard hold(*this);
  CloseComm();
}

const char* VX_Brevant_Connection::EnCrypt(const char* dati) {
  // A null text gets length 0, which the overload below answers with an empty result.
  return EnCrypt(dati, dati ? static_cast<int>(std::strlen(dati)) : 0);
}

const char* VX_Brevant_Connection::EnCrypt(const char* dati, int lendati) {
  m_buffer_res = "";
  // A length outside 1 to kAdminMaxBinaryCell leaves the result empty.
  if (dati != nullptr && lendati >= 1 && lendati <= kAdminMaxBinaryCell)
    m_buffer_res = AdminEncipher(dati, lendati, m_key.GetData()).c_str();
  return m_buffer_res.GetData();
}

const char* VX_Brevant_Connection::DeCrypt(const char* dati) {
  m_buffer_res = "";
  if (dati == nullptr) return m_buffer_res.GetData();
  // Clearing the low bit drops the last character of an odd-length text: 7 characters are read as
  // 6.
  const std::string bytes = AdminDecipher(std::string_view(dati, std::strlen(dati) & ~std::size_t{1}), m_key.GetData());
  // Stored with its length, so zero bytes inside the result are kept.
  m_buffer_res.SetBuffer(bytes.data(), static_cast<int>(bytes.size()));
  return m_buffer_res.GetData() ? m_buffer_res.GetData() : "";
}

// ---------------------------------------------------------------- record set

void VX_Brevant_Recordset::Reset() {
  // Clears the cells to be sent as well as the last answer; ResetAnswer alone keeps the cells.
  m_cells.Clear();
  ResetAnswer();
}

void VX_Brevant_Recordset::ResetAnswer() {
  m_count_record_query = m_count_col_query = m_error = m_cmd = 0;
  m_rows.clear();
  m_bookmark = 0;
}

void VX_Brevant_Recordset::SetFieldAt(int col, const char* value) {
  // The cell is enciphered with the connection's key, so without a connection the value is
  // dropped.
  if (m_conn != nullptr) m_cells.SetText(col, value, m_conn->GetKey());
}

void VX_Brevant_Recordset::SetFieldBinaryAt(int col, void* value, int len) {
  if (m_conn != nullptr) m_cells.SetBinary(col, value, len, m_conn->GetKey());
}

VX_Array* VX_Brevant_Recordset::GetRow() {
  // Also bounded by the rows held, which the answer reader may have delivered in fewer numbers
  // than the record count.
  if (m_count_record_query < 1 || m_bookmark >= m_count_record_query || m_bookmark >= static_cast<int>(m_rows.size()))
    return nullptr;
  return m_rows[m_bookmark++].get();
}

// Only Exchange calls this, after Query has checked m_conn. close true also drops the answer and
// closes the socket; both paths set 300.
bool VX_Brevant_Recordset::Fail(bool close) {
  if (close) {
    ResetAnswer();
    m_conn->CloseComm();
  }
  m_error = 300;
  return false;
}

bool VX_Brevant_Recordset::Query(int cmd) {
  if (m_conn == nullptr) {
    m_error = 300;
    return false;
  }
  // The guard is held for the whole exchange, including its receive loop.
  CSessionGuard hold(*m_conn);
  return Exchange(cmd);
}

bool VX_Brevant_Recordset::Exchange(int cmd) {
  const int wait = m_conn->GetTimeOut();
  // Refused before anything is read or sent, so the cells and the previous answer stay.
  if (wait <= 0 || !m_conn->IsOpen()) return Fail(false);
  char piece[4096];
  // Whatever waits now belongs to no request of ours (a second answer).
  for (int got; (got = m_conn->Riceve(piece, sizeof(piece), 0)) != 0;)
    if (got < 0) return Fail(true);

  // The request carries a digest of the key, not the key itself.
  const std::string request = AdminRequestText(cmd, AdminKeyDigest(m_conn->GetKey()), m_cells);
  auto deadline = Clock::now() + StallLimit(wait);
  for (std::size_t sent = 0; sent < request.size();) {
    // The stall deadline is only moved by bytes written, so calls that write nothing for 10 x the
    // time-out fail the exchange.
    if (Clock::now() >= deadline) return Fail(true);
    const int chunk = static_cast<int>(std::min<std::size_t>(request.size() - sent, 1 << 30));
    const int result = m_conn->Send(request.data() + sent, chunk, wait);
    if (result < 0) return Fail(true);
    if (result > 0) {
      sent += static_cast<std::size_t>(result);
      deadline = Clock::now() + StallLimit(wait);
    }
  }

  // The cells are dropped only once the whole request has left; a failure while sending keeps
  // them, since Fail calls only ResetAnswer.
  Reset();
  AdminAnswerReader reader(m_conn->GetKey());
  deadline = Clock::now() + StallLimit(wait);
  for (;;) {
    if (Clock::now() >= deadline) return Fail(true);
    const int got = m_conn->Riceve(piece, sizeof(piece), wait);
    if (got < 0) return Fail(true);
    // A read with no bytes leaves the deadline where it was, so silence counts toward the stall.
    if (got == 0) continue;
    const AdminAnswerReader::Status status = reader.Feed(piece, static_cast<std::size_t>(got));
    if (status == AdminAnswerReader::Status::kTooLarge) return Fail(true);
    // The counts are copied after every piece; a later failure zeroes them again through Fail.
    m_cmd = reader.cmd;
    m_count_col_query = reader.cols;
    m_count_record_query = reader.records;
    m_error = reader.error;
    if (status == AdminAnswerReader::Status::kDone) {
      // The rows are taken only from a finished answer.
      m_rows = std::move(reader.rows);
      return true;
    }
    deadline = Clock::now() + StallLimit(wait);
  }
}
