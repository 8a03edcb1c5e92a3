// The database connection classes without a server: no client library, a
// stand-in library that lacks most entry points, and libraries that are not
// safe to load.
#include "engines/clients/mysql_conn.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engines/clients/mysql_recordset.h"
#include "engines/clients/mysql_script_classes.h"
#include "tests/bindings/script_host.h"
#include "tests/engines/clients/mysql_app_dir.h"

namespace {

// The stand-in as loaded by the connection (one copy per process), to read
// what it recorded.
class Stub {
public:
  explicit Stub(const char* path) : m_lib(dlopen(path, RTLD_LAZY)) {}
  ~Stub() {
    if (m_lib != nullptr) dlclose(m_lib);
  }
  template <class R>
  R Read(const char* name) const {
    return Entry<R()>(name)();
  }
  template <class Fn>
  Fn* Entry(const char* name) const {
    return reinterpret_cast<Fn*>(dlsym(m_lib, name));
  }
  int Connects() const { return Read<int>("stub_connects"); }
  unsigned int LastPort() const { return Read<unsigned int>("stub_last_port"); }

private:
  void* m_lib;
};

TEST(MySqlConn, WithoutTheLibraryEveryCallIsNeutral) {
  MySqlAppDir app("");
  CBrevantMysqlConn conn;
  EXPECT_EQ(conn.Connect("127.0.0.1", "u", "p", "db", 3306), 0);
  EXPECT_EQ(conn.State(), 0);
  EXPECT_STREQ(conn.GetError(), "");
  conn.Execute("DELETE FROM t");
  EXPECT_EQ(conn.SelectDB("db"), -1);
  char to[16] = "unchanged";
  EXPECT_EQ(conn.Escape_String(to, "a'b", 3), 0);
  EXPECT_STREQ(to, "unchanged");
  EXPECT_EQ(conn.GetHandle(), nullptr);

  CBrevantMysqlRecordSet set;
  EXPECT_EQ(set.Open("SELECT 1", &conn), 0);
  EXPECT_EQ(set.RecordCount(), 0);
  EXPECT_EQ(set.FetchRow(), nullptr);
  EXPECT_EQ(set.Open(nullptr, &conn), 0);
  EXPECT_EQ(set.Open("SELECT 1", nullptr), 0);
  set.Close();
  conn.Close();
}

// Only the names the library exports are called; the others give their
// neutral value. The port reaches the library as given, a negative one as 0.
TEST(MySqlConn, StubLibraryWithSomeNamesMissing) {
  MySqlAppDir app(BREVANT_MYSQL_STUB);
  Stub stub(BREVANT_MYSQL_STUB);
  CBrevantMysqlConn conn;
  const struct {
    int port;
    unsigned int passed;
  } ports[] = {{0, 0}, {-5, 0}, {3307, 3307}};
  for (const auto& p : ports) {
    EXPECT_EQ(conn.Connect("127.0.0.1", "u", "secret", "db", p.port), 1);
    EXPECT_EQ(conn.Connect("127.0.0.1", "u", "secret", "db", p.port), 1);  // already connected: no new call
    EXPECT_EQ(stub.LastPort(), p.passed) << p.port;
    conn.Close();
  }
  EXPECT_EQ(stub.Connects(), 3);
  EXPECT_EQ(stub.Read<int>("stub_closes"), 3);
  EXPECT_EQ(stub.Read<int>("stub_last_socket_was_null"), 1);
  EXPECT_EQ(stub.Read<unsigned long>("stub_last_flags"), 0ul);
  EXPECT_STREQ(stub.Read<const char*>("stub_last_password"), "secret");

  ASSERT_EQ(conn.Connect("127.0.0.1", "u", "p", "db"), 1);
  EXPECT_EQ(conn.State(), 1);
  EXPECT_STREQ(conn.GetError(), "");  // no mysql_error
  conn.Execute("UPDATE t SET a = 1");
  EXPECT_EQ(stub.Read<int>("stub_queries"), 1);
  EXPECT_EQ(conn.SelectDB("db"), -1);  // no mysql_select_db
  char to[16] = "unchanged";
  EXPECT_EQ(conn.Escape_String(to, "a'b", 3), 0);
  EXPECT_STREQ(to, "unchanged");

  CBrevantMysqlRecordSet set;
  EXPECT_EQ(set.Open("SELECT 1", &conn), 0);  // the query runs, storing its result cannot
  EXPECT_EQ(stub.Read<int>("stub_queries"), 2);
  EXPECT_EQ(set.RecordCount(), 0);
  EXPECT_EQ(set.FetchRow(), nullptr);
}

TEST(MySqlConn, LibraryWithoutInitDoesNotConnect) {
  MySqlAppDir app(BREVANT_MYSQL_STUB_NOINIT);
  Stub stub(BREVANT_MYSQL_STUB_NOINIT);
  CBrevantMysqlConn conn;
  EXPECT_EQ(conn.Connect("127.0.0.1", "u", "p", "db", 3306), 0);
  EXPECT_EQ(conn.State(), 0);
  EXPECT_EQ(stub.Connects(), 0);
}

// The daemon runs as root: a library someone else could replace is not
// loaded at all.
TEST(MySqlConn, LibraryThatOthersCouldReplaceIsNotLoaded) {
  const auto copy_stub = [](const std::string& to) {
    std::filesystem::copy_file(BREVANT_MYSQL_STUB, to, std::filesystem::copy_options::overwrite_existing);
    chmod(to.c_str(), 0644);
  };
  const struct {
    const char* what;
    std::function<void(const MySqlAppDir&)> place;
    int connected;
  } cases[] = {
      {"safe copy", [&](const MySqlAppDir& app) { copy_stub(app.LibraryPath()); }, 1},
      {"file writable by others",
       [&](const MySqlAppDir& app) {
         copy_stub(app.LibraryPath());
         chmod(app.LibraryPath().c_str(), 0666);
       },
       0},
      {"file writable by its group",
       [&](const MySqlAppDir& app) {
         copy_stub(app.LibraryPath());
         chmod(app.LibraryPath().c_str(), 0664);
       },
       0},
      {"folder writable by others",
       [&](const MySqlAppDir& app) {
         copy_stub(app.LibraryPath());
         chmod(app.Dir().Path("libdll").c_str(), 0777);
       },
       0},
      {"link to a file in a folder writable by others",
       [&](const MySqlAppDir& app) {
         const std::string open_dir = app.Dir().Path("open");
         mkdir(open_dir.c_str(), 0777);
         chmod(open_dir.c_str(), 0777);
         copy_stub(open_dir + "/lib.so");
         symlink((open_dir + "/lib.so").c_str(), app.LibraryPath().c_str());
       },
       0},
  };
  for (const auto& c : cases) {
    MySqlAppDir app("");
    c.place(app);
    CBrevantMysqlConn conn;
    EXPECT_EQ(conn.Connect("127.0.0.1", "u", "p", "db"), c.connected) << c.what;
  }
}

// A server that accepts and never answers must not hold a session: every
// attempt to connect, on a new handle or again on the same one, is bounded.
TEST(MySqlConn, EveryAttemptToConnectIsBounded) {
  MySqlAppDir app(BREVANT_MYSQL_STUB);
  Stub stub(BREVANT_MYSQL_STUB);
  const auto seconds = stub.Entry<unsigned int(int)>("stub_option_seconds");
  const int before = stub.Read<int>("stub_options_set");
  CBrevantMysqlConn conn;
  ASSERT_EQ(conn.Connect("127.0.0.1", "u", "p", "db"), 1);
  EXPECT_EQ(stub.Read<int>("stub_options_set"), before + 3);
  EXPECT_EQ(seconds(CMysqlClientApi::kOptConnectTimeout), 5u);
  EXPECT_EQ(seconds(CMysqlClientApi::kOptReadTimeout), 8u);
  EXPECT_EQ(seconds(CMysqlClientApi::kOptWriteTimeout), 8u);
  conn.Close();
  ASSERT_EQ(conn.Connect("127.0.0.1", "u", "p", "db"), 1);  // a new handle
  EXPECT_EQ(stub.Read<int>("stub_options_set"), before + 6);
  stub.Entry<void(unsigned int)>("stub_fail_next_query")(2013);
  conn.Execute("SELECT 1");
  ASSERT_EQ(conn.Connect("127.0.0.1", "u", "p", "db"), 1);  // the same handle again
  EXPECT_EQ(stub.Read<int>("stub_options_set"), before + 9);
}

// Client errors 2006 (gone away) and 2013 (lost, also a time-out) leave the
// connection unusable: State says 0 and the next Connect connects again.
// Any other failure of a statement leaves it connected.
TEST(MySqlConn, OnlyALostConnectionClearsTheConnectedFlag) {
  MySqlAppDir app(BREVANT_MYSQL_STUB);
  Stub stub(BREVANT_MYSQL_STUB);
  const auto fail_next = stub.Entry<void(unsigned int)>("stub_fail_next_query");
  const struct {
    unsigned int error;
    int state;
  } cases[] = {{2006, 0}, {2013, 0}, {1146, 1}, {1064, 1}, {2014, 1}};
  for (const auto& c : cases) {
    for (const bool through_record_set : {false, true}) {
      SCOPED_TRACE(std::to_string(c.error) + (through_record_set ? " Open" : " Execute"));
      CBrevantMysqlConn conn;
      ASSERT_EQ(conn.Connect("127.0.0.1", "u", "p", "db"), 1);
      fail_next(c.error);
      CBrevantMysqlRecordSet set;
      if (through_record_set)
        EXPECT_EQ(set.Open("SELECT 1", &conn), 0);
      else
        conn.Execute("SELECT 1");
      EXPECT_EQ(conn.State(), c.state);
      const int connects = stub.Connects();
      EXPECT_EQ(conn.Connect("127.0.0.1", "u", "p", "db"), 1);
      EXPECT_EQ(stub.Connects(), connects + (c.state == 0 ? 1 : 0));
      EXPECT_EQ(conn.State(), 1);
    }
  }
}

// The operator learns why the library is not there, with the loader's
// reason; a library that loads says nothing.
TEST(MySqlConn, ALibraryThatCannotBeLoadedIsReportedWithTheLoadersReason) {
  std::vector<std::string> lines;
  SetMysqlLibraryReport([&](const char* line) { lines.push_back(line); });
  const struct {
    const char* what;
    std::function<void(const MySqlAppDir&)> place;
    std::string reason;  // "" for no report
  } cases[] = {
      {"missing", [](const MySqlAppDir&) {}, "libdll/libmysql.so: cannot open shared object file"},
      {"not a library", [](const MySqlAppDir& app) { app.Dir().Put("libdll/libmysql.so", "text"); },
       "libdll/libmysql.so: file too short"},
      {"writable by others",
       [](const MySqlAppDir& app) {
         std::filesystem::copy_file(BREVANT_MYSQL_STUB, app.LibraryPath());
         chmod(app.LibraryPath().c_str(), 0666);
       },
       "libdll/libmysql.so: owner or permissions not safe"},
      {"loads", [](const MySqlAppDir& app) { std::filesystem::copy_file(BREVANT_MYSQL_STUB, app.LibraryPath()); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lines.clear();
    MySqlAppDir app("");
    c.place(app);
    { CBrevantMysqlConn conn; }
    if (c.reason.empty()) {
      EXPECT_TRUE(lines.empty()) << lines[0];
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("MySQL client library not loaded: " + app.Dir().Root(), 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
  }
  SetMysqlLibraryReport(nullptr);
}

// Scripts reach the same natives; Connect's port defaults to 0.
TEST(MySqlConn, ScriptClassesOverTheStub) {
  AddMySqlScriptClasses();
  MySqlAppDir app(BREVANT_MYSQL_STUB);
  Stub stub(BREVANT_MYSQL_STUB);
  ScratchDir dir;
  ScriptHost host;
  ASSERT_EQ(host.Load(dir,
                      "#import(class, VX_MySqlConn)\n"
                      "#import(class, VX_MySqlRecordSet)\n"
                      "int main() {\n"
                      "  VX_MySqlConn c = new VX_MySqlConn();\n"
                      "  OutI(c.State());\n"
                      "  OutI(c.Connect(\"127.0.0.1\", \"u\", \"p\", \"db\"));\n"
                      "  OutI(c.State());\n"
                      "  Out(c.GetError());\n"
                      "  VX_MySqlRecordSet r = new VX_MySqlRecordSet();\n"
                      "  OutI(r.Open(\"SELECT 1\", c));\n"
                      "  OutI(r.RecordCount());\n"
                      "  r.Close();\n"
                      "  c.Close();\n"
                      "  OutI(c.State());\n"
                      "  return 0;\n"
                      "}\n"),
            "");
  const int before = stub.Connects();
  EXPECT_EQ(host.Run("main"), "0|1|1||0|0|0");
  EXPECT_EQ(stub.Connects(), before + 1);
  EXPECT_EQ(stub.LastPort(), 0u);
}

}  // namespace
