// Mail throughput of the SMTP worker: smtp-source (Postfix) sending 5 KB
// messages in 20 parallel sessions to smtp-sink, straight and through a pool
// of 20 workers running a pass-through antispam script, in the same run.
// Counters: messages per second of each road and their ratio.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/utility.h"
#include "core/brevantcore.h"
#include "core/config.h"
#include "core/lauchantispam.h"

// posix_spawn takes the environment explicitly; passing environ lets the child programs inherit
// this process's environment.
extern char** environ;

namespace {

// Sets the parallel sessions of smtp-source, the number of workers, and half the number of
// connection slots.
constexpr int kSessions = 20;
constexpr int kMessageBytes = 5 * 1024;

// Reads back the address the socket is bound to and turns its port from network byte order into
// decimal text.
std::string PortOf(const CSocketComm& sock) {
  SockAddrIn addr;
  sock.GetSockName(addr);
  return std::to_string(ntohs(addr.sin_port));
}

// argv is taken by value, so the char pointers stay valid until posix_spawn returns. The child's
// stdout goes to /dev/null, and args[0] must be a full path because posix_spawn does not search
// PATH. Returns -1 if the spawn fails.
pid_t Spawn(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A free loopback port, released just before a program binds it.
std::string FreePort() {
  // Binding port "0" lets the kernel choose a port. The probe socket is destroyed on return, which
  // frees the port for the program that binds it next.
  CSocketComm probe;
  probe.CreateSocket("0", "127.0.0.1", AF_INET, SOCK_STREAM, SO_REUSEADDR);
  return PortOf(probe);
}

// A pass-through antispam script: it connects every session to the sink
// and defines the events a real script watches, each doing nothing.
constexpr const char* kPassThroughScript =
    "VX_ANTISPAM_SCRIPT as = new VX_ANTISPAM_SCRIPT($_this);\n"
    "int OnStartClientConnection(int id) {\n"
    "  if (as.ConnectToMTA(\"127.0.0.1\", as.GetConfig(\"mta_port\", \"TEST\")) == 1) return 0;\n"
    "  return 1;\n"
    "}\n"
    "int OnAllClientData(string line) { return 0; }\n"
    "int OnMailFrom(string from) { return 0; }\n"
    "int OnRcptTo(string to) { return 0; }\n"
    "int OnAllDataMessage(string chunk, int end) { return 0; }\n"
    "int OnDoneAntispamFilter() { return 0; }\n"
    "int OnReplyMTA(string reply) { return 0; }\n";

// The application folder of the scripts, removed at the end.
class AppFolder {
public:
  explicit AppFolder(const std::string& sink_port) {
    char pattern[] = "/tmp/brevant-relay-bench-XXXXXX";
    root_ = mkdtemp(pattern);
    mkdir((root_ + "/scripts").c_str(), 0755);
    mkdir((root_ + "/scripts/antispam").c_str(), 0755);
    Put("scripts/antispam/pass.vx", kPassThroughScript);
    // The script reads mta_port from the TEST section, which is how it connects each session to
    // the sink's port.
    Put("brevant.conf",
        "[CONFIG]\nsocket_select_time=300\nbuffer_socket_size=4096\n[FIREWALL]\ntimeout_client=60\n"
        "[VX_SCRIPT]\nvx_0=1|pass.vx\n[TEST]\nmta_port=" +
            sink_port + "\n");
    SetAppPath(root_.c_str());
  }
  // The path is quoted for the shell's rm -rf.
  ~AppFolder() { std::system(("rm -rf '" + root_ + "'").c_str()); }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }

private:
  void Put(const std::string& name, const std::string& text) {
    FILE* file = std::fopen(Path(name).c_str(), "w");
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }
  std::string root_;
};

// A listener with a pool of workers: each accepted connection goes to a
// parked worker.
class Proxy {
public:
  // There are twice as many slots as workers. A slot is marked in use here and only becomes free
  // again through SetLibero(true).
  explicit Proxy(const std::string& sink_port) : folder_(sink_port), slots_(new CSocketComm[kSessions * 2]) {
    config_.Load(folder_.Path("brevant.conf").c_str());
    config_.ReadConfig();
    // The core points at the config owned by this object. The destructor clears that pointer only
    // after every worker has stopped.
    core_.m_pconfig = &config_;
    listener_.CreateSocket("0", "127.0.0.1", AF_INET, SOCK_STREAM, SO_REUSEADDR);
    for (int i = 0; i < kSessions * 2; ++i) slots_[i].SetLibero(true);
    for (int i = 0; i < kSessions; ++i) {
      auto worker = std::make_unique<CLauchAntispam>();
      worker->SetCore(&core_);
      worker->SetCacheScript(true);
      worker->Start();
      workers_.push_back(std::move(worker));
    }
    // The accept thread starts last, once every worker is already running.
    accepting_ = std::thread([this] { Accept(); });
  }
  ~Proxy() {
    // running_ is cleared first. The dummy connection then wakes the blocked WaitForConnection,
    // Accept sees the flag and closes that socket, and join returns before the workers are
    // stopped.
    running_ = false;
    CSocketComm wake;
    wake.ConnectTo("127.0.0.1", Port().c_str());
    accepting_.join();
    for (auto& worker : workers_) worker->Stop();
    core_.m_pconfig = nullptr;
  }
  std::string Port() const { return PortOf(listener_); }

private:
  void Accept() {
    unsigned int id = 1;
    while (running_) {
      const int fd = CSocketComm::WaitForConnection(listener_.GetSocket());
      if (!running_ || fd <= 0) {
        if (fd > 0) close(fd);
        continue;
      }
      CSocketComm* slot = nullptr;
      // Spins until some slot is free again; there is no sleep between passes.
      while (slot == nullptr)
        for (int i = 0; i < kSessions * 2 && slot == nullptr; ++i)
          if (slots_[i].IsLibero()) slot = &slots_[i];
      slot->SetLibero(false);
      slot->SetHandle(fd);
      // The record lives on this thread's stack. Ids count up from 1, one per accepted connection.
      CListenBrevant::conn record{id++, slot};
      // The record is offered to each worker in turn, again and again, until one of them accepts
      // it with Add.
      for (bool given = false; !given;)
        for (auto& worker : workers_)
          if (worker->Add(&record)) {
            given = true;
            break;
          }
    }
  }

