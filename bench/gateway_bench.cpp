// The gateway (the daemon with its default script) next to smtp-source
// sending straight to smtp-sink, in the same run: each row runs the two
// roads alternately (at least 3 rounds) and reports the medians, their ratio
// (direct time / gateway time: 1 is as fast as direct) and the load average
// of the machine. Rows: one message per connection in both worker modes,
// persistent sessions, the latency the gateway adds per message inside one
// session, a burst of 1,000 connections, the idle daemon's CPU, and the
// daemon's resident memory while it holds 500 sessions. Needs root (the
// daemon refuses to start otherwise), postfix's smtp-source and smtp-sink.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "side_by_side.h"
#include "tests/core/gateway.h"

namespace {

constexpr int kMessageBytes = 5 * 1024;
constexpr int kRounds = 3;

// smtp-sink keeping nothing, as the direct road of the comparisons.
class PlainSink {
public:
  PlainSink() : m_process(Arguments(m_port.Port())) {
    loopback::WaitFor([&] { return gateway::Accepts(m_port.Port()); });
  }
  const std::string& Port() const { return m_port.Port(); }

private:
  static std::vector<std::string> Arguments(const std::string& port) {
    std::vector<std::string> argv{"smtp-sink"};
    if (geteuid() == 0) argv.insert(argv.end(), {"-u", "nobody"});
    argv.insert(argv.end(), {"127.0.0.1:" + port, "1024"});
    return argv;
  }
  loopback::ReservedPort m_port{true};
  gateway::Process m_process;
};

void RaiseOpenFileLimit() {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
}

void CountLoad(benchmark::State& state) {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) > 0) state.counters["load1"] = load[0];
}

// smtp-source's elapsed seconds for `messages` messages over `sessions`
// parallel sessions; persistent keeps each session open for many messages.
double TimeSource(const std::string& port, int sessions, int messages, bool persistent) {
  const std::string command = std::string("smtp-source") + (persistent ? " -d" : "") + " -s " +
                              std::to_string(sessions) + " -m " + std::to_string(messages) + " -l " +
                              std::to_string(kMessageBytes) + " -f a@example.org -t b@example.net 127.0.0.1:" + port;
  const auto start = std::chrono::steady_clock::now();
  const gateway::CommandResult result = gateway::RunCommand(command);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return result.exit_code == 0 ? elapsed.count() : -1;
}

std::string Settings(const char* pool, int max_listen) {
  return "n_max_listen=" + std::to_string(max_listen) + "\n[VX_SCRIPT]\nenable_cache_script=" + pool + "\n";
}

void Throughput(benchmark::State& state, int sessions, int messages, bool persistent, const char* pool) {
  RaiseOpenFileLimit();
  PlainSink sink;
  gateway::Gateway gw(sink.Port(), Settings(pool, 64));
  for (auto _ : state) {
    std::vector<double> direct, through;
    for (int round = 0; round < kRounds; ++round) {
      direct.push_back(TimeSource(sink.Port(), sessions, messages, persistent));
      through.push_back(TimeSource(gw.Port(), sessions, messages, persistent));
    }
    const double d = side_by_side::Median(direct);
    const double g = side_by_side::Median(through);
    if (*std::min_element(direct.begin(), direct.end()) <= 0 ||
        *std::min_element(through.begin(), through.end()) <= 0) {
      state.SkipWithError("smtp-source failed");
      break;
    }
    state.SetIterationTime(g);
    state.counters["direct_msg_per_s"] = messages / d;
    state.counters["gateway_msg_per_s"] = messages / g;
    state.counters["ratio"] = d / g;
  }
  CountLoad(state);
  gw.Stop();
}

// One 5 KB message per connection, 20 connections at a time (the shape of
// most inbound mail): per-connection workers (pool:0) and a pool (pool:1).
void BM_OnePerConnection(benchmark::State& state) { Throughput(state, 20, 2000, false, state.range(0) ? "1" : "0"); }
BENCHMARK(BM_OnePerConnection)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("pool")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Persistent sessions, 2000 messages over 20 or 50 sessions.
void BM_PersistentSessions(benchmark::State& state) {
  Throughput(state, static_cast<int>(state.range(0)), 2000, true, "0");
}
BENCHMARK(BM_PersistentSessions)
    ->Arg(20)
    ->Arg(50)
    ->ArgName("sessions")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One SMTP session on a raw socket.
