// The database connection classes against a real MariaDB server started by
// the test, natively and from scripts, on one thread and on several.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bindings/persistent.h"
#include "engines/clients/mysql_conn.h"
#include "engines/clients/mysql_recordset.h"
#include "engines/clients/mysql_script_classes.h"
#include "tests/base/silent_server.h"
#include "tests/bindings/script_host.h"
#include "tests/engines/clients/mariadb_server.h"
#include "tests/engines/clients/mysql_app_dir.h"

namespace {

// Every test in the suite shares one MariaDB server, started once in SetUpTestSuite. Each test
// gets its own MySqlAppDir, built from the installed client library's path and released with the
// fixture.
class MySqlServer : public testing::Test {
protected:
  // When mariadbd or the client library is missing, s_server stays null, so SetUp skips each test
  // instead of failing it. The script classes are registered only when a server was started.
  static void SetUpTestSuite() {
    if (!MariaDbServer::Installed() || InstalledClientLibrary().empty()) return;
    s_server = new MariaDbServer();
    AddMySqlScriptClasses();
  }
  // Runs after the last test. When no server was started, s_server is null here and the delete
  // does nothing.
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }

  void SetUp() override {
    // This check comes before anything touches s_server, so a missing install gives a skip rather
    // than a null dereference.
    if (s_server == nullptr) GTEST_SKIP() << "mariadbd or libmariadb.so.3 not installed";
    // A server that reported an error at start fails each test here, instead of letting every
    // Connect run into its time-out.
    ASSERT_EQ(s_server->Error(), "");
    app = std::make_unique<MySqlAppDir>(InstalledClientLibrary());
  }

  // Connects to the shared server on loopback with the suite's user and database. The tests expect
  // 1 on success and 0 on failure. Passing another password, as "wrong", gives the failing case.
  static int Connect(CBrevantMysqlConn& conn, const char* password = MariaDbServer::kPassword) {
    return conn.Connect("127.0.0.1", MariaDbServer::kUser, password, MariaDbServer::kDatabase, s_server->Port());
  }

  // The script's arguments for Connect.
  static std::string ConnectArguments() {
    // The password is written out here rather than taken from kPassword, so the two must agree for
    // the script tests to connect. Its single quote sits inside a double-quoted script string and
    // needs no escape. The port goes in as a bare number, making the fifth argument.
    return std::string("\"127.0.0.1\", \"") + MariaDbServer::kUser + "\", \"s3cret'pw\", \"" +
           MariaDbServer::kDatabase + "\", " + std::to_string(s_server->Port());
  }

  // Owned by the suite: null means the tests are skipped.
  static MariaDbServer* s_server;
  std::unique_ptr<MySqlAppDir> app;
};

MariaDbServer* MySqlServer::s_server = nullptr;

TEST_F(MySqlServer, WrongPasswordThenTheSameHandleConnects) {
  CBrevantMysqlConn conn;
  // A refused login returns 0, leaves State at 0 and keeps the server's own message in GetError.
  EXPECT_EQ(Connect(conn, "wrong"), 0);
  EXPECT_EQ(conn.State(), 0);
  EXPECT_NE(std::string(conn.GetError()).find("Access denied"), std::string::npos) << conn.GetError();
  // The failed attempt still leaves a handle behind. The next Connect must reuse that same pointer
  // rather than make a new one.
  void* handle = conn.GetHandle();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(Connect(conn), 1);
  EXPECT_EQ(conn.GetHandle(), handle);
  EXPECT_EQ(conn.State(), 1);
  // SelectDB reports success as 0, unlike Connect's 1.
  EXPECT_EQ(conn.SelectDB(MariaDbServer::kDatabase), 0);
  // Close gives the handle up: GetHandle returns null afterwards.
  conn.Close();
  EXPECT_EQ(conn.State(), 0);
  EXPECT_EQ(conn.GetHandle(), nullptr);
}

