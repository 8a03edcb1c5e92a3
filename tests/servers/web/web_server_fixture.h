// A web server on a free loopback port, with a document root in a scratch
// directory, a clock the test moves and a thread that turns the server the
// way the supervisor's loop does.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "base/utility.h"
#include "core/config.h"
#include "servers/web/web_server.h"
#include "tests/base/loopback.h"
#include "tests/base/scratch_dir.h"

class WebServerFixture : public ::testing::Test {
protected:
  void SetUp() override {
    SetAppPath(dir.Root().c_str());
    mkdir(dir.Path("www").c_str(), 0700);
    Set("listen", "127.0.0.1");
    Set("port", port.Port());
    Set("path", dir.Path("www/"));
    Set("num_server", "2");
    Set("maxconn", "20");
  }
  void TearDown() override {
    StopTurning();
    server.reset();
  }

  void Set(const char* key, const std::string& value) { config.WriteString("WEBGUI", key, value.c_str()); }

  void Build() {
    config.ReadConfig();
    server = std::make_unique<CServerWEB>(&config, nullptr, [this] { return clock.load(); });
    StartTurning();
  }
  void Reload() {
    StopTurning();
    config.ReadConfig();
    server->ReloadConfig();
    StartTurning();
  }
  // The count of connections handed over, as the turning thread last saw it
  // (the server's own counter belongs to that thread).
  int StartCount() const { return start_count.load(); }

  void StartTurning() {
    start_count = server->StartCount();
    turning = true;
    turner = std::thread([this] {
      while (turning) {
        server->Run();
        start_count = server->StartCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  void StopTurning() {
    turning = false;
    if (turner.joinable()) turner.join();
  }

  std::unique_ptr<CSocketComm> Connect() {
    auto client = std::make_unique<CSocketComm>();
    EXPECT_TRUE(client->ConnectTo("127.0.0.1", port.Port().c_str()));
    return client;
  }
  static void SendText(CSocketComm& client, const std::string& text) {
    EXPECT_EQ(client.Send(text.data(), static_cast<int>(text.size()), 5000), static_cast<int>(text.size()));
  }
  // Everything until the server closes (or nothing came for 20 s).
  static std::string ReadToClose(CSocketComm& client) {
    std::string got;
    char buf[65536];
    int n;
    while ((n = client.Riceve(buf, sizeof buf, 20000)) > 0) got.append(buf, n);
    return got;
  }
  // One whole answer on a connection that stays open.
  static std::string ReadAnswer(CSocketComm& client) {
    std::string got;
    char buf[65536];
    for (;;) {
      const size_t end = got.find("\r\n\r\n");
      if (end != std::string::npos) {
        const size_t at = got.find("Content-Length: ");
        const size_t length = at != std::string::npos && at < end ? std::stoul(got.substr(at + 16)) : 0;
        if (got.size() >= end + 4 + length) return got;
      }
      const int n = client.Riceve(buf, sizeof buf, 20000);
      if (n <= 0) return got;
      got.append(buf, n);
    }
  }
  // True once the server has closed the connection (no answer expected).
  static bool ClosedSilently(CSocketComm& client) {
    char buf[256];
    const int n = client.Riceve(buf, sizeof buf, 20000);
    return n < 0;
  }
  static std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
  static std::string BodyOf(const std::string& answer) {
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
  }

  ScratchDir dir;
  loopback::ReservedPort port{true};
  CConfig config;
  std::atomic<long> clock{1000000};
  std::unique_ptr<CServerWEB> server;
  std::atomic<bool> turning{false};
  std::atomic<int> start_count{0};
  std::thread turner;
};
