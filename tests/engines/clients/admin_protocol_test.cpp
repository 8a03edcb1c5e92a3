// The administration message format: building, parsing, framing and the
// client's streaming reader, without a network peer.
#include "engines/clients/admin_protocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "base/checksum_md5.h"
#include "base/str.h"
#include "base/utility.h"
#include "engines/clients/admin_answer_reader.h"
#include "engines/clients/admin_framer.h"
#include "engines/clients/admin_request.h"
#include "tests/base/loopback.h"

namespace {

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

std::string Digest(const char* key) { return AdminKeyDigest(key); }

std::string CellText(VX_Array* row, const char* name) {
  return std::string(static_cast<const char*>(row->GetB(name)), row->GetLenValue(name));
}

// The cells of a response built from rows of texts.
AdminCells Cells(const std::vector<std::vector<std::string>>& rows, const char* key = kKey) {
  AdminCells cells;
  for (const auto& row : rows) {
    cells.AddNew();
    for (std::size_t k = 0; k < row.size(); ++k) cells.SetText(static_cast<int>(k + 1), row[k].c_str(), key);
  }
  return cells;
}

AdminAnswerReader::Status ReadAll(AdminAnswerReader& reader, const std::string& text) {
  return reader.Feed(text.data(), text.size());
}

TEST(AdminMessage, ResponseForms) {
  AdminCells none;
  EXPECT_EQ(AdminResponseText(12, 0, none),
            "<brevant><h><cmd>0012</cmd><c>-1</c><r>0</r><e>0000</e></h><b></b></brevant>");
  for (int code : {300, 401, 501})
    EXPECT_EQ(AdminResponseText(7, code, Cells({{"x"}})),
              "<brevant><h><r>0</r><c>0</c><e>" + std::to_string(code) + "</e></h></brevant>\r\n");
  EXPECT_EQ(kAdminBusyReply.size(), 53u);

  // Command 7, one row with "ab": four hex digits, "a" ^ '0' and "b" ^ '1'.
  EXPECT_EQ(AdminResponseText(7, 0, Cells({{"ab"}})),
            "<brevant><h><cmd>0007</cmd><c>1</c><r>1</r><e>0000</e></h><b><r1><c1>5153</c1></r1></b></brevant>");
}

TEST(AdminMessage, CellsStopAtTheFirstGapAndCountTheLastRow) {
  AdminCells cells;
  cells.AddNew();
  cells.SetText(1, "a", kKey);
  cells.SetText(3, "c", kKey);  // beyond a gap: not sent
  cells.AddNew();
  cells.SetText(1, "x", kKey);
  cells.SetText(2, "y", kKey);
  cells.AddNew();  // an empty last row
  int cols = 7;
  const std::string body = cells.Body(&cols);
  EXPECT_EQ(body.find("<c3>"), std::string::npos);
  EXPECT_NE(body.find("<r3></r3>"), std::string::npos);
  EXPECT_EQ(cols, 0);
  EXPECT_EQ(cells.GetHighestColumn(), 3);

  EXPECT_FALSE(cells.SetText(0, "a", kKey));
  EXPECT_FALSE(cells.SetText(1, nullptr, kKey));
  std::string big(kAdminMaxBinaryCell + 1, 'z');
  EXPECT_FALSE(cells.SetBinary(1, big.data(), kAdminMaxBinaryCell + 1, kKey));
  EXPECT_FALSE(cells.SetBinary(1, big.data(), 0, kKey));
  EXPECT_TRUE(cells.SetBinary(1, big.data(), kAdminMaxBinaryCell, kKey));
}

TEST(AdminMessage, RequestRoundTrip) {
  // Uneven rows: the header carries the last row's count (2); the reader
  // fills row 1's missing cell and drops row 3's third.
  AdminCells cells = Cells({{"abc"}, {}, {"x", "y", "z"}, {"p", "q"}});
  const std::string text = AdminRequestText(9, Digest(kKey), cells);
  String message(text.c_str());
  CServerBrevantRequest request;
  ASSERT_TRUE(request.Parse(message, kKey));
  EXPECT_EQ(request.GetCmd(), 9);
  EXPECT_EQ(request.GetRecordCount(), 4);
  EXPECT_EQ(request.GetColCount(), 2);
  VX_Array* row = request.GetRow();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->GetLenValue("c1"), 3);  // "abc" travels as 3 binary bytes
  EXPECT_EQ(CellText(row, "c1"), "abc");
  EXPECT_STREQ(row->GetS("c2"), "");
  row = request.GetRow();  // the empty row 2 is not held
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(CellText(row, "c2"), "y");
  EXPECT_EQ(row->KeyExists("c3"), 0);
  ASSERT_NE(request.GetRow(), nullptr);
  EXPECT_EQ(request.GetRow(), nullptr);

