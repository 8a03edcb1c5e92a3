// The gateway with its default script between smtp-source and smtp-sink,
// next to smtp-source straight to the sink in the same run: messages per
// second and their ratio, with many messages per session and with one
// message per connection; and the daemon's resident memory while it holds
// 500 sessions at once. Needs root (the daemon refuses to start otherwise),
// postfix's smtp-source and smtp-sink.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/gateway.h"

namespace {

constexpr int kSessions = 20;
constexpr int kMessageBytes = 5 * 1024;

// smtp-source's elapsed seconds for `messages` messages over kSessions
// parallel sessions; per_session keeps each session open for many messages.
double TimeSource(const std::string& port, int messages, bool per_session) {
  const std::string command = std::string("smtp-source") + (per_session ? " -d" : "") + " -s " +
                              std::to_string(kSessions) + " -m " + std::to_string(messages) + " -l " +
                              std::to_string(kMessageBytes) + " -f a@example.org -t b@example.net 127.0.0.1:" + port;
  const auto start = std::chrono::steady_clock::now();
  const gateway::CommandResult result = gateway::RunCommand(command);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return result.exit_code == 0 ? elapsed.count() : -1;
}

void Compare(benchmark::State& state, int messages, bool per_session, const char* pool) {
  gateway::Sink sink;
  gateway::Gateway gw(sink.Port(), std::string("n_max_listen=64\n[VX_SCRIPT]\nenable_cache_script=") + pool + "\n");
  for (auto _ : state) {
    const double direct = TimeSource(sink.Port(), messages, per_session);
    const double through = TimeSource(gw.Port(), messages, per_session);
    if (direct <= 0 || through <= 0) {
      state.SkipWithError("smtp-source failed");
      break;
    }
    state.SetIterationTime(through);
    state.counters["direct_msg_per_s"] = messages / direct;
    state.counters["gateway_msg_per_s"] = messages / through;
    state.counters["ratio"] = direct / through;
  }
  gw.Stop();
}

void BM_ManyPerSession(benchmark::State& state) {
  Compare(state, kSessions * 250, true, state.range(0) ? "1" : "0");
}
BENCHMARK(BM_ManyPerSession)->Arg(0)->Arg(1)->ArgName("pool")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Every message on its own connection: also the connections accepted per second.
void BM_OnePerConnection(benchmark::State& state) {
  Compare(state, 2000, false, state.range(0) ? "1" : "0");
}
BENCHMARK(BM_OnePerConnection)->Arg(0)->Arg(1)->ArgName("pool")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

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
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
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
