// The client's reader of one answer: takes the header once "</h>" has come,
// each row once its closing marker has come, and ends at the end marker. It
// reads from an offset, so every received byte is looked at a bounded number
// of times, and it refuses an answer past kAdminMaxMessage bytes or
// more cells than AdminCellBudget allows for the bytes received.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/vx_array.h"
#include "engines/clients/admin_protocol.h"

class AdminAnswerReader {
public:
  enum class Status { kNeedMore, kDone, kTooLarge };

  explicit AdminAnswerReader(const char* key) : m_key(key == nullptr ? "" : key) {}
  Status Feed(const char* data, std::size_t len);

  // Header values; each stays 0 unless its element came with a value.
  int cmd = 0;
  int cols = 0;
  int records = 0;
  int error = 0;
  std::vector<std::unique_ptr<VX_Array>> rows;

private:
  void ReadHeader(std::size_t header_end);
  // False when the row would pass the cell cap.
  bool ReadRows();

  std::string m_key;
  std::string m_buffer;
  AdminMarkerIndex m_row_index;  // kept so its storage is reused row after row
  std::size_t m_pos = 0;         // the logical start of what is left to read
  bool m_header = false;
  bool m_body = false;
  int m_next_row = 1;
  std::size_t m_scan_header = 0, m_scan_body = 0, m_scan_row = 0, m_scan_end = 0;
};
