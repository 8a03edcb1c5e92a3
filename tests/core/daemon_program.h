#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Starts the daemon program with arguments and extra environment variables,
// optionally as another user, with its standard output captured. Without root
// rights the program runs as the caller, who is unprivileged already.
class DaemonProgram {
public:
  struct Result {
    int exit_code = -1;
    std::string output;
  };

  DaemonProgram(std::vector<std::string> arguments, std::vector<std::string> environment, uid_t user = 0)
      : m_arguments(std::move(arguments)), m_environment(std::move(environment)), m_user(user) {}

  // Runs to the end, reading everything it prints.
  Result Run() {
    Start();
    Result result;
    result.output = ReadAll();
    result.exit_code = Wait();
    return result;
  }

  // Starts it; the output is read by ReadAll (or left in the pipe).
  pid_t Start() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    std::fflush(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      for (const std::string& variable : m_environment) putenv(const_cast<char*>(variable.c_str()));
      // Opened before the switch of user: the build folder may lie where
      // the other user cannot reach it.
      const int program = open(BREVANT_DAEMON_PROGRAM, O_RDONLY | O_CLOEXEC);
      if (m_user != 0 && geteuid() == 0 && (setgid(m_user) != 0 || setuid(m_user) != 0)) _exit(99);
      std::vector<char*> argv{const_cast<char*>(BREVANT_DAEMON_PROGRAM)};
      for (const std::string& argument : m_arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      fexecve(program, argv.data(), environ);
      _exit(98);
    }
    close(out[1]);
    m_output = out[0];
    return m_pid;
  }

  std::string ReadAll() {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while (m_output >= 0 && (got = read(m_output, buffer, sizeof buffer)) > 0) text.append(buffer, got);
    return text;
  }

  // The exit code, or 128 + the signal that ended it.
  int Wait() {
    int status = 0;
    if (m_pid <= 0 || waitpid(m_pid, &status, 0) != m_pid) return -1;
    if (m_output >= 0) close(m_output);
    m_output = -1;
    return Ended(status);
  }

  // The exit code when it ends within timeout_ms; else it is killed and the
  // result is -1. What it printed stays to be read by ReadAll.
  int WaitAtMost(int timeout_ms) {
    if (m_pid <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    pid_t reaped;
    while ((reaped = waitpid(m_pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (reaped == 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (reaped <= 0) {
      m_pid = -1;
      return -1;
    }
    return Ended(status);
  }

  ~DaemonProgram() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      Wait();
    }
    if (m_output >= 0) close(m_output);
  }

private:
  int Ended(int status) {
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::vector<std::string> m_arguments;
  std::vector<std::string> m_environment;
  uid_t m_user;
  pid_t m_pid = -1;
  int m_output = -1;
};

// Polls condition every 20 ms for up to timeout_ms: a limit for a condition
// that a fault keeps false, never reached on a loaded machine.
inline bool WaitFor(const std::function<bool()>& condition, int timeout_ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}
