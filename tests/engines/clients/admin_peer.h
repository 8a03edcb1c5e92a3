// The reference administration peer admin_peer.py, run by the system's
// python3 as a server on a loopback port of its own, or as a one-shot client.
#pragma once

#include <stdio.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/base/scratch_dir.h"
#include "tests/base/tests_folder.h"
#include "tests/engines/spawned_process.h"

inline std::string AdminPeerScript() { return TestsFolder() + "/engines/clients/admin_peer.py"; }

class AdminPeerServer {
public:
  AdminPeerServer(const std::string& key, const std::string& scenario) {
    if (!m_process.Start({"/usr/bin/python3", AdminPeerScript(), "server", m_dir.Path("port"), key, scenario})) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!m_dir.Exists("port") && m_process.Running() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (m_dir.Exists("port")) m_port = m_dir.Get("port");
  }
  bool Ready() const { return !m_port.empty(); }
  const std::string& Port() const { return m_port; }

private:
  ScratchDir m_dir;
  SpawnedProcess m_process;
  std::string m_port;
};

// Runs the reference client once; its JSON answer, or "" when it failed.
inline std::string AdminPeerClient(const std::string& port, const std::string& key, int cmd,
                                   const std::string& rows_json) {
  std::string command = "/usr/bin/python3 '" + AdminPeerScript() + "' client " + port + " '" + key + "' " +
                        std::to_string(cmd) + " '" + rows_json + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) out.append(buffer, n);
  return pclose(pipe) == 0 ? out : "";
}
