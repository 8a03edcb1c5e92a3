#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/db_ram.h"
#include "base/socketcomm.h"
#include "base/utility.h"
#include "tests/base/loopback.h"
#include "tests/base/scratch_dir.h"
#include "tests/base/stderr_capture.h"
#include "tests/base/text_count.h"
#include "tests/core/daemon_program.h"
#include "tests/core/gateway.h"
#include "tests/core/own_ports.h"
#include "tests/core/small_disk.h"
#include "tests/engines/clients/admin_peer.h"

namespace {

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

bool WellFormed(const std::string& path) {
  const std::string command = "xmllint --noout '" + path + "'";
  return std::system(command.c_str()) == 0;
}

std::string Configuration(const ScratchDir& dir, int loglevel) {
  return "[CONFIG]\r\napp_path=" + dir.Root() + "\r\nloglevel=" + std::to_string(loglevel) + "\r\nkrnversion=3.0.1\r\n";
}

std::string LinkOf(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t size = readlink(path.c_str(), target, sizeof target - 1);
  return size > 0 ? std::string(target, size) : std::string();
}

// Every file under the directory, with its content and its modification
// time in nanoseconds.
std::map<std::string, std::string> FilesOf(const ScratchDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Root())) {
    struct stat st;
    if (!entry.is_regular_file() || stat(entry.path().c_str(), &st) != 0) continue;
    files[entry.path()] = gateway::ReadFile(entry.path()) + "\n@" + std::to_string(st.st_mtim.tv_sec) + "." +
                          std::to_string(st.st_mtim.tv_nsec);
  }
  return files;
}

std::string PidFileWarning(const ScratchDir& dir) {
  return "WARNING: Brevant Antispam is already running: " + dir.Path("pid") +
         " FOUND\nCheck whether this is true and run: kill -TERM [old_pid]\n";
}

// A log entry as the XML log holds the line (which here has no other character
// to escape than its quotes).
std::string LogEntry(const std::string& line) {
  std::string entry = "<Entry>";
  for (char c : line) entry += c == '"' ? std::string("&quot;") : std::string(1, c);
  return entry + "</Entry>";
}

// The exit code of a detached daemon of this process (its reaper).
int ExitCodeOf(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The daemon refuses to start without root rights.
class DaemonRun : public ::testing::Test {
protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the daemon starts only as root";
  }
};

// A foreground daemon stops in order on SIGTERM and SIGINT, and leaves the
// pid file of another instance alone.
TEST_F(DaemonRun, ForegroundStopsInOrderOnTermAndInt) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    ScratchDir dir;
    OwnPorts ports;
    dir.Put("conf", Configuration(dir, 1) + ports.Lines());
    dir.Put("pid", "12345");
    DaemonProgram program({"-D"}, {"BREVANT_CONF=" + dir.Path("conf"), "BREVANT_PIDFILE=" + dir.Path("pid")});
    const pid_t pid = program.Start();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return Has(dir.Get("brevant_log.xml"), "Set Log Level to: 1"); }));
    kill(pid, sig);
    const std::string output = program.ReadAll();
    EXPECT_EQ(program.Wait(), 0);
    EXPECT_EQ(output, PidFileWarning(dir) + "START BREVANT ANTISPAM\n");
    const std::string log = dir.Get("brevant_log.xml");
    EXPECT_TRUE(Has(log, "<Entry>RICEVE SIGNAL: " + std::to_string(sig) + "</Entry>"));
    EXPECT_LT(log.find("SHUTDOWN in PROGRESS..."), log.find("EXIT THREAD"));
    EXPECT_TRUE(WellFormed(dir.Path("brevant_log.xml")));
    EXPECT_EQ(dir.Get("pid"), "12345");
  }
}

// SIGHUP reloads a foreground daemon as it does a detached one, and says so
// at the default log level 0; the daemon runs on and still stops in order.
TEST_F(DaemonRun, ForegroundReloadsOnHangup) {
  ScratchDir dir;
  OwnPorts ports;
  dir.Put("conf", Configuration(dir, 0) + ports.Lines());
  DaemonProgram program({"-D"}, {"BREVANT_CONF=" + dir.Path("conf"), "BREVANT_PIDFILE=" + dir.Path("pid")});
  const pid_t pid = program.Start();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return Has(dir.Get("brevant_log.xml"), "Set Log Level to: 0"); }));
  dir.Put("conf", Configuration(dir, 2) + ports.Lines());
  kill(pid, SIGHUP);
  EXPECT_TRUE(WaitFor([&] { return Has(dir.Get("brevant_log.xml"), "Set Log Level to: 2"); }));
  EXPECT_TRUE(Has(dir.Get("brevant_log.xml"), "<Entry>RELOAD CONFIG BY SIGNAL</Entry>"));
  kill(pid, SIGTERM);
  program.ReadAll();
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_TRUE(Has(dir.Get("brevant_log.xml"), "EXIT THREAD"));
}

