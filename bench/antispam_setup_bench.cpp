// Session set-up of an SMTP worker's antispam scripts: per-connection mode
// compiles every script for each connection; pool mode resets the kept
// interpreters (their top-level code runs again). One iteration is one
// session's set-up plus its first event.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "base/utility.h"
#include "core/antispam_instance.h"
#include "core/brevantcore.h"
#include "core/config.h"
#include "core/lauchantispam.h"
#include "script/interpreter.h"

namespace {

void Put(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// About 3000 lines: globals and an object made at the top level, helper
// functions with loops and conditions, and the session events.
std::string RealisticScript() {
  std::string text =
      "#import(class, HashArray)\n"
      "VX_ANTISPAM_SCRIPT as = new VX_ANTISPAM_SCRIPT($_this);\n"
      "HashArray seen = new HashArray();\n"
      "int score = 0; string last_from = \"\";\n";
  for (int f = 0; f < 250; ++f) {
    const std::string name = "rule" + std::to_string(f);
    text += "int " + name + "(string s, int n) {\n";
    text += "  int i; int acc = 0;\n";
    text += "  for (i = 0; i < n; i++) {\n";
    text += "    if (i % 3 == 0) acc += i * 2; else if (i % 3 == 1) acc -= 1; else acc = acc + as.StrLen(s);\n";
    text += "    while (acc > 100) { acc = acc / 2; }\n";
    text += "  }\n";
    text += "  if (as.REeq(s, \"^spam" + std::to_string(f) + "\") > 0) acc = acc + 10;\n";
    text += "  seen.AddValueI(\"" + name + "\", acc);\n";
    text += "  return acc;\n";
    text += "}\n";
  }
  text += "int OnStartClientConnection(int id) { score = 0; return 0; }\n";
  text += "int OnMailFrom(string from) { last_from = from; score = score + rule1(from, 5); return 0; }\n";
  return text;
}

class Setup {
public:
  Setup() {
    char pattern[] = "/tmp/brevant_bench_XXXXXX";
    root = mkdtemp(pattern);
    SetAppPath(root.c_str());
    mkdir((root + "/scripts").c_str(), 0755);
    mkdir((root + "/scripts/antispam").c_str(), 0755);
    Put(root + "/scripts/antispam/rules.vx", RealisticScript());
    Put(root + "/brevant.conf", "[VX_SCRIPT]\nvx_0=1|rules.vx\n");
    config.Load((root + "/brevant.conf").c_str());
    config.ReadConfig();
    core.m_pconfig = &config;
    worker.SetCore(&core);
  }
  ~Setup() {
    delete worker.m_instance;
    worker.m_instance = nullptr;
    std::remove((root + "/scripts/antispam/rules.vx").c_str());
    std::remove((root + "/scripts/antispam").c_str());
    std::remove((root + "/scripts").c_str());
    std::remove((root + "/brevant.conf").c_str());
    std::remove(root.c_str());
  }

  void Session(benchmark::State& state) {
    int id = 1;
    Interpreter* script = worker.m_instance->Script(0);
    if (script->opcodes.size() == 0 || worker.m_instance->run("OnStartClientConnection", "int", &id) != 0 ||
        !script->IsGoodScript())
      state.SkipWithError("the script did not compile or failed");
  }

  std::string root;
  CConfig config;
  CBrevantCore core;
  CLauchAntispam worker;
};

void PerConnectionCompile(benchmark::State& state) {
  Setup setup;
  setup.worker.SetCacheScript(false);
  for (auto _ : state) {
    setup.worker.InitScript();
    setup.Session(state);
    delete setup.worker.m_instance;  // the session's reset drops the instance
    setup.worker.m_instance = nullptr;
  }
}
BENCHMARK(PerConnectionCompile)->Unit(benchmark::kMicrosecond);

void PoolReset(benchmark::State& state) {
  Setup setup;
  setup.worker.SetCacheScript(true);
  setup.worker.InitScript();  // the core's compilation at pool start
  for (auto _ : state) {
    setup.worker.InitScript();
    setup.Session(state);
  }
}
BENCHMARK(PoolReset)->Unit(benchmark::kMicrosecond);

}  // namespace