  String empty("");
  EXPECT_FALSE(request.Parse(empty, kKey));
  EXPECT_FALSE(request.Parse(message, nullptr));
  EXPECT_EQ(request.GetCmd(), 9);  // unchanged by the refusals
}

TEST(AdminMessage, KeyCycleIncludesTheTerminator) {
  // 33 bytes under a 32-character key: byte 33 meets the key's zero, so it
  // is enciphered as itself, and byte 34 starts the key again.
  const std::string data(34, 'A');
  const std::string hex = AdminEncipher(data.data(), 34, kKey);
  EXPECT_EQ(hex.substr(64, 2), "41");
  EXPECT_EQ(hex.substr(66, 2), hex.substr(0, 2));
  EXPECT_EQ(AdminDecipher(hex, kKey), data);
}

TEST(AdminMessage, CipherMatchesTheSharedRoutines) {
  // Odd lengths, digits the shared reader takes oddly, upper case, junk.
  for (const char* hex : {"4142434", "0A62ff", "zz41", "4z41", "*?:;", "41\x80\xff\x34\x32", "0"}) {
    String shared;
    GetStrigDeCrypt(shared, hex, "key");
    const std::string ours = AdminDecipher(hex, "key");
    EXPECT_EQ(std::string(shared.GetData(), std::strlen(hex) / 2), ours.substr(0, std::strlen(hex) / 2)) << hex;
  }
  const std::string bytes = "any\x01\xfe text longer than the key";
  String shared;
  GetStrigEnCrypt(shared, bytes.c_str(), "key");
  EXPECT_EQ(AdminEncipher(bytes.data(), static_cast<int>(bytes.size()), "key"), shared.GetData());
}

TEST(AdminMessage, KeyCheck) {
  const std::string good = Digest(kKey);
  std::string upper = good;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string kmd5;
    CServerBrevantRequest::Outcome outcome;
  } cases[] = {
      {good, CServerBrevantRequest::Outcome::kParsed},
      {upper, CServerBrevantRequest::Outcome::kParsed},
      {Digest("other"), CServerBrevantRequest::Outcome::kBadKey},
      {good.substr(0, 31), CServerBrevantRequest::Outcome::kBadKey},
      {"", CServerBrevantRequest::Outcome::kBadKey},
  };
  for (const Case& c : cases) {
    CServerBrevantRequest request;
    EXPECT_EQ(request.ParseChecked(AdminRequestText(1, c.kmd5, Cells({{"x"}})), kKey), c.outcome) << c.kmd5;
    EXPECT_EQ(request.GetRow() != nullptr, c.outcome == CServerBrevantRequest::Outcome::kParsed);
  }
}

