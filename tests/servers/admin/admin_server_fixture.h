// An administration server on a configuration held in memory, its command
// scripts in a scratch directory, turned by a thread that stands in for the
// supervisor's main loop, and a plain client that speaks the format.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/utility.h"
#include "core/config.h"
#include "engines/clients/admin_answer_reader.h"
#include "engines/clients/admin_protocol.h"
#include "servers/admin/serveradmin.h"
#include "tests/base/loopback.h"
#include "tests/base/scratch_dir.h"

constexpr const char* kAdminKey = "0123456789abcdef0123456789abcdef";

// The command scripts the tests run, by command number.
// 1 echoes the request's cells, 2 answers and asks for the close, 3 stays
// silent, 4 does not compile, 6 never ends, 7 answers twice, 8 tells the
// peer's address and name, 9 answers and calls Exit, 10 sends through a
// response of its own, 11 waits for a name look-up. No 5.vx exists.
inline const std::vector<std::pair<int, std::string>>& AdminFixtureScripts() {
  static const std::vector<std::pair<int, std::string>> scripts = {
      {1,
       "#import(class, HashArray)\n"
       "VX_ADMIN_SCRIPT ad = new VX_ADMIN_SCRIPT($_this);\n"
       "int Main(CAdminRequest req, CAdminResponse res) {\n"
       "  HashArray row = req.GetRow();\n"
       "  while (row != 0) {\n"
       "    res.Addnew();\n"
       "    int k = 1;\n"
       "    while (k <= req.GetColCount()) {\n"
       "      res.SetFieldAt(k, row.GetS(\"c\" + ad.IntToChar(k)));\n"
       "      k = k + 1;\n"
       "    }\n"
       "    row = req.GetRow();\n"
       "  }\n"
       "  res.Send(req.GetCmd(), 0);\n"
       "  return 0;\n"
       "}\n"},
      {2,
       "int Main(CAdminRequest req, CAdminResponse res) {\n"
       "  res.Addnew();\n"
       "  res.SetFieldAt(1, \"bye\");\n"
       "  res.Send(2, 0);\n"
       "  return 1;\n"
       "}\n"},
      {3, "int Main(CAdminRequest req, CAdminResponse res) {\n  return 0;\n}\n"},
      {4, "int Main(CAdminRequest req, CAdminResponse res) {\n  this is not a statement\n}\n"},
      {6,
       "int Main(CAdminRequest req, CAdminResponse res) {\n"
       "  int i = 0;\n"
       "  while (1) { i = i + 1; }\n"
       "  return 0;\n"
       "}\n"},
      {7,
       "int Main(CAdminRequest req, CAdminResponse res) {\n"
       "  res.Addnew();\n"
       "  res.SetFieldAt(1, \"first\");\n"
       "  res.Send(7, 0);\n"
       "  res.Addnew();\n"
       "  res.SetFieldAt(1, \"second\");\n"
       "  res.Send(7, 0);\n"
       "  return 0;\n"
       "}\n"},
      {8,
       "VX_ADMIN_SCRIPT ad = new VX_ADMIN_SCRIPT($_this);\n"
       "int Main(CAdminRequest req, CAdminResponse res) {\n"
       "  res.Addnew();\n"
       "  res.SetFieldAt(1, ad.GetClientIP());\n"
       "  res.SetFieldAt(2, \"[\" + ad.GetClientReverseDns() + \"]\");\n"
       "  res.Send(8, 0);\n"
       "  return 0;\n"
       "}\n"},
      {9,
       "VX_ADMIN_SCRIPT ad = new VX_ADMIN_SCRIPT($_this);\n"
       "int Main(CAdminRequest req, CAdminResponse res) {\n"
       "  res.Addnew();\n"
       "  res.SetFieldAt(1, \"leaving\");\n"
       "  res.Send(9, 0);\n"
       "  ad.Exit();\n"
       "  ad.WriteLog(1, \"not reached\", \"TEST\");\n"
       "  return 0;\n"
       "}\n"},
      {11,
       "VX_ADMIN_SCRIPT ad = new VX_ADMIN_SCRIPT($_this);\n"
       "int Main(CAdminRequest req, CAdminResponse res) {\n"
       "  res.Addnew();\n"
       "  res.SetFieldAt(1, ad.DNS_Resolve(\"slow.example.test\"));\n"
       "  res.Send(11, 0);\n"
       "  return 0;\n"
       "}\n"},
      {10,
       "VX_ADMIN_SCRIPT ad = new VX_ADMIN_SCRIPT($_this);\n"
       "int Main(CAdminRequest req, CAdminResponse res) {\n"
       "  CAdminResponse own = new CAdminResponse();\n"
       "  own.Addnew();\n"
       "  own.SetFieldAt(1, \"lost\");\n"
       "  res.Addnew();\n"
       "  res.SetFieldAt(1, ad.IntToChar(own.Send(10, 0)));\n"
       "  res.Send(10, 0);\n"
       "  return 0;\n"
       "}\n"},
  };
  return scripts;
}

// A test clock for the idle time-out, in seconds.
inline std::atomic<long> g_admin_test_now{1000000};
inline long AdminTestNow() { return g_admin_test_now.load(); }

