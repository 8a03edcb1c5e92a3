// The scripted HTTP peer http_peer.py and `python3 -m http.server`, each run
// by the system's python3 on 127.0.0.1 with a port of its own.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/base/scratch_dir.h"
#include "tests/base/tests_folder.h"
#include "tests/engines/spawned_process.h"

namespace http_test {

constexpr const char* kPython = "/usr/bin/python3";

inline bool WaitForFile(const ScratchDir& dir, const char* name, SpawnedProcess& process) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!dir.Exists(name) && process.Running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return dir.Exists(name);
}

// Records each request and answers as its mode says (see http_peer.py).
class ScriptedPeer {
public:
  ScriptedPeer() {
    const std::string script = TestsFolder() + "/engines/clients/http_peer.py";
    SetMode("silence");
    if (m_process.Start({kPython, script, m_dir.Root()}) && WaitForFile(m_dir, "port", m_process)) {
      m_port = m_dir.Get("port");
    }
  }
  bool Ready() const { return !m_port.empty(); }
  std::string Url(const std::string& path = "/") const { return "http://127.0.0.1:" + m_port + path; }
  const std::string& Port() const { return m_port; }

  void SetMode(const std::string& mode) const { m_dir.Put("mode", mode); }
  // Answers every request with these bytes and closes.
  void Answer(const std::string& bytes) const {
    m_dir.Put("answer", bytes);
    SetMode("file answer");
  }
  int Requests() const { return m_dir.Exists("count") ? std::atoi(m_dir.Get("count").c_str()) : 0; }
  std::string Request(int n) const {
    const std::string name = "req." + std::to_string(n);
    return m_dir.Exists(name) ? m_dir.Get(name) : "";
  }

private:
  ScratchDir m_dir;
  SpawnedProcess m_process;
  std::string m_port;
};

// Serves the files of a folder, found by a free port it reports itself.
class FileServer {
public:
  explicit FileServer(const std::string& folder) {
    // Port 0 lets the kernel choose; the server writes the port it got.
    const std::string line =
        "import http.server,sys,functools,os\n"
        "h=functools.partial(http.server.SimpleHTTPRequestHandler,directory=sys.argv[1])\n"
        "s=http.server.ThreadingHTTPServer(('127.0.0.1',0),h)\n"
        "open(sys.argv[2]+'.tmp','w').write(str(s.server_address[1]))\n"
        "os.rename(sys.argv[2]+'.tmp',sys.argv[2])\n"
        "s.serve_forever()\n";
    if (m_process.Start({kPython, "-c", line, folder, m_dir.Path("port")}) && WaitForFile(m_dir, "port", m_process)) {
      m_port = m_dir.Get("port");
    }
  }
  bool Ready() const { return !m_port.empty(); }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + m_port + path; }

private:
  ScratchDir m_dir;
  SpawnedProcess m_process;
  std::string m_port;
};

}  // namespace http_test
