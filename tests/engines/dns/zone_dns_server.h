// The scripted name server zone_dns_server.py, run by the system's python3
// on a loopback address of its own: the test writes the zone it serves and
// reads back every question it was asked.
#pragma once

#include <stdio.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/base/scratch_dir.h"
#include "tests/base/tests_folder.h"
#include "tests/engines/spawned_process.h"

class ZoneDnsServer {
public:
  static constexpr const char* kPython = "/usr/bin/python3";

  // Starts the server and waits (generously) until it has bound its port;
  // Ready() tells whether it did.
  explicit ZoneDnsServer(const char* address) : m_address(address) {
    const std::string script = TestsFolder() + "/engines/dns/zone_dns_server.py";
    SetZone("");
    if (!m_process.Start({kPython, script, m_address, m_dir.Path("zone"), m_dir.Path("log"), m_dir.Path("port")}))
      return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!m_dir.Exists("port") && m_process.Running() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (m_dir.Exists("port")) m_port = static_cast<uint16_t>(std::atoi(m_dir.Get("port").c_str()));
  }

  bool Ready() const { return m_port != 0; }
  uint16_t Port() const { return m_port; }
  const std::string& Address() const { return m_address; }

  // Replaces the zone at once (the server reads it for every question).
  void SetZone(const std::string& text) {
    m_dir.Put("zone.tmp", text);
    rename(m_dir.Path("zone.tmp").c_str(), m_dir.Path("zone").c_str());
  }

  // Every question asked since the last ForgetQueries, as "name TYPE".
  std::vector<std::string> Queries() const {
    std::vector<std::string> lines;
    std::istringstream in(m_dir.Get("log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void ForgetQueries() const { m_dir.Put("log", ""); }

private:
  std::string m_address;
  ScratchDir m_dir;
  SpawnedProcess m_process;
  uint16_t m_port = 0;
};