TEST(AdminMessage, HostileRequestsStayCheap) {
  const std::string kmd5 = Digest(kKey);
  const std::string head = "<brevant><h><cmd>1</cmd><kmd5>" + kmd5 + "</kmd5>";
  struct Case {
    std::string text;
    int rows;
  } cases[] = {
      {head + "<c>32767</c><r>2147483647</r></h><b><r1><c1>41</c1></r1></b></brevant>", 1},
      {head + "<c>1</c><r>99999999999999</r></h><b></b></brevant>", 0},         // saturates
      {head + "<c>1</c><r>2</r></h><b></r1><r1><c1>41</c1></b></brevant>", 0},  // close before open
      {head + "<c>1</c><r>2</r></h><b><r2><c1>41</c1></r2><r01>x</r01></b></brevant>", 1},
      {head + "<c>-5</c><r>1</r></h><b><r1><c1>41</c1></r1></b></brevant>", 1},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    CServerBrevantRequest request;
    EXPECT_EQ(request.ParseChecked(c.text, kKey), CServerBrevantRequest::Outcome::kParsed);
    int rows = 0;
    while (request.GetRow() != nullptr) ++rows;
    EXPECT_EQ(rows, c.rows) << c.text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  CServerBrevantRequest request;
  EXPECT_EQ(request.GetRecordCount(), 0);

  // More rows x columns than the cap: refused as a whole.
  std::string many = head + "<c>32767</c><r>200</r></h><b>";
  for (int n = 1; n <= 200; ++n) many += "<r" + std::to_string(n) + "><c1>41</c1></r" + std::to_string(n) + ">";
  many += "</b></brevant>";
  EXPECT_EQ(request.ParseChecked(many, kKey), CServerBrevantRequest::Outcome::kTooManyCells);
  EXPECT_EQ(request.GetRow(), nullptr);
}

// Announced columns that are not there cost cells too: a short message
// within the absolute cap must not make the reader build millions of empty
// ones, while a message that holds its cells gets them all.
TEST(AdminMessage, CellBudgetFollowsTheBytesReceived) {
  EXPECT_EQ(AdminCellBudget(0), kAdminFreeCells);
  EXPECT_EQ(AdminCellBudget(3'000'000), 3'000'000);
  EXPECT_EQ(AdminCellBudget(kAdminMaxMessage), kAdminMaxCells);

  const std::string head = "<brevant><h><cmd>1</cmd><kmd5>" + Digest(kKey) + "</kmd5>";
  std::string sparse = head + "<c>32767</c><r>100</r></h><b>";  // 3.3 M cells announced, 100 present
  for (int n = 1; n <= 100; ++n) sparse += "<r" + std::to_string(n) + "><c1>41</c1></r" + std::to_string(n) + ">";
  sparse += "</b></brevant>";
  const auto start = std::chrono::steady_clock::now();
  CServerBrevantRequest request;
  EXPECT_EQ(request.ParseChecked(sparse, kKey), CServerBrevantRequest::Outcome::kTooManyCells);
  AdminAnswerReader reader(kKey);
  EXPECT_EQ(ReadAll(reader, "<brevant><h><c>4000000</c><r>1</r></h><b><r1><c1>41</c1></r1></b></brevant>"),
            AdminAnswerReader::Status::kTooLarge);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  // 8 000 rows of 10 full cells: 80 000 cells, more than the free
  // allowance, fewer than the bytes.
  std::vector<std::vector<std::string>> rows(8000, std::vector<std::string>(10, "v"));
  const std::string full = AdminRequestText(1, Digest(kKey), Cells(rows));
  EXPECT_EQ(request.ParseChecked(full, kKey), CServerBrevantRequest::Outcome::kParsed);
  EXPECT_EQ(request.GetRecordCount(), 8000);
  AdminAnswerReader whole(kKey);
  EXPECT_EQ(ReadAll(whole, AdminResponseText(1, 0, Cells(rows))), AdminAnswerReader::Status::kDone);
  EXPECT_EQ(whole.rows.size(), 8000u);
}

// Every header, then its message, whatever the split; a message without
// "</h>" is its own header.
std::vector<std::string> Frame(AdminFramer& framer, std::string_view piece) {
  framer.Feed(piece.data(), static_cast<int>(piece.size()));
  std::vector<std::string> got;
  std::string_view text;
  for (AdminFramer::Status status;
       (status = framer.Next(text)) == AdminFramer::Status::kHeader || status == AdminFramer::Status::kMessage;)
    got.push_back((status == AdminFramer::Status::kHeader ? "H:" : "M:") + std::string(text));
  return got;
}

TEST(AdminFraming, SplitsAtEveryPositionAndKeepsTheRest) {
  const std::string one = AdminRequestText(1, Digest(kKey), Cells({{"a", "b"}}));
  const std::string two = AdminRequestText(2, Digest(kKey), Cells({{"c"}}));
  const std::string bare = "<brevant><kmd5>x</kmd5></brevant>";
  const std::string stream = one + two + bare;
  const std::vector<std::string> expected = {"H:" + one.substr(0, one.find("</h>") + 4),
                                             "M:" + one,
                                             "H:" + two.substr(0, two.find("</h>") + 4),
                                             "M:" + two,
                                             "H:" + bare,
                                             "M:" + bare};
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    AdminFramer framer;
    std::vector<std::string> got = Frame(framer, std::string_view(stream).substr(0, split));
    for (std::string& text : Frame(framer, std::string_view(stream).substr(split))) got.push_back(text);
    EXPECT_EQ(got, expected) << split;
  }

  AdminFramer framer;
  const std::string with_zero = one.substr(0, 20) + std::string(1, '\0') + "junk";
  framer.Feed(with_zero.data(), static_cast<int>(with_zero.size()));
  EXPECT_EQ(framer.Pending(), 20u);  // a zero byte ends what is taken
}

