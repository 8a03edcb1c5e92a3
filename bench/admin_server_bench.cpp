// Requests per second of a trivial administration command through the
// server (admission, framing, key check, compile and run of the script,
// answer) next to compiling and running the same script alone. The ratio
// (server time / alone time) stays near 1 when the compile dominates; the
// requests/s of the server is reported as a counter, and the exchanges/s of
// a bare loopback echo show what the transport alone costs.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "base/utility.h"
#include "core/config.h"
#include "engines/clients/admin_request.h"
#include "engines/clients/brevant_client.h"
#include "script/interpreter.h"
#include "servers/admin/admin_instance.h"
#include "servers/admin/admin_script_classes.h"
#include "servers/admin/lauchadmin.h"
#include "servers/admin/serveradmin.h"
#include "servers/admin/vx_admin_script.h"
#include "side_by_side.h"

namespace {

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
constexpr int kRequests = 200;
constexpr const char* kScript =
    "int Main(CAdminRequest req, CAdminResponse res) {\n"
    "  res.Addnew();\n"
    "  res.SetFieldAt(1, \"pong\");\n"
    "  res.Send(req.GetCmd(), 0);\n"
    "  return 0;\n"
    "}\n";

// A scratch application directory with the command script 1.vx.
struct AppDir {
  AppDir() {
    char pattern[] = "/tmp/brevant-bench-XXXXXX";
    root = mkdtemp(pattern);
    mkdir((root + "/scripts").c_str(), 0700);
    mkdir((root + "/scripts/admin").c_str(), 0700);
    std::ofstream(root + "/scripts/admin/1.vx") << kScript;
    SetAppPath(root.c_str());
  }
  ~AppDir() { std::system(("rm -rf '" + root + "'").c_str()); }
  std::string root;
};

int FreePort() {
  CSocketComm probe;
  probe.CreateSocket("0", "127.0.0.1", AF_INET, SOCK_STREAM, SO_REUSEADDR);
  SockAddrIn addr;
  probe.GetSockName(addr);
  return ntohs(addr.sin_port);
}

void BM_TrivialCommandThroughTheServer(benchmark::State& state) {
  AppDir app;
  CConfig config;
  config.WriteString("READMIN", "port", std::to_string(FreePort()).c_str());
  config.WriteString("READMIN", "key", kKey);
  config.ReadConfig();
  CServerAdmin server(&config, nullptr, nullptr);
  std::atomic<bool> turning{true};
  std::thread main_loop([&] {
    while (turning) {
      server.Run();
      MySleep(1);
    }
  });
  VX_Brevant_Connection conn("", "", "");
  conn.SetTimeOut(1000);
  conn.Connect();
  VX_Brevant_Recordset set(&conn);
  bool ok = true;
  const auto through_server = [&] {
    return side_by_side::Millis([&] {
      for (int i = 0; i < kRequests; ++i) {
        set.Reset();
        ok = set.Query(1) && ok;
      }
    });
  };
  CLauchAdmin alone;
  alone.m_pconfig = &config;
  const auto compiled_alone = [&] {
    return side_by_side::Millis([&] {
      for (int i = 0; i < kRequests; ++i) {
        CServerBrevantRequest request;
        CServerBrevantRespose response;
        alone.InitScript(alone.m_instance, "1.vx");
        alone.m_instance->m_script->run("Main", "CAdminRequest,CAdminResponse", &request, &response);
      }
    });
  };
  side_by_side::Compare(state, through_server, compiled_alone);
  state.counters["requests_per_s"] = kRequests * 1000.0 / state.counters["ours_ms"];
  state.counters["alone_per_s"] = kRequests * 1000.0 / state.counters["anchor_ms"];
  if (!ok) state.SkipWithError("a request failed");
  turning = false;
  main_loop.join();
}
BENCHMARK(BM_TrivialCommandThroughTheServer)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The floor under the server's figure: the same number of request/answer
// exchanges of a few bytes over a loopback connection to a thread that
// only echoes, with nothing compiled or run.
void BM_LoopbackExchangesAlone(benchmark::State& state) {
  CSocketComm listener;
  listener.CreateSocket("0", "127.0.0.1", AF_INET, SOCK_STREAM, SO_REUSEADDR);
  SockAddrIn addr;
  listener.GetSockName(addr);
  CSocketComm client;
  client.ConnectTo("127.0.0.1", std::to_string(ntohs(addr.sin_port)).c_str());
  CSocketComm served;
  served.SetHandle(CSocketComm::WaitForConnection(listener.GetSocket()));
  std::thread echo([&] {
    char piece[4096];
    for (int got; (got = served.Riceve(piece, sizeof(piece), 2000)) >= 0;)
      if (got > 0) served.Send(piece, got, 1000);
  });
  const std::string request(200, 'r');
  for (auto _ : state) {
    char piece[4096];
    for (int i = 0; i < kRequests; ++i) {
      client.Send(request.data(), static_cast<int>(request.size()), 1000);
      for (std::size_t got = 0; got < request.size();) {
        const int n = client.Riceve(piece, sizeof(piece), 1000);
        if (n < 0) break;
        got += static_cast<std::size_t>(n);
      }
    }
  }
  state.counters["exchanges_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRequests, benchmark::Counter::kIsRate);
  client.CloseComm();
  echo.join();
}
BENCHMARK(BM_LoopbackExchangesAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the administration class costs every command: its 105 natives
// registered in a fresh interpreter, next to compiling and running the
// trivial command script with the request classes alone.
void BM_RegisterTheAdminClass(benchmark::State& state) {
  for (auto _ : state) {
    Interpreter engine;
    RegisterAdminScript(&engine);
    benchmark::DoNotOptimize(engine.extern_classes.size());
  }
}
BENCHMARK(BM_RegisterTheAdminClass)->Unit(benchmark::kMicrosecond);

void BM_CompileAndRunTheCommandWithoutTheClass(benchmark::State& state) {
  for (auto _ : state) {
    Interpreter engine;
    RegisterAdminRequestClasses(&engine);
    engine.loadbyram(kScript);
    CServerBrevantRequest request;
    CServerBrevantRespose response;
    benchmark::DoNotOptimize(engine.run("Main", "CAdminRequest,CAdminResponse", &request, &response));
  }
}
BENCHMARK(BM_CompileAndRunTheCommandWithoutTheClass)->Unit(benchmark::kMicrosecond);

}  // namespace
