// The web server inside the daemon program: started with the services,
// serving a page, reloaded on SIGHUP and stopped in order.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/base/loopback.h"
#include "tests/base/scratch_dir.h"
#include "tests/core/daemon_program.h"
#include "tests/core/own_ports.h"

namespace {

// Starts the daemon program as root in detached mode with a config that points its web section at
// a scratch www tree, then fetches a page whose script prints the configured port. It then edits
// the config to point at a second tree, sends SIGHUP and waits until the same URL serves the
// second page, and finally sends SIGTERM and requires a clean exit. Fetch speaks raw HTTP/1.0 over
// a CSocketComm client and returns only the body; Has is a substring check for the log file. The
// test must make itself a child subreaper first, because the detached daemon is only reparented to
// it and waitpid can then collect its status.
bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

std::string Fetch(const std::string& port, const std::string& path) {
  CSocketComm client;
  // A failed connection returns a text no page prints, so comparisons fail instead of hanging.
  if (!client.ConnectTo("127.0.0.1", port.c_str())) return "<no connection>";
  const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
  client.Send(request.data(), static_cast<int>(request.size()), 5000);
  std::string got;
  char buf[4096];
  int n;
  while ((n = client.Riceve(buf, sizeof buf, 20000)) > 0) got.append(buf, n);
  const size_t end = got.find("\r\n\r\n");
  // Without a blank line the whole text is returned, which fails any body comparison.
  return end == std::string::npos ? got : got.substr(end + 4);
}

TEST(WebDaemon, ServesPagesAndFollowsAReload) {
  if (geteuid() != 0) GTEST_SKIP() << "the daemon starts only as root";
  ScratchDir dir;
  OwnPorts ports;
  mkdir(dir.Path("www").c_str(), 0700);
  mkdir(dir.Path("www2").c_str(), 0700);
  dir.Put("www/index.htmcc",
          "VX_WEB_SCRIPT w = new VX_WEB_SCRIPT($_this);\n"
          "int html() { w.echo(\"port \" + w.GetConfig(\"port\", \"WEBGUI\")); return 0; }\n");
  dir.Put("www2/index.htmcc",
          "VX_WEB_SCRIPT w = new VX_WEB_SCRIPT($_this);\nint html() { w.echo(\"second\"); return 0; }\n");
  // The daemon reads CRLF-separated sections: CONFIG with its own SMTP port, WEBGUI with the web
  // address, port and page path, then the other service sections from OwnPorts.
  const std::string conf = "[CONFIG]\r\napp_path=" + dir.Root() +
                           "\r\nloglevel=1\r\nkrnversion=3.0.1\r\n"
                           "listen_ip=127.0.0.1\r\nlisten_port=" +
                           ports.smtp.Port() +
                           "\r\n"
                           "[WEBGUI]\r\nlisten=127.0.0.1\r\nport=" +
                           ports.web.Port() + "\r\npath=" + dir.Path("www/") + "\r\n" + ports.Sections();
  dir.Put("conf", conf);
  // Detached (the mode that reloads on SIGHUP); it becomes our child, so its
  // exit code can be read.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  DaemonProgram launcher({}, {"BREVANT_CONF=" + dir.Path("conf"), "BREVANT_PIDFILE=" + dir.Path("pid")});
  ASSERT_EQ(launcher.Run().exit_code, 0);
  ASSERT_TRUE(loopback::WaitFor([&] { return !dir.Get("pid").empty(); }));
  const pid_t pid = std::atoi(dir.Get("pid").c_str());
  ASSERT_GT(pid, 0);
  // Fetching before this log line could race the web listener's start.
  ASSERT_TRUE(loopback::WaitFor([&] { return Has(dir.Get("brevant_log.xml"), "Start WEB Server ip 127.0.0.1"); }));
  EXPECT_EQ(Fetch(ports.web.Port(), "/"), "port " + ports.web.Port());

  std::string changed = dir.Get("conf");
  // The www/ path is found in the written config and replaced by www2/, leaving every other
  // setting as it was.
  const size_t at = changed.find(dir.Path("www/"));
  ASSERT_NE(at, std::string::npos);
  changed.replace(at, dir.Path("www/").size(), dir.Path("www2/"));
  dir.Put("conf", changed);
  kill(pid, SIGHUP);
  // The reload is asynchronous, so the fetch is retried until the second page answers.
  EXPECT_TRUE(loopback::WaitFor([&] { return Fetch(ports.web.Port(), "/") == "second"; }));

  kill(pid, SIGTERM);
  int status = 0;
  // waitpid only works because the subreaper setting made the detached daemon this process's
  // child.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  // Exit code 0 after SIGTERM is taken as an orderly stop of all services.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