// A header is capped long before a message: a peer cannot make the server
// buffer more than kAdminMaxHeader bytes before its key is checked, and
// Room never asks for more. After the header a message may grow to its own
// cap, and the buffer of a large message is given back once it is taken.
TEST(AdminFraming, CapsHeaderAndMessage) {
  std::string_view text;
  {
    AdminFramer framer;
    EXPECT_EQ(framer.Room(1 << 20), kAdminMaxHeader + 1);
    const std::string junk(kAdminMaxHeader, 'x');
    framer.Feed(junk.data(), static_cast<int>(junk.size()));
    EXPECT_EQ(framer.Next(text), AdminFramer::Status::kNeedMore);
    EXPECT_EQ(framer.Room(1 << 20), 1u);
    framer.Feed("y", 1);
    EXPECT_EQ(framer.Next(text), AdminFramer::Status::kTooLarge);
  }
  {
    AdminFramer framer;
    const std::string late = "<brevant><h>" + std::string(kAdminMaxHeader, '0') + "</h></brevant>";
    framer.Feed(late.data(), static_cast<int>(late.size()));
    EXPECT_EQ(framer.Next(text), AdminFramer::Status::kTooLarge);
  }
  AdminFramer framer;
  const std::string header = "<brevant><h><cmd>0001</cmd></h><b>";
  framer.Feed(header.data(), static_cast<int>(header.size()));
  ASSERT_EQ(framer.Next(text), AdminFramer::Status::kHeader);
  EXPECT_EQ(text, "<brevant><h><cmd>0001</cmd></h>");
  EXPECT_EQ(framer.Room(1 << 20), 1u << 20);
  const std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 8; ++i) framer.Feed(chunk.data(), static_cast<int>(chunk.size()));
  const std::string next = "</b></brevant><brevant><h>";
  framer.Feed(next.data(), static_cast<int>(next.size()));
  ASSERT_EQ(framer.Next(text), AdminFramer::Status::kMessage);
  EXPECT_EQ(text.size(), header.size() + 8 * chunk.size() + 14);
  EXPECT_EQ(framer.Next(text), AdminFramer::Status::kNeedMore);
  EXPECT_EQ(framer.Pending(), 12u);
  EXPECT_LT(framer.Held(), 64u * 1024u);

  AdminFramer endless;
  endless.Feed(header.data(), static_cast<int>(header.size()));
  ASSERT_EQ(endless.Next(text), AdminFramer::Status::kHeader);
  AdminFramer::Status status = AdminFramer::Status::kNeedMore;
  for (int i = 0; i <= 64 && status == AdminFramer::Status::kNeedMore; ++i) {
    endless.Feed(chunk.data(), static_cast<int>(chunk.size()));
    status = endless.Next(text);
  }
  EXPECT_EQ(status, AdminFramer::Status::kTooLarge);
}

TEST(AdminAnswerReader, SplitsAtEveryPositionGiveTheSameRows) {
  const std::string answer = AdminResponseText(5, 0, Cells({{"one", "two"}, {}, {"three", ""}}));
  for (std::size_t split = 0; split <= answer.size(); ++split) {
    AdminAnswerReader reader(kKey);
    reader.Feed(answer.data(), split);
    ASSERT_EQ(reader.Feed(answer.data() + split, answer.size() - split), AdminAnswerReader::Status::kDone);
    EXPECT_EQ(reader.cmd, 5);
    EXPECT_EQ(reader.records, 3);
    EXPECT_EQ(reader.cols, 2);
    ASSERT_EQ(reader.rows.size(), 2u) << split;
    EXPECT_EQ(CellText(reader.rows[0].get(), "c2"), "two");
    EXPECT_EQ(CellText(reader.rows[1].get(), "c1"), "three");
    EXPECT_STREQ(reader.rows[1]->GetS("c2"), "");
  }
  // One byte at a time.
  AdminAnswerReader reader(kKey);
  AdminAnswerReader::Status status = AdminAnswerReader::Status::kNeedMore;
  for (char ch : answer) status = reader.Feed(&ch, 1);
  EXPECT_EQ(status, AdminAnswerReader::Status::kDone);
  EXPECT_EQ(reader.rows.size(), 2u);
}

