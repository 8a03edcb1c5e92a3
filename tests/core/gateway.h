// The gateway end to end: the daemon program on a loopback port in front of
// an smtp-sink MTA, and the SMTP clients swaks and smtp-source.
#pragma once

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/socketcomm.h"
#include "tests/base/loopback.h"
#include "tests/base/scratch_dir.h"
#include "tests/base/tests_folder.h"
#include "tests/core/daemon_program.h"
#include "tests/core/own_ports.h"

namespace gateway {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string SourceTree() { return TestsFolder() + "/.."; }

inline bool Accepts(const std::string& port) {
  CSocketComm probe;
  return probe.ConnectTo("127.0.0.1", port.c_str());
}

// A socket listens on 127.0.0.1 or any address at port, seen without
// connecting to it (a connection would be a session of the gateway).
inline bool Listening(const std::string& port) {
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", std::stoi(port));
  std::ifstream table("/proc/net/tcp");
  std::string line;
  while (std::getline(table, line)) {
    // "  sl  local_address rem_address   st ..."; 0A is LISTEN.
    const size_t local = line.find(':') + 2;
    if (line.compare(local + 8, 5, wanted) == 0 && line.compare(local + 28, 2, "0A") == 0) return true;
  }
  return false;
}

// A program started with arguments, ended with SIGTERM by the destructor.
class Process {
public:
  explicit Process(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) m_pid = -1;
  }
  ~Process() { Stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Running() const { return m_pid > 0; }
  // Sends sig (SIGINT as Ctrl-C would) and waits for the program's end.
  void Stop(int sig = SIGTERM) {
    if (m_pid <= 0) return;
    kill(m_pid, sig);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

private:
  pid_t m_pid = -1;
};

// smtp-sink on a free port, keeping each message it accepts as one file.
class Sink {
public:
  Sink()
      : m_process({"smtp-sink", "-u", UserName(), "-m", "1024", "-d", m_dir.Path("m."), "127.0.0.1:" + m_port.Port(),
                   "512"}) {
    WaitFor([&] { return Accepts(m_port.Port()); });
  }

  const std::string& Port() const { return m_port.Port(); }

  // The messages received so far, each as its header and body lines; the
  // sink's own trace lines before the first header are left out.
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    DIR* dir = opendir(m_dir.Root().c_str());
    if (dir == nullptr) return messages;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.rfind("m.", 0) == 0) messages.push_back(Content(ReadFile(m_dir.Path(name))));
    }
    closedir(dir);
    return messages;
  }

private:
  static std::string UserName() {
    const passwd* user = getpwuid(geteuid());
    return user != nullptr ? user->pw_name : "root";
  }

  // The dump starts with X-... lines and the sink's own Received header.
  static std::string Content(const std::string& dump) {
    size_t at = dump.find("\nReceived: ");
    if (at == std::string::npos) return dump;
    at = dump.find('\n', at + 1);
    while (at != std::string::npos && at + 1 < dump.size() && dump[at + 1] == '\t') at = dump.find('\n', at + 1);
    return at == std::string::npos ? std::string() : dump.substr(at + 1);
  }

  ScratchDir m_dir;
  loopback::ReservedPort m_port{true};
  Process m_process;
};

// The daemon (detached, as it normally runs: SIGHUP reloads it) with its own
// application directory, the default script, and the MTA given. The test
// process becomes the detached daemon's reaper, so its exit code is read.
// Lays out an application directory in `dir` for a daemon on
// 127.0.0.1:listen_port that relays to mta_port: "scripts/antispam" and "db",
// the files given (path under it -> content), and the configuration "conf".
// config_lines: more configuration lines, CONFIG keys first, then
// "[SECTION]\nkey=value\n..." of other sections; last_sections go at the end.
// No name server runs here: every session's reverse lookup only polls
// instead of waiting for a reply, and no blocklist is asked.
inline void LayOutGateway(const ScratchDir& dir, const std::string& listen_port, const std::string& mta_port,
                          const std::string& config_lines, const std::map<std::string, std::string>& files,
                          const std::string& last_sections = "") {
  mkdir(dir.Path("scripts").c_str(), 0755);
  mkdir(dir.Path("scripts/antispam").c_str(), 0755);
  mkdir(dir.Path("db").c_str(), 0755);
  for (const auto& [path, content] : files) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) mkdir(dir.Path(path.substr(0, slash)).c_str(), 0755);  // such as "libdll"
    dir.Put(path, content);
  }
  dir.Put("conf", "[CONFIG]\napp_path=" + dir.Root() + "\nkrnversion=3.0.1\nlisten_ip=127.0.0.1\nlisten_port=" +
                      listen_port + "\nsmtp_server1=127.0.0.1\nsmtp_port1=" + mta_port + "\n" + config_lines +
                      "\n[DNS]\ntimeout_millisecond=0\n[DNSBL]\nenable_dnsbl=0\n" + last_sections);
}

// The same with every listener on the ports given, the web one on 127.0.0.1.
inline void LayOutGateway(const ScratchDir& dir, const OwnPorts& ports, const std::string& mta_port,
                          const std::string& config_lines, const std::map<std::string, std::string>& files) {
  LayOutGateway(dir, ports.smtp.Port(), mta_port, config_lines, files, ports.Sections());
}

class Gateway {
public:
  // config_lines and extra: more configuration lines, CONFIG keys first, then
  // "[SECTION]\nkey=value\n..." of other sections. files: more files of the
  // application directory (path under it -> content), in place before the
  // start; "scripts/antispam" and "db" exist.
  Gateway(const std::string& mta_port, const std::string& config_lines, const std::string& extra = "",
          const std::map<std::string, std::string>& files = {}) {
    std::map<std::string, std::string> all{
        {"scripts/antispam/core.vx", ReadFile(SourceTree() + "/app/scripts/antispam/core.vx")}};
    for (const auto& [path, content] : files) all[path] = content;
    LayOutGateway(m_dir, m_ports, mta_port, config_lines + extra, all);
    Start();
  }
  ~Gateway() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  void Start() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::remove(m_dir.Path("pid").c_str());
    DaemonProgram launcher({}, {"BREVANT_CONF=" + m_dir.Path("conf"), "BREVANT_PIDFILE=" + m_dir.Path("pid")});
    launcher.Run();
    WaitFor([&] { return !m_dir.Get("pid").empty(); });
    m_pid = std::atoi(m_dir.Get("pid").c_str());
    WaitFor([&] { return Listening(m_ports.smtp.Port()); });
  }

  // SIGTERM, and the exit code of the orderly stop.
  int Stop() {
    int status = 0;
    kill(m_pid, SIGTERM);
    const bool reaped = waitpid(m_pid, &status, 0) == m_pid;
    m_pid = -1;
    if (!reaped) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void Signal(int sig) { kill(m_pid, sig); }
  pid_t Pid() const { return m_pid; }
  const std::string& Port() const { return m_ports.smtp.Port(); }
  std::string Log() const { return m_dir.Get("brevant_log.xml"); }
  const ScratchDir& Dir() const { return m_dir; }

private:
  ScratchDir m_dir;
  OwnPorts m_ports;
  pid_t m_pid = -1;
};

struct CommandResult {
  int exit_code = -1;
  std::string output;
};

// A shell command's exit code and its standard output and error.
inline CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// One message through swaks; the data file holds the message as sent.
inline CommandResult SendWithSwaks(const std::string& port, const std::string& data_file) {
  return RunCommand("swaks --server 127.0.0.1:" + port +
                    " --from sender@example.org --to rcpt@example.net --timeout 60 --data @" + data_file);
}

}  // namespace gateway
