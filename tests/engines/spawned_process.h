// A helper program started by a test (a name server), stopped and reaped
// when the object goes.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

class SpawnedProcess {
public:
  SpawnedProcess() = default;
  ~SpawnedProcess() { Stop(); }
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;

  // Starts args[0] with args; false when it cannot be started.
  bool Start(const std::vector<std::string>& args) {
    Stop();
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) m_pid = 0;
    return m_pid > 0;
  }

  // True while the program has not ended.
  bool Running() {
    if (m_pid <= 0) return false;
    if (waitpid(m_pid, nullptr, WNOHANG) != m_pid) return true;
    m_pid = 0;
    return false;
  }

  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    m_pid = 0;
  }

private:
  pid_t m_pid = 0;
};
