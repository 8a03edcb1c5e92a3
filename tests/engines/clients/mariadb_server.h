// A MariaDB server of the test's own: a fresh data folder under /tmp, the
// server on 127.0.0.1 at a free port with its socket in that folder, one
// database and one user made with the command-line client. Stopped and
// reaped when the object goes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/base/scratch_dir.h"

extern char** environ;

// The installed client library of the server's project, "" when none.
inline std::string InstalledClientLibrary() {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
    const std::string path = std::string(dir) + "/libmariadb.so.3";
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  return "";
}

class MariaDbServer {
public:
  static constexpr const char* kDatabase = "brevant";
  static constexpr const char* kUser = "brevant";
  static constexpr const char* kPassword = "s3cret'pw";

  static bool Installed() { return access(kServer, X_OK) == 0 && access(kInstallDb, X_OK) == 0; }

  // Starts it; Error() says why it did not come up.
  MariaDbServer() {
    const std::string data = m_dir.Path("data");
    const std::vector<std::string> install = {kInstallDb, "--no-defaults", "--datadir=" + data,
                                              "--auth-root-authentication-method=normal", "--skip-test-db"};
    if (Run(AsRoot(install), m_dir.Path("install.log"), 120000) != 0) {
      m_error = "install failed: " + m_dir.Get("install.log");
      return;
    }
    // Another program may take the free port before the server binds it:
    // then the server ends at once and the next port is tried.
    for (int attempt = 0; attempt < 3 && m_pid <= 0; ++attempt) {
      m_port = FreeTcpPort();
      StartServer();
    }
    if (m_pid <= 0) {
      m_error = "server did not start: " + m_dir.Get("error.log");
      return;
    }
    const std::string setup = std::string("CREATE DATABASE ") + kDatabase + "; CREATE USER '" + kUser +
                              "'@'127.0.0.1' IDENTIFIED BY 's3cret''pw'; GRANT ALL ON " + kDatabase + ".* TO '" +
                              kUser + "'@'127.0.0.1';";
    if (Client(setup, "") != 0) m_error = "setup failed: " + m_dir.Get("client.log");
  }

  ~MariaDbServer() { Stop(); }

  MariaDbServer(const MariaDbServer&) = delete;
  MariaDbServer& operator=(const MariaDbServer&) = delete;

  // Stops the server and starts it again on the same port and data, as an
  // operator's restart does: every connection it had is gone. True when it
  // is up again.
  bool Restart() {
    Stop();
    StartServer();
    return m_pid > 0;
  }

  const std::string& Error() const { return m_error; }
  int Port() const { return m_port; }

  // Runs statements as root in database db ("" for none); the exit code.
  int Client(const std::string& statements, const std::string& db) {
    std::vector<std::string> args = {kClient,   "--no-defaults",          "--user=root", "--socket=" + Socket(),
                                     "--batch", "--execute=" + statements};
    if (!db.empty()) args.push_back(db);
    return Run(args, m_dir.Path("client.log"), 60000);
  }
  // The output of the last Client call.
  std::string ClientOutput() const { return m_dir.Get("client.log"); }

private:
  static constexpr const char* kServer = "/usr/sbin/mariadbd";
  static constexpr const char* kInstallDb = "/usr/bin/mariadb-install-db";
  static constexpr const char* kClient = "/usr/bin/mariadb";

  std::string Socket() const { return m_dir.Path("mysqld.sock"); }

  // The server on m_port, up (m_pid set) or not (m_pid 0).
  void StartServer() {
    const std::vector<std::string> server = {kServer,
                                             "--no-defaults",
                                             "--datadir=" + m_dir.Path("data"),
                                             "--socket=" + Socket(),
                                             "--port=" + std::to_string(m_port),
                                             "--bind-address=127.0.0.1",
                                             "--pid-file=" + m_dir.Path("pid"),
                                             "--log-error=" + m_dir.Path("error.log"),
                                             "--skip-name-resolve",
                                             "--skip-log-bin",
                                             "--innodb-buffer-pool-size=16M",
                                             "--max-connections=200"};
    m_pid = Spawn(AsRoot(server), "");
    if (m_pid > 0 && !WaitForPort(60000)) Stop();
  }

  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    if (!Reap(m_pid, 60000)) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    m_pid = 0;
  }

  // The server refuses to run as root unless told to.
  static std::vector<std::string> AsRoot(std::vector<std::string> args) {
    if (geteuid() == 0) args.push_back("--user=root");
    return args;
  }

  static int FreeTcpPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
      port = ntohs(address.sin_port);
    close(fd);
    return port;
  }

  static pid_t Spawn(const std::vector<std::string>& args, const std::string& output) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string sink = output.empty() ? "/dev/null" : output;
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // True once pid ended within ms milliseconds.
  static bool Reap(pid_t pid, int ms, int* status = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid, status, WNOHANG) == pid) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Runs a program to its end (killed after ms); its exit code, -1 when it
  // could not run or was killed.
  static int Run(const std::vector<std::string>& args, const std::string& output, int ms) {
    const pid_t pid = Spawn(args, output);
    if (pid <= 0) return -1;
    int status = 0;
    if (!Reap(pid, ms, &status)) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Waits until the server takes TCP connections and its client socket
  // answers, while the server process lives.
  bool WaitForPort(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = 0;
        return false;
      }
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(m_port));
      const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      close(fd);
      if (up && Client("SELECT 1", "") == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  ScratchDir m_dir;
  std::string m_error;
  int m_port = 0;
  pid_t m_pid = 0;
};