TEST(AdminAnswerReader, ErrorFormsAndHostileAnswers) {
  AdminAnswerReader error(kKey);
  EXPECT_EQ(ReadAll(error, AdminResponseText(3, 401, AdminCells())), AdminAnswerReader::Status::kDone);
  EXPECT_EQ(error.error, 401);
  EXPECT_EQ(error.cmd, 0);

  AdminAnswerReader busy(kKey);
  EXPECT_EQ(ReadAll(busy, std::string(kAdminBusyReply)), AdminAnswerReader::Status::kDone);
  EXPECT_EQ(busy.error, 300);

  // Many columns announced: the cell cap ends the answer.
  std::string wide = "<brevant><h><c>2000000000</c><r>3</r></h><b><r1><c1>41</c1></r1><r2><c1>41</c1></r2>";
  AdminAnswerReader capped(kKey);
  EXPECT_EQ(ReadAll(capped, wide), AdminAnswerReader::Status::kTooLarge);

  // A huge row count costs nothing by itself.
  AdminAnswerReader counted(kKey);
  EXPECT_EQ(ReadAll(counted, "<brevant><h><c>1</c><r>2147483647</r></h><b></b></brevant>"),
            AdminAnswerReader::Status::kDone);
  EXPECT_EQ(counted.records, 2147483647);
  EXPECT_TRUE(counted.rows.empty());

  AdminAnswerReader endless(kKey);
  const std::string chunk(1 << 20, 'x');
  AdminAnswerReader::Status status = AdminAnswerReader::Status::kNeedMore;
  for (int i = 0; i <= 64 && status == AdminAnswerReader::Status::kNeedMore; ++i) status = ReadAll(endless, chunk);
  EXPECT_EQ(status, AdminAnswerReader::Status::kTooLarge);
}

TEST(AdminResponseSend, WritesWholeMessagesAndReportsFailure) {
  loopback::Pair pair;
  CServerBrevantRespose response;
  EXPECT_EQ(response.Send(1, 0), 0);  // no socket
  response.Init("", &pair.server);
  EXPECT_EQ(response.Send(1, 0), 0);  // no key
  response.Init(kKey, &pair.server);

  // One maximal binary cell goes out whole while the peer reads.
  std::string big(kAdminMaxBinaryCell, '\x5a');
  response.AddNew();
  response.SetFieldBinaryAt(1, big.data(), kAdminMaxBinaryCell);
  // The peer only drains while the message arrives and reads it after:
  // the writer gives up after a second without progress, and a loaded
  // sanitizer build must not starve it into that.
  AdminAnswerReader reader(kKey);
  std::thread peer([&] {
    std::string received;
    received.reserve(3 * kAdminMaxBinaryCell);
    std::vector<char> piece(1 << 20);
    const std::string_view end(kAdminEndMarker);
    for (;;) {
      const int got = pair.client.Riceve(piece.data(), static_cast<int>(piece.size()), 20000);
      if (got <= 0) break;  // closed, or silent for 20 s
      received.append(piece.data(), static_cast<std::size_t>(got));
      if (received.size() >= end.size() && std::string_view(received).substr(received.size() - end.size()) == end)
        break;
    }
    reader.Feed(received.data(), received.size());
  });
  EXPECT_EQ(response.Send(4, 0), 1);
  peer.join();
  ASSERT_EQ(reader.rows.size(), 1u);
  EXPECT_EQ(reader.rows[0]->GetLenValue("c1"), kAdminMaxBinaryCell);
  EXPECT_EQ(response.GetRecordCount(), 0);  // cleared by Send

  // A reader that never reads: the write stalls, Send says so and shuts
  // the connection down.
  response.AddNew();
  response.SetFieldBinaryAt(1, big.data(), kAdminMaxBinaryCell);
  EXPECT_EQ(response.Send(4, 0), 0);
  char byte;
  EXPECT_TRUE(
      loopback::WaitFor([&] { return pair.server.Send("x", 1, 0) < 0 || pair.server.Riceve(&byte, 1, 0) < 0; }));
}

}  // namespace