TEST_F(MySqlServer, ExecuteOpenFetchRowAndClose) {
  CBrevantMysqlConn conn;
  ASSERT_EQ(Connect(conn), 1);
  // Execute's result is not checked. Success shows only as an empty GetError after the statement.
  conn.Execute("CREATE TABLE rows_t (id INT, name VARCHAR(20), note VARCHAR(20) NULL)");
  conn.Execute("INSERT INTO rows_t VALUES (1, 'one', 'first'), (2, 'two', NULL)");
  EXPECT_STREQ(conn.GetError(), "");
  conn.Execute("SELECT * FROM rows_t");  // its rows are dropped, the next statement still runs
  // A failing statement leaves the server's message, which names the missing table, in GetError.
  conn.Execute("INSERT INTO no_such_table VALUES (1)");
  EXPECT_NE(std::string(conn.GetError()).find("no_such_table"), std::string::npos) << conn.GetError();

  CBrevantMysqlRecordSet set;
  // Open returns 1 for a statement that yields rows. RecordCount is already known right after
  // Open, before any FetchRow.
  ASSERT_EQ(set.Open("SELECT id, name, note FROM rows_t ORDER BY id", &conn), 1);
  EXPECT_EQ(set.RecordCount(), 2);
  VX_Array* row = set.FetchRow();
  ASSERT_NE(row, nullptr);
  // GetRecordCount on a row counts its columns (3 here), not the rows of the set.
  EXPECT_EQ(row->GetRecordCount(), 3);
  // Every value comes back as text: the INT 1 reads as "1".
  EXPECT_STREQ(row->GetS("id"), "1");
  EXPECT_STREQ(row->GetS("note"), "first");
  row = set.FetchRow();
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->GetS("name"), "two");
  EXPECT_EQ(row->KeyExists("note"), 0);  // SQL NULL
  // Past the last row FetchRow returns null, yet Row keeps the last row it returned.
  EXPECT_EQ(set.FetchRow(), nullptr);
  EXPECT_STREQ(set.Row()->GetS("name"), "two");  // the last row stays

  // A statement without a result set makes Open return 0. The set object can still be opened again
  // afterwards.
  EXPECT_EQ(set.Open("UPDATE rows_t SET name = 'uno' WHERE id = 1", &conn), 0);
  EXPECT_EQ(set.Open("SELECT name FROM rows_t WHERE id = 1", &conn), 1);  // reopened on the same connection
  ASSERT_NE(set.FetchRow(), nullptr);
  EXPECT_STREQ(set.Row()->GetS("name"), "uno");
  // After Close the count is 0 and FetchRow returns null, not the old last row.
  set.Close();
  EXPECT_EQ(set.RecordCount(), 0);
  EXPECT_EQ(set.FetchRow(), nullptr);

  // A set left open is freed with its record set (the leak check sees it).
  auto left_open = std::make_unique<CBrevantMysqlRecordSet>();
  // The set is destroyed while still open, before the table it reads is dropped.
  EXPECT_EQ(left_open->Open("SELECT * FROM rows_t", &conn), 1);
  left_open.reset();
  conn.Execute("DROP TABLE rows_t");
}

// Outside text escaped with Escape_String goes in and comes back byte for
// byte, and never changes the statement around it.
TEST_F(MySqlServer, HostileTextRoundTripsThroughEscapeString) {
  CBrevantMysqlConn conn;
  ASSERT_EQ(Connect(conn), 1);
  // LONGBLOB keeps the bytes as written, so the 255 single bytes and the 64 KiB value come back
  // unchanged.
  conn.Execute("CREATE TABLE hostile (id INT, v LONGBLOB)");
  std::string eight_bit;
  // Every byte value from 1 to 255. Zero is left out, so each value also reads back whole as a C
  // string.
  for (int c = 1; c < 256; ++c) eight_bit += static_cast<char>(c);
  std::string big(65536, 'x');
  // Every 97th byte becomes one of seven special characters, chosen by the index mod 7. At i = 0
  // it is the quote; at i = 97 (97 mod 7 = 6) it is the newline.
  for (size_t i = 0; i < big.size(); i += 97) big[i] = "'\\\"%_\r\n"[i % 7];
  const std::vector<std::string> values = {
      "it's", "back\\slash", "\"double\"", "'; DROP TABLE hostile; --", "%", "_", "CR\r\nLF", eight_bit, big, "",
  };
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string& value = values[i];
    // Room for the worst case, every byte escaped to two, plus a terminator. The 65536-byte value
    // gets 131073 bytes.
    std::string escaped(2 * value.size() + 1, '\0');
    // Escape_String returns the escaped length, and the string is cut to it before the statement
    // is built.
    const int n = conn.Escape_String(escaped.data(), value.c_str(), static_cast<int>(value.size()));
    escaped.resize(n);
    // The id is the value's index, so ORDER BY id below returns the values in the order of the
    // vector.
    conn.Execute(("INSERT INTO hostile VALUES (" + std::to_string(i) + ", '" + escaped + "')").c_str());
    ASSERT_STREQ(conn.GetError(), "") << i;
  }
  CBrevantMysqlRecordSet set;
  ASSERT_EQ(set.Open("SELECT id, v FROM hostile ORDER BY id", &conn), 1);
  // One row per value, the empty one included.
  ASSERT_EQ(set.RecordCount(), static_cast<int>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    VX_Array* row = set.FetchRow();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(std::string(row->GetS("v")), values[i]) << i;
  }
  set.Close();
  conn.Execute("DROP TABLE hostile");
}

