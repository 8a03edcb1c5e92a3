// Arbitrary bytes through the administration format: the server's framing
// with random splits, the checked and unchecked parse of each message, and
// the client's answer reader over the same bytes. Each parsed request is
// answered with its own rows, and that answer must read back the same
// however it is split. The first byte seeds the split points.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/str.h"
#include "engines/clients/admin_answer_reader.h"
#include "engines/clients/admin_framer.h"
#include "engines/clients/admin_request.h"

namespace {

constexpr const char* kKey = "k3y";

struct Summary {
  AdminAnswerReader::Status status;
  int cmd, cols, records, error;
  std::size_t rows;
};

Summary Read(const std::string& text, unsigned seed) {
  AdminAnswerReader reader(kKey);
  AdminAnswerReader::Status status = AdminAnswerReader::Status::kNeedMore;
  for (std::size_t at = 0; at < text.size() && status == AdminAnswerReader::Status::kNeedMore;) {
    std::size_t len = seed == 0 ? text.size() : 1 + (seed * (at + 7)) % 13;
    if (len > text.size() - at) len = text.size() - at;
    status = reader.Feed(text.data() + at, len);
    at += len;
  }
  return {status, reader.cmd, reader.cols, reader.records, reader.error, reader.rows.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned seed = data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  AdminFramer framer;
  std::string_view piece;
  bool dropped = false;  // the server drops a connection whose message is too large
  for (std::size_t at = 0; at < text.size() && !dropped;) {
    const std::size_t len = std::min<std::size_t>(text.size() - at, 1 + (seed + at) % 17);
    framer.Feed(text.data() + at, static_cast<int>(len));
    at += len;
    for (AdminFramer::Status status; (status = framer.Next(piece)) != AdminFramer::Status::kNeedMore;) {
      if (status == AdminFramer::Status::kTooLarge) {
        dropped = true;
        break;
      }
      if (status != AdminFramer::Status::kMessage) continue;  // the header alone
      const std::string message(piece);
      CServerBrevantRequest checked, plain;
      checked.ParseChecked(message, kKey);
      String copy(message.c_str());
      plain.Parse(copy, kKey);
      AdminCells cells;
      int held = 0;
      for (VX_Array* row; (row = plain.GetRow()) != nullptr; ++held) {
        cells.AddNew();
        cells.SetText(1, "x", kKey);
        const int len = row->GetLenValue("c1");
        if (len > 0) cells.SetBinary(2, row->GetB("c1"), len, kKey);
      }
      // The header's count is kept as sent, negative ones included; no more
      // rows than a positive count are ever held.
      if (held > std::max(plain.GetRecordCount(), 0)) std::abort();
      const Summary echo = Read(AdminResponseText(plain.GetCmd(), 0, cells), seed | 1);
      if (echo.status != AdminAnswerReader::Status::kDone || echo.records != held ||
          echo.rows != static_cast<std::size_t>(held) || echo.cmd != plain.GetCmd())
        std::abort();
    }
  }

  Read(text, 0);
  Read(text, seed | 1);
  return 0;
}
