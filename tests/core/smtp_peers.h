// Real SMTP programs as the peers of a worker: smtp-sink as the MTA (its
// dump file holds what it received), any client program or raw socket as
// the client.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/base/loopback.h"
#include "tests/base/scratch_dir.h"
#include "tests/base/tests_folder.h"

extern char** environ;

namespace smtp_peers {

// Runs a program, its input empty and its output (both streams) into the
// file `output`; its pid, or -1.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& output = "/dev/null") {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit status of a spawned program (-1 when it did not exit normally).
inline int Wait(pid_t pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// smtp-sink on a free loopback port, dumping every transaction into one file.
class SmtpSink {
public:
  SmtpSink() {
    chmod(dir_.Root().c_str(), 0777);  // the sink drops its privileges to write the dump
    std::vector<std::string> argv{"/usr/sbin/smtp-sink", "-D", dir_.Path("dump")};
    if (geteuid() == 0) argv.insert(argv.end(), {"-u", "nobody"});
    argv.insert(argv.end(), {"127.0.0.1:" + port_.Port(), "64"});
    pid_ = Spawn(argv);
    loopback::WaitFor([this] {
      CSocketComm probe;
      return probe.ConnectTo("127.0.0.1", port_.Port().c_str());
    });
  }
  ~SmtpSink() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& Port() const { return port_.Port(); }
  std::string Dump() const { return dir_.Get("dump"); }
  // Waits until the dump holds `text`.
  bool DumpHolds(const std::string& text) const {
    return loopback::WaitFor([&] { return Dump().find(text) != std::string::npos; });
  }

private:
  ScratchDir dir_;
  loopback::ReservedPort port_{true};
  pid_t pid_ = -1;
};

// An MTA of our own that takes XCLIENT, XFORWARD and a DATA after blanks and
// offers STARTTLS, keeping every line it receives in a transcript.
class LenientMta {
public:
  LenientMta() {
    pid_ = Spawn({"/usr/bin/python3", TestsFolder() + "/core/fixtures/peers/lenient_mta.py", dir_.Path("port"),
                  dir_.Path("transcript")});
    loopback::WaitFor([this] { return !dir_.Get("port").empty(); });
  }
  ~LenientMta() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string Port() const { return dir_.Get("port"); }
  std::string Transcript() const { return dir_.Get("transcript"); }

private:
  ScratchDir dir_;
  pid_t pid_ = -1;
};

}  // namespace smtp_peers