// The connection goes first: its record sets are closed with it, so nothing
// reaches the unloaded library afterwards.
TEST_F(MySqlServer, RecordSetOutlivingItsConnectionActsClosed) {
  // The connection is held through a pointer so it can be destroyed while the set is still alive.
  auto conn = std::make_unique<CBrevantMysqlConn>();
  ASSERT_EQ(Connect(*conn), 1);
  CBrevantMysqlRecordSet set;
  // The UNION gives two rows. One is fetched, so the set is mid-read when its connection goes.
  ASSERT_EQ(set.Open("SELECT 1 AS one UNION SELECT 2", conn.get()), 1);
  ASSERT_NE(set.FetchRow(), nullptr);
  conn.reset();
  EXPECT_EQ(set.RecordCount(), 0);
  EXPECT_EQ(set.FetchRow(), nullptr);
  // Close on a set that its connection already closed is allowed.
  set.Close();

  // Close of the connection alone does the same.
  CBrevantMysqlConn other;
  ASSERT_EQ(Connect(other), 1);
  // The same set object is reopened on a new connection after the first one was destroyed.
  ASSERT_EQ(set.Open("SELECT 1 AS one", &other), 1);
  other.Close();
  EXPECT_EQ(set.FetchRow(), nullptr);
  // After Close, the same connection object connects again. The reopened set's count of 1 shows a
  // fresh result, not the stale one.
  EXPECT_EQ(Connect(other), 1);
  EXPECT_EQ(set.Open("SELECT 1 AS one", &other), 1);
  EXPECT_EQ(set.RecordCount(), 1);
}

// The server ends the connection (as a restart does) or takes longer than
// the read time-out: the call that meets it fails, State says 0 (GetError
// says why), and Connect connects again (the leak check sees the handle
// given up).
TEST_F(MySqlServer, ALostConnectionIsNoticedAndConnectConnectsAgain) {
  // Reads this connection's own id through it, then ends that connection from a separate client of
  // the server. The Client call returns 0 when the KILL went through.
  const auto kill_connection = [](CBrevantMysqlConn& conn) {
    CBrevantMysqlRecordSet set;
    ASSERT_EQ(set.Open("SELECT CONNECTION_ID() AS id", &conn), 1);
    ASSERT_NE(set.FetchRow(), nullptr);
    ASSERT_EQ(s_server->Client(std::string("KILL ") + set.Row()->GetS("id"), ""), 0);
  };
  // Each case pairs a setup (the kill, or nothing) with the call that must meet the lost
  // connection.
  const struct {
    const char* what;
    std::function<void(CBrevantMysqlConn&)> before;
    std::function<void(CBrevantMysqlConn&)> call;
  } cases[] = {
      {"Execute after a kill", kill_connection, [](CBrevantMysqlConn& conn) { conn.Execute("SELECT 1"); }},
      {"Open after a kill", kill_connection,
       [](CBrevantMysqlConn& conn) {
         CBrevantMysqlRecordSet set;
         EXPECT_EQ(set.Open("SELECT 1", &conn), 0);
       }},
      {"SelectDB after a kill", kill_connection,
       [](CBrevantMysqlConn& conn) { EXPECT_NE(conn.SelectDB(MariaDbServer::kDatabase), 0); }},
      {"a statement past the read time-out", [](CBrevantMysqlConn&) {},
       [](CBrevantMysqlConn& conn) {
         // SLEEP(60) far outlasts the read time-out. The call has to return within a five-second
         // window around kReadTimeout, so it is the time-out that ended it.
         const auto start = std::chrono::steady_clock::now();
         conn.Execute("SELECT SLEEP(60)");
         const auto took = std::chrono::steady_clock::now() - start;
         EXPECT_GE(took, std::chrono::seconds(CBrevantMysqlConn::kReadTimeout - 1));
         EXPECT_LT(took, std::chrono::seconds(CBrevantMysqlConn::kReadTimeout + 4));
       }},
  };
  // Each case gets a fresh connection, so one case's lost connection cannot carry into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CBrevantMysqlConn conn;
    ASSERT_EQ(Connect(conn), 1);
    c.before(conn);
    c.call(conn);
    EXPECT_EQ(conn.State(), 0);
    const std::string error = conn.GetError();
    // Either wording is accepted, as different cases may surface the loss with different messages.
    EXPECT_TRUE(error.find("gone away") != std::string::npos || error.find("Lost connection") != std::string::npos)
        << error;
    // The same object connects again after the loss. A query on it then succeeds, and State reads
    // 1.
    EXPECT_EQ(Connect(conn), 1);
    CBrevantMysqlRecordSet set;
    EXPECT_EQ(set.Open("SELECT 1 AS one", &conn), 1);
    EXPECT_EQ(conn.State(), 1);
  }
}