  AppFolder folder_;
  CConfig config_;
  CBrevantCore core_;
  CSocketComm listener_;
  std::unique_ptr<CSocketComm[]> slots_;
  std::vector<std::unique_ptr<CLauchAntispam>> workers_;
  std::atomic<bool> running_{true};
  std::thread accepting_;
};

// Seconds smtp-source takes for `messages` messages to `port`.
double SendAll(const std::string& port, int messages, bool one_connection_each) {
  // -s sets the parallel sessions, -m the total number of messages, and -l each message's size in
  // bytes.
  std::vector<std::string> argv{"/usr/sbin/smtp-source",  "-s", std::to_string(kSessions),    "-m",
                                std::to_string(messages), "-l", std::to_string(kMessageBytes)};
  // -d is added only when sessions stay open, so that several messages go over one connection.
  if (!one_connection_each) argv.push_back("-d");
  argv.push_back("127.0.0.1:" + port);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = Spawn(argv);
  int status = 0;
  // Returns -1 if the spawn fails, if waiting fails, or if smtp-source does not exit normally with
  // status 0.
  if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void RelayRatio(benchmark::State& state, bool one_connection_each) {
  const int messages = static_cast<int>(state.range(0));
  const std::string sink_port = FreePort();
  std::vector<std::string> sink{"/usr/sbin/smtp-sink"};
  // When run as root, the sink is started under the nobody user.
  if (geteuid() == 0) sink.insert(sink.end(), {"-u", "nobody"});
  sink.insert(sink.end(), {"127.0.0.1:" + sink_port, "256"});
  const pid_t sink_pid = Spawn(sink);
  // Polls every 10 ms until the sink accepts connections, so the first timed send does not race
  // its startup.
  for (CSocketComm probe; !probe.ConnectTo("127.0.0.1", sink_port.c_str());)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Proxy proxy(sink_port);
  double direct = 0, relayed = 0;
  for (auto _ : state) {
    // Each pass times the direct road first and then the relayed one, so both see much the same
    // machine load.
    direct += SendAll(sink_port, messages, one_connection_each);
    relayed += SendAll(proxy.Port(), messages, one_connection_each);
  }
  kill(sink_pid, SIGTERM);
  waitpid(sink_pid, nullptr, 0);
  if (direct <= 0 || relayed <= 0) {
    state.SkipWithError("smtp-source failed");
    return;
  }
  const double runs = static_cast<double>(state.iterations());
  // For example, 4000 messages, 3 runs and 6 s of total direct time give 2000 messages per second.
  state.counters["direct_msgs_per_s"] = messages * runs / direct;
  state.counters["worker_msgs_per_s"] = messages * runs / relayed;
  // Equal to the relayed rate divided by the direct rate. For example, 6 s direct against 12 s
  // relayed gives 0.5.
  state.counters["ratio"] = direct / relayed;
  double load[3] = {0, 0, 0};
  // The one-minute load average is added only when getloadavg succeeds.
  if (getloadavg(load, 3) > 0) state.counters["load1"] = load[0];
}

void BM_RelayPersistentSessions(benchmark::State& state) { RelayRatio(state, false); }
void BM_RelayConnectionPerMessage(benchmark::State& state) { RelayRatio(state, true); }

BENCHMARK(BM_RelayPersistentSessions)->Arg(4000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RelayConnectionPerMessage)->Arg(2000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
