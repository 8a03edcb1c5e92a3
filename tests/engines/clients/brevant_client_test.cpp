// The script-side administration client against the reference peer
// (admin_peer.py), which reads and writes the format independently.
#include "engines/clients/brevant_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/base/loopback.h"
#include "tests/engines/clients/admin_peer.h"

namespace {

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

// Takes GetLenValue bytes, so a binary cell holding a zero byte compares in full.
std::string Cell(VX_Array* row, const char* name) {
  return std::string(static_cast<const char*>(row->GetB(name)), row->GetLenValue(name));
}

class AdminClient : public ::testing::Test {
protected:
  // Starts the peer in the given scenario and connects to it; a failed ASSERT only leaves Open, so
  // the test body still runs.
  void Open(const std::string& scenario) {
    peer = std::make_unique<AdminPeerServer>(kKey, scenario);
    ASSERT_TRUE(peer->Ready());
    conn = std::make_unique<VX_Brevant_Connection>("127.0.0.1", peer->Port().c_str(), kKey);
    ASSERT_EQ(conn->Connect(), 1);
  }

  // Declared before conn, so the connection is destroyed before its peer.
  std::unique_ptr<AdminPeerServer> peer;
  std::unique_ptr<VX_Brevant_Connection> conn;
};

TEST(AdminClientDefaults, PublishedPortAndKey) {
  // Empty options, and no key or port has been published yet.
  VX_Brevant_Connection before("", "", "");
  EXPECT_EQ(before.Connect(), 0);  // nothing published: no port, no key

  AdminPeerServer peer(kKey, "echo");
  ASSERT_TRUE(peer.Ready());
  String key(kKey);
  // Publishes the key and port; a connection built from empty texts then takes them, as GetKey
  // shows.
  SetFromWebServerkeyPort(&key, std::atoi(peer.Port().c_str()));
  key = "changed later";  // the published text is a copy
  VX_Brevant_Connection conn("", "", "");
  EXPECT_STREQ(conn.GetKey(), kKey);
  ASSERT_EQ(conn.Connect(), 1);
  // A second Connect on a live connection returns 0.
  EXPECT_EQ(conn.Connect(), 0);  // already connected
  SockAddrIn local;
  ASSERT_TRUE(conn.GetSockName(local));
  // The local end is 127.0.0.1.
  EXPECT_EQ(ntohl(local.sin_addr.s_addr), 0x7f000001u);
  VX_Brevant_Recordset set(&conn);
  EXPECT_TRUE(set.Query(3));
  EXPECT_EQ(set.GetLastError(), 3);

  // Empty options clear the key, so after Disconnect, Connect fails again.
  conn.SetOptions("", "", "");
  EXPECT_STREQ(conn.GetKey(), "");
  conn.Disconnect();
  EXPECT_EQ(conn.Connect(), 0);
  // Clears the published key and port so later tests start with none.
  SetFromWebServerkeyPort(nullptr, 0);
}

TEST_F(AdminClient, RoundTripsThroughTheReferencePeer) {
  Open("echo");
  VX_Brevant_Recordset set(conn.get());
  set.AddNew();
  set.SetFieldAt(1, "abc");
  set.SetFieldAt(2, "second");
  // Rows: ("abc", "second"), empty, and the three binary bytes; the 0-length binary cell is
  // refused.
  set.AddNew();  // empty row: the peer holds no row for it
  set.AddNew();
  const char binary[] = {'\0', '\x01', '\xff'};
  set.SetFieldBinaryAt(1, const_cast<char*>(binary), 3);
  set.SetFieldBinaryAt(2, const_cast<char*>(binary), 0);  // refused length
  ASSERT_TRUE(set.Query(17));
  EXPECT_EQ(set.GetLastError(), 17);
  // Two records, because the empty row is not held; one column, because the last row has only one
  // cell.
  EXPECT_EQ(set.GetRecordCount(), 2);
  EXPECT_EQ(set.GetColCount(), 1);  // the last row's count
  VX_Array* row = set.GetRow();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(Cell(row, "c1"), "abc");
  EXPECT_EQ(row->KeyExists("c2"), 0);  // beyond the announced columns
  row = set.GetRow();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(Cell(row, "c1"), std::string(binary, 3));
  EXPECT_EQ(set.GetRow(), nullptr);

  // No rows: -1 columns, and the cells of the previous request are gone.
  ASSERT_TRUE(set.Query(4));
  // An empty request: no records, and no rows left over from the last query.
  EXPECT_EQ(set.GetRecordCount(), 0);
  EXPECT_EQ(set.GetRow(), nullptr);

  // The error forms.
  for (int code : {300, 401, 501}) {
    // Each of these codes brings the error form back with no records.
    ASSERT_TRUE(set.Query(code)) << code;
    EXPECT_EQ(set.GetLastError(), code);
    EXPECT_EQ(set.GetRecordCount(), 0);
  }
}

TEST_F(AdminClient, AnswerOneByteAtATime) {
  // In "bytewise" the peer writes its answer one byte at a time.
  Open("bytewise");
  VX_Brevant_Recordset set(conn.get());
  for (int n = 0; n < 3; ++n) {
    set.AddNew();
    set.SetFieldAt(1, ("row " + std::to_string(n)).c_str());
  }
  conn->SetTimeOut(2000);  // generous on a loaded machine
  ASSERT_TRUE(set.Query(1));
  ASSERT_EQ(set.GetRecordCount(), 3);
  for (int n = 0; n < 3; ++n) EXPECT_EQ(Cell(set.GetRow(), "c1"), "row " + std::to_string(n));
}

TEST_F(AdminClient, LateAnswerFailsAndNeverReachesTheNextQuery) {
  Open("late");
  VX_Brevant_Recordset set(conn.get());
  EXPECT_FALSE(set.Query(11));  // 1.5 s without progress, budget 1 s
  EXPECT_EQ(set.GetLastError(), 300);
  // The late answer cost the connection; after reconnecting, query 12 gets its own answer and not
  // the stale one for 11.
  EXPECT_EQ(conn->IsConnected(), 0);
  ASSERT_EQ(conn->Connect(), 1);
  conn->SetTimeOut(2000);
  ASSERT_TRUE(set.Query(12));
  EXPECT_EQ(set.GetLastError(), 12);
}

TEST_F(AdminClient, SecondAnswerIsDiscarded) {
  // The peer answers twice; answer 6 shows that the duplicate of 5 was dropped.
  Open("twice");
  VX_Brevant_Recordset set(conn.get());
  conn->SetTimeOut(2000);
  ASSERT_TRUE(set.Query(5));
  EXPECT_EQ(set.GetLastError(), 5);
  ASSERT_TRUE(set.Query(6));
  EXPECT_EQ(set.GetLastError(), 6);
}

TEST_F(AdminClient, FailuresGive300) {
  Open("close");
  VX_Brevant_Recordset set(conn.get());
  // The peer closes the connection: Query fails with 300 and leaves the connection closed.
  EXPECT_FALSE(set.Query(1));
  EXPECT_EQ(set.GetLastError(), 300);
  EXPECT_EQ(conn->IsConnected(), 0);

  // Not connected, or a time-out of 0: nothing sent, the cells stay.
  set.AddNew();
  set.SetFieldAt(1, "kept");
  // Not connected: nothing is sent and the "kept" cell stays for the later query.
  EXPECT_FALSE(set.Query(2));
  EXPECT_EQ(set.GetLastError(), 300);
  AdminPeerServer echo(kKey, "echo");
  ASSERT_TRUE(echo.Ready());
  conn->SetOptions("localhost", echo.Port().c_str(), kKey);
  ASSERT_EQ(conn->Connect(), 1);
  conn->SetTimeOut(0);
  // A time-out of 0 fails the query but keeps the connection.
  EXPECT_FALSE(set.Query(2));
  EXPECT_EQ(conn->IsConnected(), 1);
  conn->SetTimeOut(2000);
  ASSERT_TRUE(set.Query(2));
  EXPECT_EQ(Cell(set.GetRow(), "c1"), "kept");

  // A recordset without a connection also reports 300.
  VX_Brevant_Recordset orphan(nullptr);
  EXPECT_FALSE(orphan.Query(1));
  EXPECT_EQ(orphan.GetLastError(), 300);
}

TEST_F(AdminClient, BusyReplyIs300) {
  Open("busy");
  VX_Brevant_Recordset set(conn.get());
  set.Query(1);  // true or false depending on when the close is seen
  EXPECT_EQ(set.GetLastError(), 300);
}

TEST_F(AdminClient, ThreadsSharingAConnectionNeverInterleave) {
  Open("echo");
  conn->SetTimeOut(2000);
  std::vector<std::thread> threads;
  // Counts the queries whose answer carried the asking thread's own command and text.
  std::atomic<int> good{0};
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      VX_Brevant_Recordset set(conn.get());
      for (int i = 0; i < 500; ++i) {
        const std::string text = std::to_string(t) + ":" + std::to_string(i);
        set.AddNew();
        set.SetFieldAt(1, text.c_str());
        // Each thread has its own recordset on the shared connection; all 1000 pass only if no
        // answer reaches the wrong thread.
        if (set.Query(t + 1) && set.GetLastError() == t + 1 && Cell(set.GetRow(), "c1") == text) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 1000);
}

TEST(AdminClientCipher, NativeHelpers) {
  VX_Brevant_Connection conn("h", "1", "k");
  EXPECT_STREQ(conn.EnCrypt("ab"), "0a62");  // 'a'^'k', then 'b'^NUL
  EXPECT_STREQ(conn.EnCrypt(nullptr), "");
  EXPECT_STREQ(conn.EnCrypt("ab", 0), "");
  EXPECT_STREQ(conn.DeCrypt("0a62"), "ab");
  // A new connection's time-out is 100.
  EXPECT_EQ(conn.GetTimeOut(), 100);
}

}  // namespace