// An application tree without db/ gets it at start (0750), so the stores
// can be saved: the shutdown's full save says O.K. and names no store.
TEST_F(DaemonRun, StartCreatesTheStoreFolder) {
  ScratchDir dir;
  OwnPorts ports;
  dir.Put("conf", Configuration(dir, 3) + ports.Lines());
  ASSERT_FALSE(dir.Exists("db"));
  DaemonProgram program({"-D"}, {"BREVANT_CONF=" + dir.Path("conf"), "BREVANT_PIDFILE=" + dir.Path("pid")});
  const pid_t pid = program.Start();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return Has(dir.Get("brevant_log.xml"), "Set Log Level to: 3"); }));
  kill(pid, SIGTERM);
  program.ReadAll();
  EXPECT_EQ(program.Wait(), 0);
  struct stat st;
  ASSERT_EQ(stat(dir.Path("db").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  const std::string log = dir.Get("brevant_log.xml");
  EXPECT_TRUE(Has(log, "<Entry>Save DB O.K</Entry>"));
  EXPECT_FALSE(Has(log, "Error saving")) << log;
}

// A db/ that is a file: every store save would fail, which is told at the
// default level 0.
TEST_F(DaemonRun, StoreFolderThatIsNoFolderIsTold) {
  ScratchDir dir;
  OwnPorts ports;
  dir.Put("conf", Configuration(dir, 0) + ports.Lines());
  dir.Put("db", "a file");
  DaemonProgram program({"-D"}, {"BREVANT_CONF=" + dir.Path("conf"), "BREVANT_PIDFILE=" + dir.Path("pid")});
  const pid_t pid = program.Start();
  ASSERT_GT(pid, 0);
  const std::string told =
      "<Entry>The store folder " + dir.Path("db") + " is not a folder: no store can be saved</Entry>";
  EXPECT_TRUE(WaitFor([&] { return Has(dir.Get("brevant_log.xml"), told); })) << dir.Get("brevant_log.xml");
  kill(pid, SIGTERM);
  program.ReadAll();
  EXPECT_EQ(program.Wait(), 1);  // the stores could not be saved
}

// The bytes of a record store file as written: "DBK2.0", the count given,
// then each key with its value, stamped now.
std::string StoreFileBytes(int32_t count, const std::vector<std::pair<std::string, std::string>>& records) {
  const auto int32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  std::string bytes = "DBK2.0" + int32(static_cast<uint32_t>(count));
  for (const auto& [key, value] : records) {
    bytes += int32(static_cast<uint32_t>(time(nullptr))) + int32(static_cast<uint32_t>(key.size())) +
             int32(static_cast<uint32_t>(value.size())) + key + value;
  }
  return bytes;
}

// A greylist file with a bad length in its second record, and a white list
// of garbage: each is copied aside with its bytes before anything replaces
// it, and told on standard error and at the default level 0 (the store, the
// records kept, the copy). The intact greylist record is loaded and saved
// again at the stop; the white list is never saved over, which the stop's
// save names.
TEST_F(DaemonRun, DamagedStoresAreCopiedAsideToldAndKeepTheirIntactRecords) {
  ScratchDir dir;
  OwnPorts ports;
  dir.Put("conf", Configuration(dir, 0) + ports.Lines());
  mkdir(dir.Path("db").c_str(), 0750);
  std::string greylist = StoreFileBytes(3, {{"first", "1"}, {"second", "2"}, {"third", "3"}});
  const size_t second_key_length = 10 + 12 + 5 + 1 + 4;
  greylist.replace(second_key_length, 4, "\xff\xff\xff\x7f");
  dir.Put("db/greylists.db", greylist);
  dir.Put("db/AL_whitelist.db", "garbage");

  StderrCapture captured(dir.Path("stderr"));
  DaemonProgram program({"-D"}, {"BREVANT_CONF=" + dir.Path("conf"), "BREVANT_PIDFILE=" + dir.Path("pid")});
  const pid_t pid = program.Start();
  captured.Restore();
  ASSERT_GT(pid, 0);
  const std::string grey_note = "record store " + dir.Path("db/greylists.db") +
                                ": damaged file (record with a bad key or value length), 1 of 3 records read; kept 1 "
                                "records; the file was copied to " +
                                dir.Path("db/greylists.db.damaged");
  const std::string white_note = "record store " + dir.Path("db/AL_whitelist.db") +
                                 ": no store header; kept 0 records; the file was copied to " +
                                 dir.Path("db/AL_whitelist.db.damaged");
  EXPECT_TRUE(WaitFor([&] {
    const std::string log = dir.Get("brevant_log.xml");
    return Has(log, "<Entry>" + grey_note + "</Entry>") && Has(log, "<Entry>" + white_note + "</Entry>");
  })) << dir.Get("brevant_log.xml");
  kill(pid, SIGTERM);
  program.ReadAll();
  EXPECT_EQ(program.Wait(), 1);
  EXPECT_TRUE(Has(dir.Get("stderr"), "Error saving the stores: db/AL_whitelist.db\n")) << dir.Get("stderr");
  EXPECT_EQ(Count(dir.Get("stderr"), grey_note + "\n"), 1u) << dir.Get("stderr");
  EXPECT_EQ(Count(dir.Get("stderr"), white_note + "\n"), 1u) << dir.Get("stderr");
  EXPECT_EQ(dir.Get("db/greylists.db.damaged"), greylist);
  EXPECT_EQ(dir.Get("db/AL_whitelist.db.damaged"), "garbage");

  SetAppPath(dir.Root().c_str());
  CDB_RAM saved;
  ASSERT_TRUE(saved.Open("db/greylists.db"));
  ASSERT_TRUE(saved.Load());
  EXPECT_EQ(saved.GetRecordCount(), 1);
  EXPECT_GE(saved.Find("first", 0), 0);
  EXPECT_EQ(saved.GetLog()->m_logs.GetCount(), 0);  // whole again
  EXPECT_EQ(dir.Get("db/AL_whitelist.db"), "garbage");
}

// "junk [oops" as the third line: the line is skipped and told with its
// number, every later [CONFIG] key still counts (the gateway listens where
// the file says), the file written at the stop holds no merged line, and
// the file as it was is kept as "conf.bak".
TEST_F(DaemonRun, ConfigLineWithAnUnclosedHeaderIsSkippedAndTold) {
  ScratchDir dir;
  OwnPorts ports;
  const std::string original =
      "[CONFIG]\r\napp_path=" + dir.Root() + "\r\njunk [oops\r\nloglevel=0\r\nkrnversion=3.0.1\r\n" + ports.Lines();
  dir.Put("conf", original);
  StderrCapture captured(dir.Path("stderr"));
  DaemonProgram program({"-D"}, {"BREVANT_CONF=" + dir.Path("conf"), "BREVANT_PIDFILE=" + dir.Path("pid")});
  const pid_t pid = program.Start();
  captured.Restore();
  ASSERT_GT(pid, 0);
  const std::string note =
      "Configuration file " + dir.Path("conf") + " line 3 skipped: a \"[\" without its \"]\" on the same line";
  EXPECT_TRUE(WaitFor([&] { return gateway::Listening(ports.smtp.Port()); }));
  EXPECT_TRUE(WaitFor([&] { return Has(dir.Get("brevant_log.xml"), LogEntry(note)); })) << dir.Get("brevant_log.xml");
  kill(pid, SIGTERM);
  program.ReadAll();
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_EQ(Count(dir.Get("stderr"), note + "\n"), 1u) << dir.Get("stderr");
  const std::string written = dir.Get("conf");
  EXPECT_FALSE(Has(written, "oops")) << written;
  EXPECT_TRUE(Has(written, "\r\nlisten_port=" + ports.smtp.Port() + "\r\n")) << written;
  EXPECT_EQ(Count(written, "[CONFIG]"), 1u) << written;
  EXPECT_EQ(dir.Get("conf.bak"), original);
}

// A port held by another socket, or a port text that names no port, leaves
// the SMTP service deaf: the daemon says so on standard error in the
// foreground and in the log at the default level 0, and logs no start. So
// for the administration server, once (it was tried, and said, twice).
TEST_F(DaemonRun, ForegroundSaysWhenItCannotListen) {
  CSocketComm holder;
  ASSERT_TRUE(holder.CreateSocket("0", "127.0.0.1"));
  const std::string held = loopback::LocalPort(holder);
  struct Case {
    std::string port;
    std::string reason;
  } cases[] = {{held, "Address already in use"}, {"abc", "not a port number"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    ScratchDir dir;
    OwnPorts ports;
    dir.Put("conf", Configuration(dir, 0) + "listen_ip=127.0.0.1\r\nlisten_port=" + c.port +
                        "\r\n[READMIN]\r\nport=" + c.port + "\r\n" + ports.Sections());
    const std::string said = "Cannot listen on 127.0.0.1 port " + c.port + ": " + c.reason;
    const std::string admin_said = "Cannot listen on 0.0.0.0 port " + c.port + ": " + c.reason;
    StderrCapture captured(dir.Path("stderr"));
    DaemonProgram program({"-D"}, {"BREVANT_CONF=" + dir.Path("conf"), "BREVANT_PIDFILE=" + dir.Path("pid")});
    const pid_t pid = program.Start();
    captured.Restore();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(WaitFor([&] { return Has(dir.Get("brevant_log.xml"), "<Entry>" + said + "</Entry>"); }));
    kill(pid, SIGTERM);
    program.ReadAll();
    EXPECT_EQ(program.Wait(), 0);
    EXPECT_EQ(Count(dir.Get("stderr"), said + "\n"), 1u) << dir.Get("stderr");
    EXPECT_EQ(Count(dir.Get("stderr"), admin_said + "\n"), 1u) << dir.Get("stderr");
    EXPECT_EQ(Count(dir.Get("brevant_log.xml"), "<Entry>" + admin_said + "</Entry>"), 1u);
    EXPECT_FALSE(Has(dir.Get("brevant_log.xml"), "Start BREVANT PROXY ENGINE ip"));
  }
}

// The body of the web server's answer to GET path, or "<no connection>".
std::string WebPage(const std::string& port, const std::string& path) {
  CSocketComm client;
  if (!client.ConnectTo("127.0.0.1", port.c_str())) return "<no connection>";
  const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
  client.Send(request.data(), static_cast<int>(request.size()), 5000);
  const std::string answer = loopback::Drain(client, 5000);
  const size_t body = answer.find("\r\n\r\n");
  return body == std::string::npos ? answer : answer.substr(body + 4);
}

// A reload whose new SMTP, administration or web port cannot be used keeps
// each listener serving where it was, and says so once, on standard error
// and at level 0. Before, the old listener was closed first: every client
// was refused until a later reload. A reload to usable ports moves them all.
TEST_F(DaemonRun, ReloadKeepsEachListenerWhoseNewPortCannotBeUsed) {
  const std::string key = "00112233445566778899aabbccddeeff";
  gateway::Sink sink;
  CSocketComm holder;
  ASSERT_TRUE(holder.CreateSocket("0", "127.0.0.1"));
  const std::string held = loopback::LocalPort(holder);
  OwnPorts first;
  OwnPorts second;
  ScratchDir dir;
  const std::map<std::string, std::string> files{
      {"scripts/antispam/core.vx", gateway::ReadFile(gateway::SourceTree() + "/app/scripts/antispam/core.vx")},
      {"www/index.htmcc", "VX_WEB_SCRIPT w = new VX_WEB_SCRIPT($_this);\nint html() { w.echo(\"page\"); return 0; }\n"},
      {"scripts/admin/4.vx",
       "VX_ADMIN_SCRIPT ad = new VX_ADMIN_SCRIPT($_this);\n"
       "int Main(CAdminRequest req, CAdminResponse res) {\n"
       "  res.Addnew();\n  res.SetFieldAt(1, \"served\");\n  res.Send(req.GetCmd(), 0);\n  return 0;\n}\n"}};
  mkdir(dir.Path("www").c_str(), 0700);
  mkdir(dir.Path("scripts").c_str(), 0755);
  mkdir(dir.Path("scripts/admin").c_str(), 0755);
  const auto lay_out = [&](const std::string& smtp, const std::string& web, const std::string& admin) {
    gateway::LayOutGateway(dir, smtp, sink.Port(),
                           "loglevel=0\n[WEBGUI]\nlisten=127.0.0.1\nport=" + web + "\npath=" + dir.Path("www/") +
                               "\n[READMIN]\nport=" + admin + "\nkey=" + key + "\n",
                           files);
  };
  const std::string admin_answer = R"({"cmd": 4, "c": 1, "r": 1, "e": 0, "complete": true, "rows": [["served"]]})"
                                   "\n";
  dir.Put("message", "Subject: kept\r\n\r\nbody\r\n");
  size_t relayed = 0;
  const auto serves = [&](const OwnPorts& ports) {
    EXPECT_EQ(gateway::SendWithSwaks(ports.smtp.Port(), dir.Path("message")).exit_code, 0) << ports.smtp.Port();
    EXPECT_TRUE(WaitFor([&] { return sink.Messages().size() == relayed + 1; }, 60000));
    relayed = sink.Messages().size();
    EXPECT_EQ(WebPage(ports.web.Port(), "/"), "page");
    EXPECT_EQ(AdminPeerClient(ports.admin.Port(), key, 4, "[]"), admin_answer);
  };

  lay_out(first.smtp.Port(), first.web.Port(), first.admin.Port());
  StderrCapture captured(dir.Path("stderr"));
  DaemonProgram program({"-D"}, {"BREVANT_CONF=" + dir.Path("conf"), "BREVANT_PIDFILE=" + dir.Path("pid")});
  const pid_t pid = program.Start();
  captured.Restore();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] {
    return gateway::Listening(first.smtp.Port()) && gateway::Listening(first.web.Port()) &&
           gateway::Listening(first.admin.Port());
  }));

  // A typo in the SMTP and administration ports, the web port held.
  lay_out(first.smtp.Port() + "x", held, second.admin.Port() + "x");
  const std::string notices[] = {"[CONFIG] listen_port \"" + first.smtp.Port() +
                                     "x\" cannot be used: not a port number; still listening on "
                                     "127.0.0.1 port " +
                                     first.smtp.Port(),
                                 "[WEBGUI] port \"" + held +
                                     "\" cannot be used: Address already in use; still listening on 127.0.0.1 port " +
                                     first.web.Port(),
                                 "[READMIN] port \"" + second.admin.Port() +
                                     "x\" cannot be used: not a port number; still listening on "
                                     "0.0.0.0 port " +
                                     first.admin.Port()};
  kill(pid, SIGHUP);
  EXPECT_TRUE(WaitFor([&] {
    for (const std::string& notice : notices)
      if (!Has(dir.Get("brevant_log.xml"), LogEntry(notice))) return false;
    return true;
  })) << dir.Get("brevant_log.xml");
  serves(first);
  for (const std::string& notice : notices) {
    EXPECT_EQ(Count(dir.Get("stderr"), notice + "\n"), 1u) << dir.Get("stderr");
    // The log's level is 0: what it holds was said at level 0.
    EXPECT_EQ(Count(dir.Get("brevant_log.xml"), LogEntry(notice)), 1u);
  }

  // A typo that still reads as the administration port in use.
  lay_out(first.smtp.Port(), first.web.Port(), first.admin.Port() + "x");
  const std::string same_number = "[READMIN] port \"" + first.admin.Port() +
                                  "x\" cannot be used: not a port number; still listening on 0.0.0.0 port " +
                                  first.admin.Port();
  kill(pid, SIGHUP);
  EXPECT_TRUE(WaitFor([&] { return Has(dir.Get("brevant_log.xml"), LogEntry(same_number)); }));
  serves(first);
  EXPECT_EQ(Count(dir.Get("stderr"), same_number + "\n"), 1u) << dir.Get("stderr");

  lay_out(second.smtp.Port(), second.web.Port(), second.admin.Port());
  kill(pid, SIGHUP);
  EXPECT_TRUE(WaitFor([&] {
    return gateway::Listening(second.smtp.Port()) && gateway::Listening(second.web.Port()) &&
           gateway::Listening(second.admin.Port());
  }));
  serves(second);
  EXPECT_FALSE(gateway::Listening(first.smtp.Port()));
  EXPECT_FALSE(gateway::Listening(first.web.Port()));
  EXPECT_FALSE(gateway::Listening(first.admin.Port()));

  kill(pid, SIGTERM);
  program.ReadAll();
  EXPECT_EQ(program.Wait(), 0);
}