// Sessions that share one connection to a server that never answers: the
// first Connect gives up after the connect time-out and those queued behind
// it share its failure instead of each waiting it out in turn.
TEST_F(MySqlServer, ConnectsQueuedOnASilentServerShareOneTimeOut) {
  // A server that never answers, so every Connect to it can only end by time-out.
  SilentServer silent;
  CBrevantMysqlConn conn;
  std::atomic<int> connected{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> sessions;
  // Three threads call Connect on the one shared connection object at the same time.
  for (int i = 0; i < 3; ++i)
    sessions.emplace_back([&] { connected += conn.Connect("127.0.0.1", "u", "p", "d", silent.Port()); });
  for (std::thread& session : sessions) session.join();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(connected, 0);
  EXPECT_EQ(conn.State(), 0);
  EXPECT_NE(std::string(conn.GetError()).find("Lost connection"), std::string::npos) << conn.GetError();
  EXPECT_GE(took, std::chrono::seconds(CBrevantMysqlConn::kConnectTimeout - 1));
  // With a connect time-out of T, three waits one after another would take about 3T. The limit of
  // 2T shows the queued calls shared the first one's failure.
  EXPECT_LT(took, std::chrono::seconds(2 * CBrevantMysqlConn::kConnectTimeout));
  // A later Connect tries again, as bounded as the first (the library
  // forgets a handle's options when an attempt fails), and connects when
  // the server answers.
  const auto again = std::chrono::steady_clock::now();
  // The failing retry must also stay under 2T, so the time-out is set again on each attempt.
  EXPECT_EQ(conn.Connect("127.0.0.1", "u", "p", "d", silent.Port()), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(2 * CBrevantMysqlConn::kConnectTimeout));
  // After those failures, the same object connects to the real server.
  EXPECT_EQ(Connect(conn), 1);
}

// Reading a large result row by row keeps one row at a time.
TEST_F(MySqlServer, FetchingManyRowsKeepsMemoryFlat) {
  CBrevantMysqlConn conn;
  ASSERT_EQ(Connect(conn), 1);
  // Raised so the recursive query below is not cut off before it reaches 100000 rows.
  conn.Execute("SET SESSION max_recursive_iterations = 200000");
  CBrevantMysqlRecordSet set;
  ASSERT_EQ(set.Open("WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 100000) "
                     "SELECT n, CONCAT('row-', n) AS label FROM seq",
                     &conn),
            1)
      << conn.GetError();
  // The full count is known right after Open, although rows are then read one at a time.
  ASSERT_EQ(set.RecordCount(), 100000);
  // The first row is fetched before measuring, so the memory one row needs is already part of the
  // baseline.
  ASSERT_NE(set.FetchRow(), nullptr);
  // uordblks is the number of bytes malloc currently has handed out.
  const size_t before = mallinfo2().uordblks;
  int rows = 1;
  while (VX_Array* row = set.FetchRow()) {
    ++rows;
    ASSERT_EQ(row->GetRecordCount(), 2);
  }
  EXPECT_EQ(rows, 100000);
  EXPECT_STREQ(set.Row()->GetS("label"), "row-100000");
  // Growth must stay under 64 KiB over the remaining 99999 rows. Keeping every row, each with a
  // label such as "row-100000", would need far more than that.
  EXPECT_LT(mallinfo2().uordblks, before + 65536);
}

// Connections made and destroyed on threads that then end.
TEST_F(MySqlServer, ConnectionsOnShortLivedThreads) {
  std::atomic<int> connected{0};
  // Each round starts one thread and joins it. The connection and record set are made and
  // destroyed on that thread before it ends.
  for (int round = 0; round < 100; ++round) {
    std::thread worker([&] {
      CBrevantMysqlConn conn;
      if (Connect(conn) != 1) return;
      CBrevantMysqlRecordSet set;
      if (set.Open("SELECT 1 AS one", &conn) == 1 && set.FetchRow() != nullptr) ++connected;
    });
    worker.join();
  }
  // Reaches 100 only if every round connected, opened and read a row.
  EXPECT_EQ(connected, 100);
}

// ------------------------------------------------------------- scripts

TEST_F(MySqlServer, ScriptQueriesAndItsRowsLiveInTheRecordSet) {
  ScratchDir dir;
  ScriptHost host;
  // Load returns an empty string on success, otherwise the failure text. main and gone are then
  // run separately.
  ASSERT_EQ(host.Load(dir,
                      "#import(class, VX_MySqlConn)\n"
                      "#import(class, VX_MySqlRecordSet)\n"
                      "#import(class, HashArray)\n"
                      "int main() {\n"
                      "  VX_MySqlConn c = new VX_MySqlConn();\n"
                      "  OutI(c.Connect(" +
                          ConnectArguments() +
                          "));\n"
                          "  c.Execute(\"CREATE TABLE s (k VARCHAR(10), v VARCHAR(10) NULL)\");\n"
                          "  c.Execute(\"INSERT INTO s VALUES ('a', 'x'), ('b', NULL)\");\n"
                          "  VX_MySqlRecordSet r = new VX_MySqlRecordSet();\n"
                          "  OutI(r.Open(\"SELECT k, v FROM s ORDER BY k\", c));\n"
                          "  OutI(r.RecordCount());\n"
                          "  HashArray all = new HashArray();\n"
                          "  HashArray row = r.FetchRow();\n"
                          "  all.Merge(row);\n"
                          "  row = r.FetchRow();\n"
                          "  OutI(row.KeyExists(\"v\"));\n"
                          "  OutI(all.GetRecordCount());\n"
                          "  Out(all.GetS(\"k\") + all.GetS(\"v\"));\n"
                          "  r.Close();\n"
                          "  c.Execute(\"DROP TABLE s\");\n"
                          "  delete r;\n"
                          "  Out(all.GetS(\"k\"));\n"
                          "  return 0;\n"
                          "}\n"
                          "int gone() {\n"
                          "  VX_MySqlConn c = new VX_MySqlConn();\n"
                          "  c.Connect(" +
                          ConnectArguments() +
                          ");\n"
                          "  VX_MySqlRecordSet r = new VX_MySqlRecordSet();\n"
                          "  r.Open(\"SELECT 1 AS one\", c);\n"
                          "  HashArray row = r.FetchRow();\n"
                          "  Out(row.GetS(\"one\"));\n"
                          "  delete r;\n"
                          "  Out(row.GetS(\"one\"));\n"
                          "  return 0;\n"
                          "}\n"),
            "");
  // Connect gives 1 and Open gives 1; RecordCount is 2. The second row has no "v" key, since it
  // was NULL, so that prints 0. all holds the first row's 2 entries, so "a" + "x" prints "ax".
  // After delete r, all still prints "a", so Merge kept its own copy.
  EXPECT_EQ(host.Run("main"), "1|1|2|0|2|ax|a");
  // The row of the deleted record set is gone: using it is a script error.
  EXPECT_EQ(host.Run("gone"), "failed: ScriptClass::run(): object is NULL\n");
}

// Escape_String is checked against a buffer's size, a length past or below the text, the buffer
// object passed in place of its bytes, and a pointer into a deleted buffer.
TEST_F(MySqlServer, ScriptEscapeStringWritesOnlyIntoKnownRoom) {
  ScratchDir dir;
  ScriptHost host;
  ASSERT_EQ(host.Load(dir,
                      "#import(class, VX_MySqlConn)\n"
                      "#import(class, VX_Buffer)\n"
                      "int main() {\n"
                      "  VX_MySqlConn c = new VX_MySqlConn();\n"
                      "  c.Connect(" +
                          ConnectArguments() +
                          ");\n"
                          "  VX_Buffer b = new VX_Buffer();\n"
                          "  b.Allocate(19);\n"
                          "  b.Write(\"kept\", 4);\n"
                          "  OutI(c.Escape_String(b.GetPointer(), \"0123456789\", 10));\n"  // needs 21 bytes
                          "  Out(b.ToString());\n"
                          "  b.Allocate(20);\n"
                          "  OutI(c.Escape_String(b.GetPointer(), \"0123456789\", 10));\n"
                          "  Out(b.ToString());\n"
                          "  OutI(c.Escape_String(b.GetPointer(), \"a'b\", 100));\n"  // clamped to the text
                          "  Out(b.ToString());\n"
                          "  OutI(c.Escape_String(b.GetPointer(), \"a'b\", -4));\n"
                          "  Out(\"[\" + b.ToString() + \"]\");\n"
                          "  b.Write(\"kept\", 4);\n"
                          "  OutI(c.Escape_String(b.GetBuffer(), \"a'b\", 3));\n"  // the object, not its bytes
                          "  Out(b.ToString());\n"
                          "  VX_Buffer gone = new VX_Buffer();\n"
                          "  gone.Allocate(64);\n"
                          "  void p = gone.GetPointer();\n"
                          "  delete gone;\n"
                          "  OutI(c.Escape_String(p, \"a'b\", 3));\n"
                          "  return 0;\n"
                          "}\n"),
            "");
  // Traced output: with 19 bytes the call returns 0 and "kept" stays. With 20 bytes it returns 10.
  // A length of 100 is cut to the 3-character text, which escapes to 4 bytes, "a\'b". A length of
  // -4 returns 0 and leaves the buffer empty. The object passed in place of its bytes returns 0
  // and leaves "kept". The pointer into the deleted buffer returns 0.
  EXPECT_EQ(host.Run("main"), "0|kept|10|0123456789|4|a\\'b|0|[]|0|kept|0");
}

// One persistent connection, as the hosts hand it out, used by scripts on
// four threads at once; one of them deletes it while another still has a
// record set open on it.
VX_Brevant_kernel* g_kernel = nullptr;
// Each script thread sets its own CPersistentUses here, only while its run lasts, so that SharedDb
// records the use against the run that asked.
thread_local CPersistentUses* t_run = nullptr;

// Scripts call this to get the persistent connection registered under name, as class VX_MySqlConn.
// The four workers below all ask for "db".
CBrevantMysqlConn* SharedDb(const char* name) {
  return static_cast<CBrevantMysqlConn*>(g_kernel->CreatePersistentOBJ(name, "VX_MySqlConn", t_run));
}
void DropShared(const char* name) { g_kernel->DeletePersistentOBJ(name); }

// t_run is set only around Run, and run lives until the function returns. Every SharedDb call
// during the script is therefore counted against this run.
std::string RunWithSharedDb(const std::string& script) {
  ScratchDir dir;
  ScriptHost host;
  host.Engine().addExternFunction("SharedDb", new ExternFunction1<CBrevantMysqlConn*, const char*>(&SharedDb, ""));
  host.Engine().addExternFunction("DropShared", new ExternFunction1<void, const char*>(&DropShared, ""));
  const std::string failed = host.Load(dir, script);
  if (!failed.empty()) return failed;
  CPersistentUses run;
  t_run = &run;
  std::string output = host.Run("main");
  t_run = nullptr;
  return output;
}

TEST_F(MySqlServer, PersistentConnectionSharedByScriptThreads) {
  VX_Brevant_kernel kernel;
  // A global, because the extern functions are plain function pointers and cannot capture the
  // kernel.
  g_kernel = &kernel;
  {
    // The table is made on a separate connection, closed at the end of this scope, before the
    // workers start.
    CBrevantMysqlConn setup;
    ASSERT_EQ(Connect(setup), 1);
    setup.Execute("CREATE TABLE shared_t (n INT)");
  }
  // Every worker calls Connect on the shared object and then does 25 rounds of an INSERT and a
  // SELECT. good counts only the SELECTs that returned 7.
  const std::string worker =
      "#import(class, VX_MySqlConn)\n"
      "#import(class, VX_MySqlRecordSet)\n"
      "#import(class, HashArray)\n"
      "int main() {\n"
      "  VX_MySqlConn c;\n"
      "  c = SharedDb(\"db\");\n"
      "  c.Connect(" +
      ConnectArguments() +
      ");\n"
      "  int good = 0;\n"
      "  for (int i = 0; i < 25; i++) {\n"
      "    c.Execute(\"INSERT INTO shared_t VALUES (1)\");\n"
      "    VX_MySqlRecordSet r = new VX_MySqlRecordSet();\n"
      "    if (r.Open(\"SELECT 7 AS seven\", c) == 1) {\n"
      "      HashArray row = r.FetchRow();\n"
      "      if (row.GetS(\"seven\") == \"7\") good = good + 1;\n"
      "    }\n"
      "    delete r;\n"
      "    c.GetError();\n"
      "  }\n"
      "  OutI(good);\n"
      "  return 0;\n"
      "}\n";
  std::vector<std::string> outputs(4);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot of outputs, so the threads need no lock.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { outputs[t] = RunWithSharedDb(worker); });
  for (std::thread& t : threads) t.join();
  // Four runs of 25 inserts each leave 100 rows in shared_t, which the holder counts below.
  for (const std::string& output : outputs) EXPECT_EQ(output, "25");

  // Deleted from the registry while another run has a record set open on
  // it: that run keeps the connection until it ends.
  static std::atomic<bool>* s_opened;
  static std::atomic<bool>* s_dropped;
  std::atomic<bool> opened{false};
  std::atomic<bool> dropped{false};
  s_opened = &opened;
  s_dropped = &dropped;
  std::string holder_output;
  // This run opens a record set on "db", then waits inside Pause while the main thread deletes the
  // registry entry.
  std::thread holder([&] {
    ScratchDir dir;
    ScriptHost host;
    host.Engine().addExternFunction("SharedDb", new ExternFunction1<CBrevantMysqlConn*, const char*>(&SharedDb, ""));
    // Pause signals that the set is open, then spins until the drop is done. This fixes the order:
    // open, drop, then RecordCount.
    host.Engine().addExternFunction("Pause", new ExternFunction0<int>(
                                                 +[] {
                                                   *s_opened = true;
                                                   while (!*s_dropped) std::this_thread::yield();
                                                   return 0;
                                                 },
                                                 ""));
    ASSERT_EQ(host.Load(dir,
                        "#import(class, VX_MySqlConn)\n"
                        "#import(class, VX_MySqlRecordSet)\n"
                        "int main() {\n"
                        "  VX_MySqlConn c;\n"
                        "  c = SharedDb(\"db\");\n"
                        "  VX_MySqlRecordSet r = new VX_MySqlRecordSet();\n"
                        "  OutI(r.Open(\"SELECT n FROM shared_t\", c));\n"
                        "  Pause();\n"
                        "  OutI(r.RecordCount());\n"
                        "  return 0;\n"
                        "}\n"),
              "");
    CPersistentUses run;
    t_run = &run;
    holder_output = host.Run("main");
    t_run = nullptr;
  });
  while (!opened) std::this_thread::yield();
  // The drop runs as a script of its own on this thread, while the holder is parked in Pause.
  EXPECT_EQ(RunWithSharedDb("int main() { DropShared(\"db\"); return 0; }\n"), "");
  dropped = true;
  holder.join();
  // Open gave 1. RecordCount gave 100, the four workers' 25 inserts each, read after "db" had left
  // the registry.
  EXPECT_EQ(holder_output, "1|100");
  g_kernel = nullptr;

  // The table is dropped on a fresh connection, made after the kernel is gone.
  CBrevantMysqlConn cleanup;
  ASSERT_EQ(Connect(cleanup), 1);
  cleanup.Execute("DROP TABLE shared_t");
}

}  // namespace