class Session {
public:
  explicit Session(const std::string& port) { m_ok = m_socket.ConnectTo("127.0.0.1", port.c_str()) && Reply(); }
  bool Ok() const { return m_ok; }
  // Sends the text and waits for a whole reply line.
  bool Say(const std::string& text) {
    return m_socket.Send(text.data(), static_cast<int>(text.size()), 30000) == static_cast<int>(text.size()) && Reply();
  }

private:
  bool Reply() {
    char buffer[1024];
    for (;;) {
      const size_t end = m_pending.find("\r\n");
      if (end != std::string::npos) {
        const bool last = end >= 4 && m_pending[3] == ' ';
        const bool good = !m_pending.empty() && (m_pending[0] == '2' || m_pending[0] == '3');
        m_pending.erase(0, end + 2);
        if (last) return good;
        continue;
      }
      const int got = m_socket.Riceve(buffer, sizeof buffer, 30000);
      if (got <= 0) return false;
      m_pending.append(buffer, got);
    }
  }
  CSocketComm m_socket;
  std::string m_pending;
  bool m_ok = false;
};

// Milliseconds of each message's transaction (MAIL FROM to the reply to
// the final dot), `count` messages in one session.
std::vector<double> MessageLatencies(const std::string& port, int count) {
  std::vector<double> latencies;
  Session session(port);
  if (!session.Ok() || !session.Say("EHLO bench.example\r\n")) return latencies;
  const std::string body = "Subject: latency\r\n\r\n" + std::string(kMessageBytes, 'x') + "\r\n.\r\n";
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!session.Say("MAIL FROM:<a@example.org>\r\n") || !session.Say("RCPT TO:<b@example.net>\r\n") ||
        !session.Say("DATA\r\n") || !session.Say(body))
      break;
    latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  session.Say("QUIT\r\n");
  return latencies;
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()))];
}

// What the gateway adds to each message inside a session, at the 50th and
// 99th percentile, over rounds that alternate the two roads.
void BM_LatencyInSession(benchmark::State& state) {
  constexpr int kMessages = 500;
  PlainSink sink;
  gateway::Gateway gw(sink.Port(), Settings("0", 64));
  for (auto _ : state) {
    std::vector<double> direct, through;
    for (int round = 0; round < kRounds; ++round) {
      const std::vector<double> d = MessageLatencies(sink.Port(), kMessages);
      const std::vector<double> g = MessageLatencies(gw.Port(), kMessages);
      direct.insert(direct.end(), d.begin(), d.end());
      through.insert(through.end(), g.begin(), g.end());
    }
    if (direct.size() < kMessages || through.size() < kMessages) {
      state.SkipWithError("a session failed");
      break;
    }
    state.SetIterationTime(Percentile(through, 0.5) / 1000.0);
    state.counters["direct_p50_ms"] = Percentile(direct, 0.5);
    state.counters["direct_p99_ms"] = Percentile(direct, 0.99);
    state.counters["gateway_p50_ms"] = Percentile(through, 0.5);
    state.counters["gateway_p99_ms"] = Percentile(through, 0.99);
    state.counters["added_p50_ms"] = Percentile(through, 0.5) - Percentile(direct, 0.5);
    state.counters["added_p99_ms"] = Percentile(through, 0.99) - Percentile(direct, 0.99);
  }
  CountLoad(state);
  gw.Stop();
}
BENCHMARK(BM_LatencyInSession)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The kernel's count of connections dropped from full listen queues.
long ListenOverflows() {
  std::ifstream netstat("/proc/net/netstat");
  std::string names, values;
  while (std::getline(netstat, names) && std::getline(netstat, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
      if (name == "ListenOverflows") return std::stol(value);
  }
  return -1;
}

// Milliseconds from the start of the burst to each connection's first
// bytes (the greeting, or the busy reply); -1 for none within 30 s.
std::vector<double> BurstGreetings(const std::string& port, int count) {
  std::vector<std::unique_ptr<CSocketComm>> clients;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<CSocketComm>());
    clients.back()->ConnectTo("127.0.0.1", port.c_str());
  }
  std::vector<double> waited(count, -1);
  std::vector<pollfd> fds(count);
  for (int i = 0; i < count; ++i) fds[i] = {clients[i]->GetSocket(), POLLIN, 0};
  int answered = 0;
  while (answered < count && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    if (poll(fds.data(), fds.size(), 100) <= 0) continue;
    const double now = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    for (int i = 0; i < count; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      waited[i] = now;
      fds[i].fd = -1;
      ++answered;
    }
  }
  return waited;
}

