// How long one turn of the core's main-thread step takes when a new client
// address is looked up in a blocklist whose name server never answers: the
// supervisor loop (administration, web, cron, log writing) waits as long.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/socketcomm.h"
#include "base/utility.h"
#include "core/brevantcore.h"
#include "core/config.h"
#include "engines/dns/dnsbl.h"
#include "tests/base/scratch_dir.h"

namespace {

// A UDP port on 127.0.0.1 that receives the questions and never answers.
struct SilentServer {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  unsigned short port = 0;
  SilentServer() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~SilentServer() { close(fd); }
};

void BM_RunWithSilentBlocklist(benchmark::State& state) {
  ScratchDir dir;
  SetAppPath(dir.Root().c_str());
  CSocketComm probe;
  probe.CreateSocket("0", "127.0.0.1");
  SockAddrIn bound;
  probe.GetSockName(bound);
  const std::string listen_port = std::to_string(ntohs(bound.sin_port));
  probe.CloseComm();

  CConfig config;
  config.WriteString("CONFIG", "listen_ip", "127.0.0.1");
  config.WriteString("CONFIG", "listen_port", listen_port.c_str());
  config.WriteString("VX_SCRIPT", "enable", "1");
  config.WriteString("DNSBL", "nameserver_0", "zone.example|1.0");
  config.ReadConfig();
  SilentServer server;
  CBrevantCore core(&config);
  core.m_vx_dnsbl->SetServerPort(server.port);

  double worst = 0;
  for (auto _ : state) {
    CSocketComm client;
    client.ConnectTo("127.0.0.1", listen_port.c_str());
    // Wait for the accept thread to queue it, then time the turn that drains it.
    while (core.m_vx_listen->m_conn.GetSize() == 0) MySleep(1);
    const auto start = std::chrono::steady_clock::now();
    core.Run();
    const std::chrono::duration<double> turn = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(turn.count());
    if (turn.count() > worst) worst = turn.count();
    // Each round a new address would be looked up again; forget this one.
    core.m_vx_dnsbl->GetCache()->Delete("127.0.0.1");
  }
  state.counters["worst_turn_ms"] = worst * 1000;
  core.Stop();
}
BENCHMARK(BM_RunWithSilentBlocklist)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
