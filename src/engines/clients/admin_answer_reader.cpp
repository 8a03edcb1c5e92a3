/*
 * Reads one answer as it arrives: m_buffer only grows, m_pos walks forward through it past the
 * header and then rows 1, 2, 3 in turn, and each marker search keeps its own scan position so a
 * new Feed only looks at new bytes. Rows become VX_Array values through the shared
 * AdminMarkerIndex and AdminReadRow.
 */
#include "engines/clients/admin_answer_reader.h"

#include <algorithm>
#include <string_view>

#include "engines/clients/admin_protocol.h"

namespace {

// needle in buffer at or after floor, starting where the last failed search
// left off (scan), so bytes are not searched again.
std::size_t FindNew(const std::string& buffer, std::string_view needle, std::size_t& scan, std::size_t floor) {
  const std::size_t start = std::max(scan, floor);
  const std::size_t found = buffer.find(needle, start);
  // Not found: the next search starts one past the last start that could hold the whole needle,
  // for example at 7 for a 4-byte needle in 10 bytes.
  if (found == std::string::npos && buffer.size() >= needle.size())
    scan = std::max(start, buffer.size() - needle.size() + 1);
  return found;
}

}  // namespace

AdminAnswerReader::Status AdminAnswerReader::Feed(const char* data, std::size_t len) {
  if (data != nullptr) m_buffer.append(data, len);
  if (m_buffer.size() > kAdminMaxMessage) return Status::kTooLarge;
  // The header is taken first, so cols is set and m_pos is past "</h>" before the body and rows
  // are looked for.
  if (!m_header) {
    const std::size_t header_end = FindNew(m_buffer, "</h>", m_scan_header, m_pos);
    if (header_end != std::string::npos) ReadHeader(header_end);
  }
  if (!m_body) m_body = FindNew(m_buffer, "<b>", m_scan_body, m_pos) != std::string::npos;
  if (m_body && !ReadRows()) return Status::kTooLarge;
  return FindNew(m_buffer, kAdminEndMarker, m_scan_end, m_pos) != std::string::npos ? Status::kDone : Status::kNeedMore;
}

void AdminAnswerReader::ReadHeader(std::size_t header_end) {
  AdminMarkerIndex index;
  // Only the header's own text: what else has arrived depends on timing.
  index.Build(std::string_view(m_buffer).substr(m_pos, header_end - m_pos));
  auto take = [&index](const char* name, int& field) {
    const std::string_view value = index.Element(name);
    if (!value.empty()) field = AdminNumber(value);
  };
  take("cmd", cmd);
  take("c", cols);
  take("r", records);
  take("e", error);
  m_header = true;
  m_pos = header_end + 4;
}

bool AdminAnswerReader::ReadRows() {
  const long long cells_per_row = std::max(cols, 1);
  for (;;) {
    const std::string number = std::to_string(m_next_row);
    const std::string open = "<r" + number + ">", close = "</r" + number + ">";
    const std::size_t closing = FindNew(m_buffer, close, m_scan_row, m_pos);
    // Rows are taken strictly in number order; if one number never closes, later rows stay unread,
    // though Feed still reports kDone at the end marker.
    if (closing == std::string::npos) return true;
    const std::string_view before = std::string_view(m_buffer).substr(m_pos, closing - m_pos);
    const std::size_t opening = before.find(open);
    if (opening != std::string_view::npos && opening + open.size() < before.size()) {
      // Checked against the bytes up to this row's end: with cols 1000 and the row ending within
      // the first 65,536 bytes, the 66th row needs 66,000 cells and is refused.
      if (static_cast<long long>(rows.size() + 1) * cells_per_row > AdminCellBudget(closing + close.size()))
        return false;
      const std::string_view content = before.substr(opening + open.size());
      m_row_index.Build(content);
      auto row = std::make_unique<VX_Array>();
      AdminReadRow(m_row_index, 0, content.size(), cols, m_key.c_str(), *row);
      rows.push_back(std::move(row));
    }
    // A row lacking its opening marker or any content is passed over with its number used up; the
    // scan position, shared by every row's closing marker, restarts at the new m_pos.
    m_pos = closing + close.size();
    m_scan_row = m_pos;
    ++m_next_row;
  }
}
