// The gateway end to end on loopback: swaks and smtp-source as clients, the
// daemon with its default script, smtp-sink as the MTA.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gateway.h"

namespace {

using gateway::Gateway;
using gateway::Sink;

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

std::string Message(const std::string& subject) {
  return "From: Sender <sender@example.org>\r\nTo: rcpt@example.net\r\nSubject: " + subject +
         "\r\nMIME-Version: 1.0\r\n\r\nfirst line\r\n.a line that starts with a dot\r\n" + std::string(1500, 'x') +
         "\r\n\ttab and trailing blank \r\n\r\nlast line\r\n";
}

class GatewayTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the daemon starts only as root";
  }

  bool AtSink(const Sink& sink, size_t count) {
    return WaitFor([&] { return sink.Messages().size() >= count; }, 60000);
  }
};

struct Mode {
  const char* name;
  const char* config;
};

// Both worker modes relay the message exactly and serve parallel sessions.
TEST_F(GatewayTest, RelaysMessagesUnchangedInBothModes) {
  for (const Mode& mode : {Mode{"per-connection", "n_max_listen=8\n[VX_SCRIPT]\nenable_cache_script=0\n"},
                           Mode{"pool", "n_max_listen=8\n[VX_SCRIPT]\nenable_cache_script=1\n"}}) {
    SCOPED_TRACE(mode.name);
    Sink sink;
    Gateway gw(sink.Port(), mode.config);
    // The same message straight to the sink and through the gateway must
    // arrive the same (the sink writes its files while they arrive).
    gw.Dir().Put("message", Message("unchanged"));
    ASSERT_EQ(gateway::SendWithSwaks(sink.Port(), gw.Dir().Path("message")).exit_code, 0);
    const auto sent = gateway::SendWithSwaks(gw.Port(), gw.Dir().Path("message"));
    ASSERT_EQ(sent.exit_code, 0) << sent.output;
    std::vector<std::string> both;
    EXPECT_TRUE(WaitFor([&] {
      both = sink.Messages();
      return both.size() == 2 && both[0] == both[1];
    })) << (both.size() == 2 ? both[0] + "\n----\n" + both[1] : "messages: " + std::to_string(both.size()));

    // Parallel sessions, fewer than the listener's sockets: a closed session's
    // socket returns to the pool only once its worker has seen the close.
    const auto burst = gateway::RunCommand("smtp-source -s 4 -m 40 -l 2000 -f a@example.org -t b@example.net 127.0.0.1:" +
                                           gw.Port());
    ASSERT_EQ(burst.exit_code, 0) << burst.output;
    EXPECT_TRUE(AtSink(sink, 42));
    EXPECT_EQ(gw.Stop(), 0);
  }
}

// With the built-in refusals on, a client address over the session limit
// gets the busy reply and is closed; the first session goes on.
TEST_F(GatewayTest, SessionLimitPerAddressRefusesWithTheBusyReply) {
  Sink sink;
  Gateway gw(sink.Port(), "loglevel=1\nmyname=gw.test\n[FIREWALL]\nmax_session_ip=1\n[VX_SCRIPT]\nenable=1\n");
  CSocketComm first;
  ASSERT_TRUE(first.ConnectTo("127.0.0.1", gw.Port().c_str()));
  char buffer[512];
  // The MTA's greeting comes through once the script has registered the session.
  ASSERT_GT(first.Riceve(buffer, sizeof buffer, 20000), 0);

  CSocketComm second;
  ASSERT_TRUE(second.ConnectTo("127.0.0.1", gw.Port().c_str()));
  std::string reply;
  int got;
  while ((got = second.Riceve(buffer, sizeof buffer, 20000)) > 0) reply.append(buffer, got);
  EXPECT_EQ(reply, "421 <gw.test> Service not available, closing transmission channel\r\n");

  const char quit[] = "QUIT\r\n";
  first.Send(quit, sizeof quit - 1, 1000);
  ASSERT_GT(first.Riceve(buffer, sizeof buffer, 20000), 0);
  EXPECT_EQ(std::string(buffer, 3), "221");
  EXPECT_EQ(gw.Stop(), 0);
  EXPECT_TRUE(Has(gw.Log(), "-COMPILED- Max Session from IP: 127.0.0.1"));
}

// Reloads under load and a stop right after: every message the gateway
// accepted (swaks saw its 250) is at the sink.
TEST_F(GatewayTest, ReloadAndStopUnderLoadLoseNoAcceptedMessage) {
  for (const Mode& mode : {Mode{"per-connection", ""}, Mode{"pool", "[VX_SCRIPT]\nenable_cache_script=1\n"}}) {
    SCOPED_TRACE(mode.name);
    Sink sink;
    Gateway gw(sink.Port(), "n_max_listen=8\n", mode.config);
    std::atomic<bool> sending{true};
    std::mutex lock;
    std::set<std::string> accepted;
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
      clients.emplace_back([&, c] {
        for (int n = 0; sending; ++n) {
          const std::string subject = "load-" + std::to_string(c) + "-" + std::to_string(n);
          const std::string file = gw.Dir().Path(subject);
          gw.Dir().Put(subject, Message(subject));
          if (gateway::SendWithSwaks(gw.Port(), file).exit_code == 0) {
            std::lock_guard<std::mutex> hold(lock);
            accepted.insert(subject);
          }
        }
      });
    }
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      gw.Signal(SIGHUP);
    }
    EXPECT_EQ(gw.Stop(), 0);
    sending = false;
    for (std::thread& client : clients) client.join();

    ASSERT_FALSE(accepted.empty());
    // Files still being written may lack their subject for a moment.
    std::set<std::string> delivered;
    WaitFor([&] {
      delivered.clear();
      for (const std::string& message : sink.Messages()) {
        const size_t at = message.find("Subject: ");
        if (at != std::string::npos) delivered.insert(message.substr(at + 9, message.find('\n', at) - at - 9));
      }
      return std::includes(delivered.begin(), delivered.end(), accepted.begin(), accepted.end());
    }, 60000);
    for (const std::string& subject : accepted) EXPECT_TRUE(delivered.count(subject)) << subject;
  }
}

int StoredConnectionId(const Gateway& gw) {
  const std::string bytes = gw.Dir().Get("countconn.dat");
  int id = -1;
  if (bytes.size() == sizeof id) std::memcpy(&id, bytes.data(), sizeof id);
  return id;
}

// The stop saves the last connection id; the next start goes on from it.
TEST_F(GatewayTest, ConnectionIdsContinueAfterRestart) {
  Sink sink;
  Gateway gw(sink.Port(), "");
  gw.Dir().Put("message", Message("before"));
  ASSERT_EQ(gateway::SendWithSwaks(gw.Port(), gw.Dir().Path("message")).exit_code, 0);
  ASSERT_EQ(gw.Stop(), 0);
  const int before = StoredConnectionId(gw);
  EXPECT_GE(before, 1);

  gw.Start();
  ASSERT_EQ(gateway::SendWithSwaks(gw.Port(), gw.Dir().Path("message")).exit_code, 0);
  ASSERT_EQ(gw.Stop(), 0);
  EXPECT_EQ(StoredConnectionId(gw), before + 1);
}

}  // namespace
