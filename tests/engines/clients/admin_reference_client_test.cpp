// The server side of the format (framing, checked parse, response) driven by
// the reference client admin_peer.py over loopback.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "engines/clients/admin_framer.h"
#include "engines/clients/admin_request.h"
#include "tests/base/loopback.h"
#include "tests/engines/clients/admin_peer.h"

namespace {

// Both ends use this one key, so every case except "wrong key" passes the digest check.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

// Answers each request on one accepted connection with its own rows; a
// failed key check closes the connection, as the server does.
void EchoOneConnection(CSocketComm& listener) {
  CSocketComm client;
  // Blocks until the reference client connects and serves just that one connection.
  client.SetHandle(CSocketComm::WaitForConnection(listener.GetSocket()));
  AdminFramer framer;
  CServerBrevantRequest request;
  CServerBrevantRespose response;
  // The response is bound to the key and the accepted socket once, before any message, so each
  // Send in the loop goes out on this connection.
  response.Init(kKey, &client);
  char piece[4096];
  for (;;) {
    // A closed or silent connection (20 s) returns, which lets the test's join finish.
    const int got = client.Riceve(piece, sizeof(piece), 20000);
    if (got <= 0) return;
    framer.Feed(piece, got);
    std::string_view message;
    for (AdminFramer::Status status;
         (status = framer.Next(message)) == AdminFramer::Status::kHeader || status == AdminFramer::Status::kMessage;) {
      // The framer yields a header before each message; only whole messages are parsed and
      // answered.
      if (status == AdminFramer::Status::kHeader) continue;
      // A failed check returns without any reply, so the client sees an incomplete answer, as the
      // "wrong key" case expects.
      if (request.ParseChecked(message, kKey) != CServerBrevantRequest::Outcome::kParsed) return;
      for (VX_Array* row; (row = request.GetRow()) != nullptr;) {
        response.AddNew();
        // Copies only the columns the header announced, which is the last row's count: for rows
        // ab, x y z and p q this is 2, so "z" is dropped.
        for (int k = 1; k <= request.GetColCount(); ++k) {
          const std::string name = "c" + std::to_string(k);
          // Present cells are copied as binary bytes; a missing one comes back as "" through GetS,
          // giving the row ["ab", ""].
          if (row->GetLenValue(name.c_str()) > 0)
            response.SetFieldBinaryAt(k, row->GetB(name.c_str()), row->GetLenValue(name.c_str()));
          else
            response.SetFieldAt(k, row->GetS(name.c_str()));
        }
      }
      // The error code is cmd % 1000: cmd 12 answers with error 12, while cmd 401 gives error 401
      // and the error form with no rows.
      if (response.Send(request.GetCmd(), request.GetCmd() % 1000) != 1) return;
    }
  }
}

// One exchange: the key and command the client sends, its rows as JSON, and the JSON line it must
// print.
struct Case {
  const char* key;
  int cmd;
  const char* rows;
  const char* expected;
};

TEST(AdminReferenceClient, RoundTripsAgainstOurServerSide) {
  // The 33-character cell is longer than the key, so it crosses the point where the key cycles.
  const Case cases[] = {
      {kKey, 12, "[]", R"({"cmd": 12, "c": -1, "r": 0, "e": 12, "complete": true, "rows": []})"},
      {kKey, 7, R"([["ab"]])", R"({"cmd": 7, "c": 1, "r": 1, "e": 7, "complete": true, "rows": [["ab"]]})"},
      {kKey, 3, R"([["ab"], [], ["x", "y", "z"], ["p", "q"]])",
       R"({"cmd": 3, "c": 2, "r": 3, "e": 3, "complete": true, "rows": [["ab", ""], ["x", "y"], ["p", "q"]]})"},
      {kKey, 8, R"([["123456789012345678901234567890123"]])",
       R"({"cmd": 8, "c": 1, "r": 1, "e": 8, "complete": true, "rows": [["123456789012345678901234567890123"]]})"},
      {kKey, 401, R"([["x"]])", R"({"cmd": 0, "c": 0, "r": 0, "e": 401, "complete": true, "rows": []})"},
      {"wrong key", 1, "[]", R"({"cmd": 0, "c": 0, "r": 0, "e": 0, "complete": false, "rows": []})"},
  };
  for (const Case& c : cases) {
    CSocketComm listener;
    // Port "0" lets the system choose a free port, which LocalPort then reads back.
    ASSERT_TRUE(listener.CreateSocket("0", "127.0.0.1", AF_INET, SOCK_STREAM, SO_REUSEADDR));
    // The server runs on its own thread because AdminPeerClient blocks until the python client
    // exits.
    std::thread server([&] { EchoOneConnection(listener); });
    const std::string out = AdminPeerClient(loopback::LocalPort(listener), c.key, c.cmd, c.rows);
    server.join();
    // The client prints one JSON line, ending in a newline.
    EXPECT_EQ(out, std::string(c.expected) + "\n") << c.rows;
  }
}

}  // namespace