// The first line the SMTP service sends on 127.0.0.1:port, or "<no connection>".
std::string Greeting(const std::string& port) {
  CSocketComm client;
  if (!client.ConnectTo("127.0.0.1", port.c_str())) return "<no connection>";
  std::string got;
  char buf[512];
  int n;
  while (got.find('\n') == std::string::npos && (n = client.Riceve(buf, sizeof buf, 5000)) > 0) got.append(buf, n);
  return got.substr(0, got.find('\n') + 1);
}

// A socket that listens on address:port beside the test daemon's reservation.
bool HoldPort(CSocketComm& holder, const char* address, const std::string& port) {
  return holder.CreateSocket(port.c_str(), address, AF_INET, SOCK_STREAM, SO_REUSEADDR);
}

// The SMTP and web listen addresses follow one rule, as the ports do. A web
// port taken at start is tried again at the next reload. A reload to an
// address text that names no address, or to every address while another
// process holds the port on one of them (the move that can only bind once
// the old socket is closed), keeps each service answering on its old
// address, and says so once, on standard error and at level 0. Before, the
// web server stayed deaf, the first reload bound 255.255.255.255 and the
// second closed the listeners for good.
TEST_F(DaemonRun, ReloadKeepsEachListenerWhoseNewAddressCannotBeUsed) {
  gateway::Sink sink;
  OwnPorts ports;
  ScratchDir dir;
  const std::string smtp = ports.smtp.Port();
  const std::string web = ports.web.Port();
  mkdir(dir.Path("www").c_str(), 0700);
  gateway::LayOutGateway(
      dir, smtp, sink.Port(), "",
      {{"scripts/antispam/core.vx", gateway::ReadFile(gateway::SourceTree() + "/app/scripts/antispam/core.vx")},
       {"www/index.htmcc",
        "VX_WEB_SCRIPT w = new VX_WEB_SCRIPT($_this);\n"
        "int html() { w.echo(\"page\"); return 0; }\n"}});
  const auto lay_out = [&](const std::string& smtp_ip, const std::string& web_ip) {
    dir.Put("conf", "[CONFIG]\napp_path=" + dir.Root() + "\nkrnversion=3.0.1\nloglevel=0\nlisten_ip=" + smtp_ip +
                        "\nlisten_port=" + smtp + "\nsmtp_server1=127.0.0.1\nsmtp_port1=" + sink.Port() +
                        "\n[DNS]\ntimeout_millisecond=0\n[DNSBL]\nenable_dnsbl=0\n[WEBGUI]\nlisten=" + web_ip +
                        "\nport=" + web + "\npath=" + dir.Path("www/") + "\n[READMIN]\nport=" + ports.admin.Port() +
                        "\nkey=00112233445566778899aabbccddeeff\n");
  };
  const auto serves = [&] {
    EXPECT_EQ(Greeting(smtp).substr(0, 4), "220 ");
    EXPECT_EQ(WebPage(web, "/"), "page");
  };
  const auto said_once = [&](const std::vector<std::string>& notices) {
    EXPECT_TRUE(WaitFor([&] {
      for (const std::string& notice : notices)
        if (!Has(dir.Get("brevant_log.xml"), LogEntry(notice))) return false;
      return true;
    })) << dir.Get("brevant_log.xml");
    for (const std::string& notice : notices) {
      EXPECT_EQ(Count(dir.Get("stderr"), notice + "\n"), 1u) << dir.Get("stderr");
      EXPECT_EQ(Count(dir.Get("brevant_log.xml"), LogEntry(notice)), 1u);
    }
  };

  lay_out("127.0.0.1", "127.0.0.1");
  auto web_holder = std::make_unique<CSocketComm>();
  ASSERT_TRUE(HoldPort(*web_holder, "127.0.0.1", web));
  StderrCapture captured(dir.Path("stderr"));
  DaemonProgram program({"-D"}, {"BREVANT_CONF=" + dir.Path("conf"), "BREVANT_PIDFILE=" + dir.Path("pid")});
  const pid_t pid = program.Start();
  captured.Restore();
  ASSERT_GT(pid, 0);
  said_once({"Cannot listen on 127.0.0.1 port " + web + ": Address already in use"});
  web_holder.reset();
  kill(pid, SIGHUP);
  EXPECT_TRUE(WaitFor([&] { return gateway::Listening(web); }));
  serves();

  lay_out("::1", "999.1.1.1");
  kill(pid, SIGHUP);
  said_once(
      {"[CONFIG] listen_ip \"::1\" cannot be used: not an IPv4 address; still listening on 127.0.0.1 port " + smtp,
       "[WEBGUI] listen \"999.1.1.1\" cannot be used: not an IPv4 address; still listening on 127.0.0.1 port " + web});
  serves();

  CSocketComm smtp_other, web_other;
  ASSERT_TRUE(HoldPort(smtp_other, "127.0.0.2", smtp));
  ASSERT_TRUE(HoldPort(web_other, "127.0.0.2", web));
  lay_out("0.0.0.0", "0.0.0.0");
  kill(pid, SIGHUP);
  said_once(
      {"[CONFIG] listen_ip \"0.0.0.0\" cannot be used: Address already in use; still listening on 127.0.0.1 "
       "port " +
           smtp,
       "[WEBGUI] listen \"0.0.0.0\" cannot be used: Address already in use; still listening on 127.0.0.1 "
       "port " +
           web});
  serves();

  kill(pid, SIGTERM);
  program.ReadAll();
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_FALSE(Has(dir.Get("brevant_log.xml"), "255.255.255.255"));
}

