/*
 * Parses one administration request on the server and sends its response back. Read clears the
 * request, cuts the message at its first end marker and indexes its markers. It then reads the
 * command, column count, record count and key digest, and may compare the digest with the key. It
 * keeps the numbered row elements up to the record count, checks them against the cell budget and
 * deciphers each into a VX_Array that GetRow hands out in order. On the response side, Init gives
 * the key and socket, AddNew and SetFieldAt fill the cells, and Send turns them into one message
 * and writes it.
 */
#include "engines/clients/admin_request.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/socketcomm.h"

// Resets the bookmark, so GetRow starts again from the first row; md5_key and m_tag keep their
// values.
void CServerBrevantRequest::Clear() {
  m_rows.clear();
  m_col_count = 0;
  m_record_count = 0;
  m_cmd = 0;
  m_bookmark = 0;
}

bool CServerBrevantRequest::Parse(String& dati, const char* key) {
  if (dati.GetLength() == 0 || key == nullptr) return false;
  // Read runs with check_key false, so the key digest is read but never compared; any outcome
  // other than kParsed becomes false.
  return Read(std::string_view(dati.GetData(), dati.GetLength()), key, false) == Outcome::kParsed;
}

CServerBrevantRequest::Outcome CServerBrevantRequest::ParseChecked(std::string_view message, const char* key) {
  if (message.empty() || key == nullptr) return Outcome::kRefused;
  return Read(message, key, true);
}

CServerBrevantRequest::Outcome CServerBrevantRequest::Read(std::string_view message, const char* key, bool check_key) {
  Clear();
  const std::size_t end = message.find(kAdminEndMarker);
  // The cut keeps the end marker itself and drops everything after it, so bytes trailing the first
  // marker are never indexed.
  if (end != std::string_view::npos) message = message.substr(0, end + kAdminEndMarker.size());
  AdminMarkerIndex index;
  index.Build(message, false);
  m_cmd = AdminNumber(index.Element("cmd"));
  // Clamped into the range of a short, so a header value of 40000 becomes 32767 instead of
  // wrapping to a negative count.
  m_col_count = static_cast<short>(std::clamp(AdminNumber(index.Element("c")), -32768, 32767));
  m_record_count = AdminNumber(index.Element("r"));
  md5_key = std::string(index.Element("kmd5")).c_str();
  // Lower-cased before the comparison below, so the digest is compared in one letter case.
  md5_key.MakeLower();
  // A mismatch returns before any row is looked at; the header fields read above stay set.
  if (check_key && !AdminKeyMatches(std::string_view(md5_key.GetData(), md5_key.GetLength()), key))
    return Outcome::kBadKey;
  // A record count of 0 or below reads no rows and still counts as parsed.
  if (m_record_count < 1) return Outcome::kParsed;
  std::vector<std::string_view> held;
  for (int n : index.Numbered('r')) {
    // Row numbers above the record count end the walk, and empty row elements are skipped, so
    // fewer rows may be held than the header announces.
    if (n > m_record_count) break;
    const std::string_view row = index.Element("r" + std::to_string(n));
    if (!row.empty()) held.push_back(row);
  }
  // Every held row gets all its columns, so the cap is checked before any
  // row is built.
  if (static_cast<long long>(held.size()) * std::max<int>(m_col_count, 1) > AdminCellBudget(message.size())) {
    // A column count of 0 or below still costs one cell per row: 5 held rows with c=0 count as 5
    // cells. Clear also zeroes the header values just read.
    Clear();
    return Outcome::kTooManyCells;
  }
  // Rows that do not overlap are indexed one by one, which keeps the work
  // linear and the index small; rows nested in each other (never written
  // by a writer of the format) share one index of every cell marker.
  std::size_t row_bytes = 0;
  for (std::string_view row : held) row_bytes += row.size();
  AdminMarkerIndex all_cells, cells;
  // Row texts larger in sum than the message can only overlap, so only then is the one shared
  // index built, and only once.
  if (row_bytes > message.size()) all_cells.Build(message);
  for (std::string_view row : held) {
    // The row's offset inside the message; it bounds AdminReadRow to that row's part of the shared
    // index.
    const std::size_t from = static_cast<std::size_t>(row.data() - message.data());
    auto array = std::make_unique<VX_Array>();
    if (row_bytes > message.size()) {
      AdminReadRow(all_cells, from, from + row.size(), m_col_count, key, *array);
    } else {
      // The per-row index is rebuilt for each row, with offsets counted from the row's start,
      // hence the range 0 to row.size().
      cells.Build(row);
      AdminReadRow(cells, 0, row.size(), m_col_count, key, *array);
    }
    m_rows.push_back(std::move(array));
  }
  return Outcome::kParsed;
}

// The first opening tag and the first closing tag are found independently of each other. When the
// closing tag starts before the opening one ends, m_tag stays empty. m_tag is reused, so the
// pointer returned lasts only until the next call.
const char* CServerBrevantRequest::GetTagXML(const char* stag, String& tdati) {
  m_tag = "";
  if (stag == nullptr || tdati.GetLength() == 0) return m_tag.GetData() ? m_tag.GetData() : "";
  const std::string_view text(tdati.GetData(), tdati.GetLength());
  const std::string open = std::string("<") + stag + ">", close = std::string("</") + stag + ">";
  const std::size_t a = text.find(open), c = text.find(close);
  if (a != std::string_view::npos && c != std::string_view::npos && c >= a + open.size())
    m_tag = std::string(text.substr(a + open.size(), c - a - open.size())).c_str();
  return m_tag.GetData() ? m_tag.GetData() : "";
}

VX_Array* CServerBrevantRequest::GetRow() {
  // Bounded by the rows actually held as well as by the record count, since skipped empty rows
  // make m_rows shorter.
  if (m_record_count < 1 || m_bookmark >= m_record_count || m_bookmark >= static_cast<int>(m_rows.size()))
    return nullptr;
  return m_rows[m_bookmark++].get();
}

// ---------------------------------------------------------------- response

void CServerBrevantRespose::Init(const char* key, CSocketComm* pclient) {
  m_key = key == nullptr ? "" : key;
  m_pclient = pclient;
}

int CServerBrevantRespose::Send(int cmd, int ack) {
  // Without socket or key, nothing is built and the cells stay for a later Send.
  if (m_pclient == nullptr || m_key.GetLength() == 0) return 0;
  const std::string message = AdminResponseText(cmd, ack, m_cells);
  // The cells are cleared once the text exists, so a failed write also loses them.
  Clear();
  using Clock = std::chrono::steady_clock;
  constexpr auto kStall = std::chrono::milliseconds(1000);
  auto deadline = Clock::now() + kStall;
  std::size_t written = 0;
  while (written < message.size()) {
    // Each call writes at most 2^30 bytes, so the count fits the int that Send takes.
    const int chunk = static_cast<int>(std::min<std::size_t>(message.size() - written, 1 << 30));
    const int sent = m_pclient->Send(message.data() + written, chunk, 300);
    if (sent < 0) break;
    if (sent > 0) {
      written += static_cast<std::size_t>(sent);
      // Only progress moves the deadline; calls that write nothing for a full second end the loop.
      deadline = Clock::now() + kStall;
    } else if (Clock::now() >= deadline) {
      break;
    }
  }
  if (written == message.size()) return 1;
  const int fd = m_pclient->GetSocket();
  // Both directions are shut so the peer never reads half an answer as a whole one; the descriptor
  // itself stays open.
  if (fd > 0) shutdown(fd, SHUT_RDWR);  // the owner closes the descriptor
  return 0;
}
