// A test suite against one dnsmasq started for the whole suite, each test
// with an application folder of its own and a resolver the server answers.
// The suite's SetUpTestSuite calls StartServer with its address and records.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "base/utility.h"
#include "engines/dns/dns.h"
#include "tests/base/scratch_dir.h"
#include "tests/engines/dns/dnsmasq_server.h"

class DnsmasqSuite : public ::testing::Test {
protected:
  explicit DnsmasqSuite(int timeout_ms = 1000) : timeout_ms_(timeout_ms) {}

  static void StartServer(const char* address, std::vector<std::string> records) {
    s_server = std::make_unique<DnsmasqServer>(address, std::move(records));
    if (DnsmasqServer::Available()) s_server->Start();
  }
  static void TearDownTestSuite() { s_server.reset(); }

  // A test that stopped the server leaves it to be started again here.
  void SetUp() override {
    if (!DnsmasqServer::Available()) GTEST_SKIP() << "dnsmasq is not available";
    if (!s_server->Running()) s_server->Start();
    SetAppPath(dir.Root().c_str());
    mkdir(dir.Path("db").c_str(), 0700);
    dns = std::make_unique<CDns>();
    dns->SetTimeOut(timeout_ms_);
    ASSERT_TRUE(s_server->AwaitReady(*dns, "ready.example.test"));
  }

  inline static std::unique_ptr<DnsmasqServer> s_server;
  ScratchDir dir;
  std::unique_ptr<CDns> dns;

private:
  int timeout_ms_;
};