// A read-only file system mounted for the scope (root only).
class ReadOnlyMount {
public:
  explicit ReadOnlyMount(const std::string& path) : m_path(path) {
    mkdir(path.c_str(), 0700);
    m_mounted = mount("tmpfs", path.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
  }
  ~ReadOnlyMount() {
    if (m_mounted) umount2(m_path.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return m_mounted; }

private:
  std::string m_path;
  bool m_mounted = false;
};

// An application directory that is missing, is a file or takes no file is
// refused before anything starts, in the foreground and detached (before
// the fork, so that the caller sees the exit code). Before, the daemon
// started and closed every client without a word. An empty app_path stands
// for the working directory and is judged as such.
TEST_F(DaemonRun, UnusableApplicationDirectoryIsRefusedAtStart) {
  ScratchDir dir;
  dir.Put("file", "");
  ReadOnlyMount read_only(dir.Path("ro"));
  struct Case {
    std::string app_path;
    std::string working_directory;  // the process's, when not empty
    std::string named;              // the directory the message names
    std::string reason;
  };
  std::vector<Case> cases = {
      {dir.Path("missing"), "", dir.Path("missing"), "No such file or directory"},
      {dir.Path("file"), "", dir.Path("file"), "Not a directory"},
  };
  if (read_only.Mounted()) {
    cases.push_back({dir.Path("ro"), "", dir.Path("ro"), "Read-only file system"});
    cases.push_back({"", dir.Path("ro"), dir.Path("ro"), "Read-only file system"});
  }
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const Case& c : cases) {
    for (const bool foreground : {true, false}) {
      SCOPED_TRACE(c.app_path + " in " + c.working_directory + (foreground ? ", foreground" : ", detached"));
      dir.Put("conf", "[CONFIG]\r\napp_path=" + c.app_path + "\r\nkrnversion=3.0.1\r\n");
      StderrCapture captured(dir.Path("stderr"));
      char previous[PATH_MAX];
      ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
      if (!c.working_directory.empty()) {
        ASSERT_EQ(chdir(c.working_directory.c_str()), 0);
      }
      DaemonProgram program(foreground ? std::vector<std::string>{"-D"} : std::vector<std::string>{},
                            {"BREVANT_CONF=" + dir.Path("conf"), "BREVANT_PIDFILE=" + dir.Path("pid")});
      const pid_t started = program.Start();
      ASSERT_EQ(chdir(previous), 0);
      captured.Restore();
      ASSERT_GT(started, 0);
      const int code = program.WaitAtMost(10000);
      EXPECT_EQ(code, 1);
      if (code >= 0) {
        EXPECT_FALSE(Has(program.ReadAll(), "START BREVANT ANTISPAM"));
      }
      EXPECT_EQ(dir.Get("stderr"),
                "ERROR: application directory " + c.named + " (CONFIG app_path) cannot be used: " + c.reason + "\n");
      EXPECT_FALSE(dir.Exists("pid"));
      // A daemon that started anyway is not left running.
      if (!foreground && code != 1 && WaitFor([&] { return !dir.Get("pid").empty(); }, 2000)) {
        const pid_t daemon = std::atoi(dir.Get("pid").c_str());
        kill(daemon, SIGKILL);
        waitpid(daemon, nullptr, 0);
        unlink(dir.Path("pid").c_str());
      }
    }
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  if (!read_only.Mounted()) GTEST_SKIP() << "no read-only mount could be made: those cases did not run";
}

// Daemon mode: detached, pid file, standard streams on /dev/null, SIGHUP
// re-reads the file, SIGTERM ends in order with exit code 0.
TEST_F(DaemonRun, DaemonModeLifeCycle) {
  ScratchDir dir;
  OwnPorts ports;
  dir.Put("conf", Configuration(dir, 1) + ports.Lines());
  // The detached daemon becomes our child, so its exit code can be read.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  DaemonProgram launcher({}, {"BREVANT_CONF=" + dir.Path("conf"), "BREVANT_PIDFILE=" + dir.Path("pid")});
  const DaemonProgram::Result launched = launcher.Run();
  EXPECT_EQ(launched.exit_code, 0);
  EXPECT_EQ(launched.output, "");

  ASSERT_TRUE(WaitFor([&] { return !dir.Get("pid").empty(); }));
  const std::string pid_text = dir.Get("pid");
  EXPECT_EQ(pid_text.find('\n'), std::string::npos);
  const pid_t pid = std::atoi(pid_text.c_str());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(getsid(pid), pid);
  ASSERT_TRUE(WaitFor([&] { return Has(dir.Get("brevant_log.xml"), "Set Log Level to: 1"); }));
  for (int fd = 0; fd <= 2; ++fd) {
    EXPECT_EQ(LinkOf("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)), "/dev/null") << fd;
  }

  dir.Put("conf", Configuration(dir, 3) + ports.Lines());
  kill(pid, SIGHUP);
  EXPECT_TRUE(WaitFor([&] { return Has(dir.Get("brevant_log.xml"), "Set Log Level to: 3"); }));
  const std::string reloaded = dir.Get("brevant_log.xml");
  EXPECT_LT(reloaded.find("RELOAD CONFIG BY SIGNAL"), reloaded.find("Load configuration"));

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(dir.Exists("pid"));
  const std::string log = dir.Get("brevant_log.xml");
  EXPECT_LT(log.find("SHUTDOWN in PROGRESS..."), log.find("EXIT THREAD"));
  EXPECT_TRUE(WellFormed(dir.Path("brevant_log.xml")));
  struct stat st;
  ASSERT_EQ(stat(dir.Path("conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(Has(dir.Get("conf"), "loglevel=3\r\n"));
}

// A crash removes the pid file and still ends with the signal's own status.
TEST_F(DaemonRun, FatalSignalRemovesThePidFile) {
  ScratchDir dir;
  OwnPorts ports;
  dir.Put("conf", Configuration(dir, 1) + ports.Lines());
  const rlimit no_core{0, 0};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  DaemonProgram launcher({}, {"BREVANT_CONF=" + dir.Path("conf"), "BREVANT_PIDFILE=" + dir.Path("pid")});
  EXPECT_EQ(launcher.Run().exit_code, 0);
  ASSERT_TRUE(WaitFor([&] { return !dir.Get("pid").empty(); }));
  const pid_t pid = std::atoi(dir.Get("pid").c_str());
  ASSERT_GT(pid, 0);
  kill(pid, SIGABRT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  EXPECT_FALSE(dir.Exists("pid"));
}

// One daemon per application directory. A second start on it, in the
// foreground or detached, says why on standard error and exits 1 before it
// touches a file: the pid file still names the first daemon, which SIGTERM
// through it stops in order. A pid file left without a daemon only warns,
// and the lock file left behind is no obstacle.
TEST_F(DaemonRun, SecondDaemonOnTheSameDirectoryRefusesToStart) {
  ScratchDir dir;
  ScratchDir out;  // outside the application directory
  OwnPorts ports;
  // At level 0 the first daemon writes nothing more once its start-up
  // notices are in the log.
  dir.Put("conf", Configuration(dir, 0) + ports.Lines());
  const std::vector<std::string> environment{"BREVANT_CONF=" + dir.Path("conf"), "BREVANT_PIDFILE=" + dir.Path("pid")};
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  DaemonProgram first_launcher({}, environment);
  ASSERT_EQ(first_launcher.Run().exit_code, 0);
  ASSERT_TRUE(WaitFor([&] { return !dir.Get("pid").empty(); }));
  const pid_t first = std::atoi(dir.Get("pid").c_str());
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitFor([&] {
    return gateway::Listening(ports.smtp.Port()) && gateway::Listening(ports.web.Port()) &&
           gateway::Listening(ports.admin.Port());
  }));
  struct stat lock {};
  EXPECT_EQ(stat(dir.Path("brevant.lock").c_str(), &lock), 0);
  EXPECT_EQ(lock.st_mode & 07777, 0600u);
  // The notices of the start reach the log at the first loop turn, which may
  // come after the listeners: the files are taken once they hold still.
  auto files = FilesOf(dir);
  ASSERT_TRUE(WaitFor([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto now = FilesOf(dir);
    const bool still = now == files;
    files = std::move(now);
    return still;
  }));

  const std::string refusal =
      "ERROR: another brevantantispamkrn runs on " + dir.Root() + " (lock " + dir.Path("brevant.lock") + " held)\n";
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-D"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(arguments.empty() ? "detached" : "foreground");
    StderrCapture captured(out.Path("stderr"));
    DaemonProgram second(arguments, environment);
    second.Start();
    captured.Restore();
    EXPECT_EQ(second.WaitAtMost(5000), 1);
    EXPECT_EQ(second.ReadAll(), PidFileWarning(dir));
    EXPECT_EQ(out.Get("stderr"), refusal);
    EXPECT_EQ(FilesOf(dir), files);
  }

  const pid_t named = std::atoi(dir.Get("pid").c_str());
  EXPECT_EQ(named, first);
  if (named != first && named > 0) {  // a second daemon that ran: out of the way
    kill(named, SIGKILL);
    ExitCodeOf(named);
  }
  kill(first, SIGTERM);
  EXPECT_EQ(ExitCodeOf(first), 0);
  EXPECT_FALSE(dir.Exists("pid"));

  dir.Put("pid", "12345");
  DaemonProgram after_launcher({}, environment);
  const DaemonProgram::Result after = after_launcher.Run();
  EXPECT_EQ(after.exit_code, 0);
  EXPECT_EQ(after.output, PidFileWarning(dir));
  ASSERT_TRUE(WaitFor([&] { return dir.Get("pid") != "12345" && !dir.Get("pid").empty(); }));
  const pid_t third = std::atoi(dir.Get("pid").c_str());
  ASSERT_GT(third, 0);
  ASSERT_TRUE(WaitFor([&] { return gateway::Listening(ports.smtp.Port()); }));
  kill(third, SIGTERM);
  EXPECT_EQ(ExitCodeOf(third), 0);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A full disk: the final save can write neither the stores nor the
// configuration, and the process ends with 1. The operator reads on standard
// error which stores stayed unsaved, and why the log cannot be written.
TEST_F(DaemonRun, FailedFinalSaveExitsWith1AndTellsTheOperator) {
  ScratchDir dir;
  ScratchDir out;  // off the full disk
  OwnPorts ports;
  dir.Put("conf", Configuration(dir, 1) + ports.Lines());
  SmallDisk disk(dir.Root());
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  // Full from the start: the new log file cannot take a byte either.
  disk.Fill();
  StderrCapture captured(out.Path("stderr"));
  DaemonProgram program({"-D"}, {"BREVANT_CONF=" + dir.Path("conf"), "BREVANT_PIDFILE=" + out.Path("pid")});
  const pid_t pid = program.Start();
  captured.Restore();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return gateway::Listening(ports.smtp.Port()); }));
  kill(pid, SIGTERM);
  EXPECT_EQ(program.ReadAll(), "START BREVANT ANTISPAM\n");
  EXPECT_EQ(program.Wait(), 1);
  const std::string said = out.Get("stderr");
  EXPECT_TRUE(Has(said, "Error saving the stores: db/cache_dns.db, ")) << said;
  EXPECT_TRUE(Has(said, "Error saving the configuration file " + dir.Path("conf") + "\n")) << said;
  EXPECT_TRUE(
      Has(said, "LogXML: Could not write file \"" + dir.Path("brevant_log.xml") + "\": " + std::strerror(ENOSPC) + ";"))
      << said;
}

// Range entries that no set can use are named at every load, with key, text
// and reason, on standard error and at level 0 in the log, whatever the list;
// an entry the sets take is not named.
TEST_F(DaemonRun, RangeEntriesThatCannotBeUsedAreToldAtEveryLoad) {
  ScratchDir dir;
  OwnPorts ports;
  dir.Put("conf", Configuration(dir, 0) + ports.Lines() +
                      "[FIREWALL]\r\nrelayip_0=127.2.0.0/16\r\nrelayip_1=127.0.0.1|127.0.0.1\r\n"
                      "relayip_2=127.3.0.1-127.3.0.9\r\n[GREYLIST]\r\nwip_0=192.168.1.200|192.168.2.10\r\n"
                      "[DNSBL]\r\nwip_0=10.1.2.3\r\n[READMIN]\r\nip_allow_0=13.0.0.0/33\r\n");
  const std::string form = "; the form is from|to, an address twice for one address";
  const std::string notices[] = {
      "[FIREWALL] relayip_0 \"127.2.0.0/16\" cannot be used: a CIDR range (\"/\") is not read" + form,
      "[FIREWALL] relayip_2 \"127.3.0.1-127.3.0.9\" cannot be used: a dash range is not read" + form,
      "[GREYLIST] wip_0 \"192.168.1.200|192.168.2.10\" cannot be used: octet 4 of \"from\" (200) is above that of "
      "\"to\" (10): each octet is a range of its own",
      "[DNSBL] wip_0 \"10.1.2.3\" cannot be used: no \"|\" and upper bound" + form,
      "[READMIN] ip_allow_0 \"13.0.0.0/33\" cannot be used: a CIDR range (\"/\") is not read" + form};
  StderrCapture captured(dir.Path("stderr"));
  DaemonProgram program({"-D"}, {"BREVANT_CONF=" + dir.Path("conf"), "BREVANT_PIDFILE=" + dir.Path("pid")});
  const pid_t pid = program.Start();
  captured.Restore();
  ASSERT_GT(pid, 0);
  const auto all_logged = [&](size_t times) {
    return WaitFor([&] {
      for (const std::string& notice : notices)
        if (Count(dir.Get("brevant_log.xml"), LogEntry(notice)) < times) return false;
      return true;
    });
  };
  EXPECT_TRUE(all_logged(1)) << dir.Get("brevant_log.xml");
  kill(pid, SIGHUP);
  EXPECT_TRUE(all_logged(2)) << dir.Get("brevant_log.xml");
  kill(pid, SIGTERM);
  program.ReadAll();
  EXPECT_EQ(program.Wait(), 0);
  for (const std::string& notice : notices) EXPECT_EQ(Count(dir.Get("stderr"), notice + "\n"), 2u) << notice;
  EXPECT_FALSE(Has(dir.Get("stderr"), "relayip_1")) << dir.Get("stderr");
}

// A domain template whose "[ADD_DBRAM" lacks its "]" turns the tables into
// variables: the line is named with its number at start, on standard error
// and at level 0, and so is text of a domain's settings file lost to a NUL.
TEST_F(DaemonRun, SkippedLinesOfTheDomainFilesAreToldAtStart) {
  ScratchDir dir;
  OwnPorts ports;
  dir.Put("conf", Configuration(dir, 0) + ports.Lines());
  mkdir(dir.Path("db").c_str(), 0750);
  {
    SetAppPath(dir.Root().c_str());
    CDB_RAM domains;
    ASSERT_TRUE(domains.Open("db/domain_local.db"));
    const int32_t property = 1;
    ASSERT_EQ(domains.Insert("a.example", &property, sizeof property, 0), 1);
    ASSERT_TRUE(domains.Save());
  }
  dir.Put("db/local_domain_add_config.vxtemplate",
          "[ADD_VARIABLES]\r\nproprieta=1\r\n[ADD_DBRAM\r\nwbip=[domain].wbip\r\n");
  dir.Put("db/a.example.cfg", std::string("[CFG]\r\nproprieta=1\r\n") + '\0' + "x=2\r\n");
  const std::string notices[] = {
      "Domain template " + dir.Path("db/local_domain_add_config.vxtemplate") +
          " line 3 skipped: a \"[\" without its \"]\" on the same line",
      "Domain settings file " + dir.Path("db/a.example.cfg") + " line 3: 6 bytes skipped from a NUL byte on"};
  StderrCapture captured(dir.Path("stderr"));
  DaemonProgram program({"-D"}, {"BREVANT_CONF=" + dir.Path("conf"), "BREVANT_PIDFILE=" + dir.Path("pid")});
  const pid_t pid = program.Start();
  captured.Restore();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(WaitFor([&] {
    for (const std::string& notice : notices)
      if (!Has(dir.Get("brevant_log.xml"), LogEntry(notice))) return false;
    return true;
  })) << dir.Get("brevant_log.xml");
  kill(pid, SIGTERM);
  program.ReadAll();
  EXPECT_EQ(program.Wait(), 0);
  for (const std::string& notice : notices) EXPECT_EQ(Count(dir.Get("stderr"), notice + "\n"), 1u) << notice;
}

// A local domain with a name of 251 characters (its settings file name is
// 255 bytes) is saved by the script's Save and comes back after a restart;
// a name whose table file name would pass 255 bytes is refused when added.
TEST_F(DaemonRun, LongestDomainNameIsSavedAndComesBackAfterARestart) {
  const std::string key = "00112233445566778899aabbccddeeff";
  std::string name;
  while (name.size() < 251) name += std::string(49, static_cast<char>('a' + name.size() / 50)) + ".";
  name = name.substr(0, 247) + ".org";
  ASSERT_EQ(name.size(), 251u);
  ScratchDir dir;
  OwnPorts ports;
  mkdir(dir.Path("db").c_str(), 0750);
  mkdir(dir.Path("scripts").c_str(), 0755);
  mkdir(dir.Path("scripts/admin").c_str(), 0755);
  dir.Put("conf", Configuration(dir, 0) + ports.Lines() + "key=" + key + "\r\n");
  dir.Put("db/local_domain_add_config.vxtemplate",
          "[ADD_VARIABLES]\r\nproprieta=1\r\nnote=none\r\n[ADD_DBRAM]\r\nwbip=[domain].wbip\r\n");
  const std::string head =
      "#import(class, CDomainConf)\nVX_ADMIN_SCRIPT ad = new VX_ADMIN_SCRIPT($_this);\n"
      "int Main(CAdminRequest req, CAdminResponse res) {\n  CDomainConf d;\n  res.Addnew();\n";
  const std::string tail = "  res.Send(req.GetCmd(), 0);\n  return 0;\n}\n";
  // The template's table "<name>.wbip" would be 255 bytes + 5: refused. With
  // the table on a shared path the domain is taken and saved.
  dir.Put("scripts/admin/4.vx", head + "  res.SetFieldAt(1, ad.IntToChar(ad.InsertDomain(\"" + name +
                                    "\")));\n  ad.DeleteVarFromDomainTemplate(\"ADD_DBRAM\", \"wbip\");\n"
                                    "  ad.AddVarToDomainTemplate(\"ADD_DBRAM\", \"wbip\", \"all.wbip\");\n"
                                    "  ad.LoadDomainsConfig();\n"
                                    "  res.SetFieldAt(2, ad.IntToChar(ad.InsertDomain(\"" +
                                    name + "\")));\n  d = ad.GetDomain(\"" + name +
                                    "\");\n  d.SetVar(\"note\", \"kept\");\n"
                                    "  res.SetFieldAt(3, ad.IntToChar(d.Save()));\n"
                                    "  res.SetFieldAt(4, ad.IntToChar(ad.SaveDomains()));\n" +
                                    tail);
  dir.Put("scripts/admin/5.vx", head + "  d = ad.GetDomain(\"" + name +
                                    "\");\n  if (d == 0) res.SetFieldAt(1, \"not local\");\n"
                                    "  else res.SetFieldAt(1, d.GetVar(\"note\"));\n" +
                                    tail);
  const auto run = [&](int cmd) {
    DaemonProgram program({"-D"}, {"BREVANT_CONF=" + dir.Path("conf"), "BREVANT_PIDFILE=" + dir.Path("pid")});
    const pid_t pid = program.Start();
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(WaitFor([&] { return gateway::Listening(ports.admin.Port()); }));
    const std::string answer = AdminPeerClient(ports.admin.Port(), key, cmd, "[]");
    kill(pid, SIGTERM);
    program.ReadAll();
    EXPECT_EQ(program.Wait(), 0);
    return answer;
  };
  EXPECT_EQ(run(4),
            "{\"cmd\": 4, \"c\": 4, \"r\": 1, \"e\": 0, \"complete\": true, \"rows\": [[\"-1\", \"0\", \"1\", "
            "\"1\"]]}\n");
  EXPECT_TRUE(dir.Exists("db/" + name + ".cfg"));
  EXPECT_EQ(run(5), "{\"cmd\": 5, \"c\": 1, \"r\": 1, \"e\": 0, \"complete\": true, \"rows\": [[\"kept\"]]}\n");
}

}  // namespace