// A script that greets every client itself: smtp-sink serves at most 256
// sessions at once, so a greeting relayed from it would measure the sink.
constexpr const char* kGreetingScript =
    "VX_ANTISPAM_SCRIPT as = new VX_ANTISPAM_SCRIPT($_this);\n"
    "int OnStartClientConnection(int id) {\n"
    "  as.SendToClient(\"220 burst.example ESMTP\\r\\n\");\n"
    "  return 0;\n"
    "}\n";

// 1,000 connections at once: the time to each one's first answer, and the
// listen queue overflows the burst caused; per-connection workers (pool:0)
// and a pool (pool:1).
void BM_BurstOf1000(benchmark::State& state) {
  constexpr int kBurst = 1000;
  RaiseOpenFileLimit();
  PlainSink sink;
  gateway::Gateway gw(sink.Port(), Settings(state.range(0) ? "1" : "0", kBurst + 100), "",
                      {{"scripts/antispam/core.vx", kGreetingScript}});
  for (auto _ : state) {
    // The first burst finds no worker started (cold); the second finds the
    // first's workers parked with their scripts compiled (warm).
    for (const char* round : {"cold_", "warm_"}) {
      const long overflows_before = ListenOverflows();
      std::vector<double> waited = BurstGreetings(gw.Port(), kBurst);
      const long overflows = ListenOverflows() - overflows_before;
      const long unanswered = std::count(waited.begin(), waited.end(), -1.0);
      for (double& ms : waited)
        if (ms < 0) ms = 30000;
      state.SetIterationTime(Percentile(waited, 0.99) / 1000.0);
      state.counters[std::string(round) + "greeting_p50_ms"] = Percentile(waited, 0.5);
      state.counters[std::string(round) + "greeting_p99_ms"] = Percentile(waited, 0.99);
      state.counters[std::string(round) + "unanswered"] = static_cast<double>(unanswered);
      state.counters[std::string(round) + "listen_overflows"] = static_cast<double>(overflows);
      std::this_thread::sleep_for(std::chrono::seconds(2));  // the sessions end, the workers park
    }
  }
  CountLoad(state);
  gw.Stop();
}
BENCHMARK(BM_BurstOf1000)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("pool")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The CPU time (user and system, in seconds) of a process so far.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {  // field 3 is the state
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
}

// The daemon doing nothing for 60 s, in both worker modes (pool:1 keeps 64
// parked workers), after one session so that the workers exist.
void BM_IdleCpu(benchmark::State& state) {
  PlainSink sink;
  gateway::Gateway gw(sink.Port(), Settings(state.range(0) ? "1" : "0", 64));
  TimeSource(gw.Port(), 1, 1, false);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (auto _ : state) {
    const double before = CpuSeconds(gw.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(60));
    const double used = CpuSeconds(gw.Pid()) - before;
    state.SetIterationTime(60);
    state.counters["cpu_percent_of_a_core"] = used / 60 * 100;
  }
  CountLoad(state);
  gw.Stop();
}
BENCHMARK(BM_IdleCpu)->Arg(0)->Arg(1)->ArgName("pool")->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// 500 sessions held open at once (each greeted by the MTA through the gateway).
void BM_ResidentAt500Sessions(benchmark::State& state) {
  RaiseOpenFileLimit();
  constexpr int kHeld = 500;
  gateway::Sink sink;
  gateway::Gateway gw(sink.Port(), "n_max_listen=600\n");
  for (auto _ : state) {
    std::vector<std::unique_ptr<CSocketComm>> clients;
    int greeted = 0;
    char buffer[512];
    for (int i = 0; i < kHeld; ++i) {
      clients.push_back(std::make_unique<CSocketComm>());
      clients.back()->ConnectTo("127.0.0.1", gw.Port().c_str());
    }
    for (auto& client : clients) greeted += client->Riceve(buffer, sizeof buffer, 30000) > 0 ? 1 : 0;
    state.SetIterationTime(1);
    state.counters["greeted"] = greeted;
    state.counters["rss_KiB"] = ResidentKiB(gw.Pid());
  }
  gw.Stop();
}
BENCHMARK(BM_ResidentAt500Sessions)->UseManualTime()->Iterations(1);

}  // namespace