// One administration connection made by hand: any request text, the answer
// read with the client's reader.
class AdminWire {
public:
  // local: the source address to bind ("" lets the kernel choose).
  bool Connect(const std::string& port, const std::string& local = "") {
    return m_sock.ConnectTo("127.0.0.1", port.c_str(), AF_INET, SOCK_STREAM, local.c_str(), 5000);
  }
  // False when the connection fails or takes no byte for 5 s.
  bool SendText(const std::string& text) {
    for (std::size_t sent = 0; sent < text.size();) {
      const int n = m_sock.Send(text.data() + sent, static_cast<int>(text.size() - sent), 5000);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool Request(int cmd, const std::vector<std::vector<std::string>>& rows, const char* key = kAdminKey) {
    return SendText(AdminRequestText(cmd, AdminKeyDigest(key), Cells(rows, key)));
  }
  static AdminCells Cells(const std::vector<std::vector<std::string>>& rows, const char* key = kAdminKey) {
    AdminCells cells;
    for (const auto& row : rows) {
      cells.AddNew();
      for (std::size_t k = 0; k < row.size(); ++k) cells.SetText(static_cast<int>(k + 1), row[k].c_str(), key);
    }
    return cells;
  }
  // Reads one answer (kept bytes first); null when the connection closed
  // or nothing whole came within wait_ms.
  std::unique_ptr<AdminAnswerReader> Answer(const char* key = kAdminKey, int wait_ms = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      const std::size_t end = m_pending.find(kAdminEndMarker);
      if (end != std::string::npos) {
        auto reader = std::make_unique<AdminAnswerReader>(key);
        const std::size_t length = end + kAdminEndMarker.size();
        reader->Feed(m_pending.data(), length);
        m_pending.erase(0, length);
        return reader;
      }
      if (std::chrono::steady_clock::now() > deadline) return nullptr;
      char buffer[65536];
      const int n = m_sock.Riceve(buffer, sizeof(buffer), 100);
      if (n < 0) return nullptr;
      m_pending.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // True when the server closes the connection within wait_ms; bytes that
  // come before the close are kept.
  bool ClosedWithin(int wait_ms = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      char buffer[4096];
      const int n = m_sock.Riceve(buffer, sizeof(buffer), 50);
      if (n < 0) return true;
      m_pending.append(buffer, static_cast<std::size_t>(n));
    }
    return false;
  }
  const std::string& Pending() const { return m_pending; }

private:
  CSocketComm m_sock;
  std::string m_pending;
};

inline std::string Cell(AdminAnswerReader& answer, int row, const char* col) {
  if (row >= static_cast<int>(answer.rows.size())) return "<no row>";
  return answer.rows[row]->GetS(col);
}

class AdminServerFixture : public ::testing::Test {
protected:
  void SetUp() override {
    SetAppPath(dir.Root().c_str());
    mkdir(dir.Path("scripts").c_str(), 0700);
    mkdir(dir.Path("scripts/admin").c_str(), 0700);
    mkdir(dir.Path("db").c_str(), 0700);
    for (const auto& [cmd, text] : AdminFixtureScripts()) dir.Put("scripts/admin/" + std::to_string(cmd) + ".vx", text);
    Set("port", port.Port());
    Set("key", kAdminKey);
    Set("max_listen", "4");
    config.ReadConfig();
  }

  void TearDown() override {
    StopTurning();
    server.reset();
  }

  void Set(const char* key, const std::string& value) { config.WriteString("READMIN", key, value.c_str()); }

  // Builds the server (on the main thread's stand-in) and starts turning it.
  // Without turning, the test itself is the main thread and calls Run.
  void Start(CDns* resolver = nullptr, bool fake_clock = false, bool turning = true) {
    server = std::make_unique<CServerAdmin>(&config, server_core, server_cron, resolver);
    if (fake_clock) server->SetClock(AdminTestNow);
    if (!turning) return;
    m_turning = true;
    m_turner = std::thread([this] {
      while (m_turning) {
        {
          std::lock_guard<std::mutex> main(m_main);
          server->Run();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }

  void StopTurning() {
    m_turning = false;
    if (m_turner.joinable()) m_turner.join();
  }

  // Runs a main-thread operation between two turns.
  template <class F>
  void OnMain(F operation) {
    std::lock_guard<std::mutex> main(m_main);
    operation();
  }

  int Workers() {
    int count = 0;
    OnMain([&] { count = server->GetWorkerCount(); });
    return count;
  }

  void Reload() {
    config.ReadConfig();
    OnMain([&] { server->ReloadConfig(); });
  }

  // Every line the server has logged so far (kept for later calls).
  std::vector<std::string> Lines() {
    OnMain([&] {
      for (int i = 0; i < server->m_log.m_logs.GetSize(); ++i) {
        const auto& item = server->m_log.m_logs.ElementAt(i);
        m_lines.push_back(item.message.GetData() != nullptr ? item.message.GetData() : "");
      }
      server->m_log.m_logs.RemoveAll();
    });
    return m_lines;
  }

  bool Logged(const std::string& line) {
    return loopback::WaitFor([&] {
      for (const std::string& l : Lines())
        if (l == line) return true;
      return false;
    });
  }

  bool LoggedContaining(const std::string& part, int wait_ms = 20000) {
    return loopback::WaitFor(
        [&] {
          for (const std::string& l : Lines())
            if (l.find(part) != std::string::npos) return true;
          return false;
        },
        wait_ms);
  }

  ScratchDir dir;
  loopback::ReservedPort port{true};
  CConfig config;
  // What Start gives the server: its core and scheduler (none by default).
  CBrevantCore* server_core = nullptr;
  CCron* server_cron = nullptr;
  std::unique_ptr<CServerAdmin> server;

private:
  std::mutex m_main;
  std::atomic<bool> m_turning{false};
  std::thread m_turner;
  std::vector<std::string> m_lines;
};
