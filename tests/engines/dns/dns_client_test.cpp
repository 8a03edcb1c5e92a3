// The UDP client socket: who it takes datagrams from and where it answers.
#include "engines/dns/dns_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/engines/free_udp_port.h"
#include "tests/engines/udp_peer.h"

namespace {

std::string ReadText(CDnsClient& client, int len = 100) {
  char buf[2048] = {};
  const int n = client.Read(buf, len);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "<" + std::to_string(n) + ">";
}

// The port the client sends from (it gets one on its first send).
uint16_t ClientPort(CDnsClient& client) {
  UdpPeer probe;
  client.SetDestination("127.0.0.1", probe.port);
  client.Send("probe");
  uint16_t port = 0;
  probe.Receive(&port);
  return port;
}

TEST(DnsClient, WithoutANamedPeerTheLastSenderIsAnswered) {
  CDnsClient client;
  client.SetTimeOut(5000);  // only a datagram that never comes waits it out
  const uint16_t port = ClientPort(client);
  client.SetDestination(nullptr, 0);
  EXPECT_FALSE(client.HasPeer());
  UdpPeer first, second;
  first.SendTo(port, "one");
  EXPECT_EQ(ReadText(client), "one");
  EXPECT_EQ(client.Send("back"), 1);
  EXPECT_EQ(first.Receive(), "back");
  second.SendTo(port, "two");
  EXPECT_EQ(ReadText(client), "two");
  EXPECT_EQ(client.Send("again"), 1);
  EXPECT_EQ(second.Receive(), "again");
}

TEST(DnsClient, ANamedPeerIsTheOnlyOneHeard) {
  CDnsClient client;
  client.SetTimeOut(5000);  // only a datagram that never comes waits it out
  const uint16_t port = ClientPort(client);
  UdpPeer peer, stranger, other_address("127.0.0.2");
  client.SetDestination("127.0.0.1", peer.port);
  ASSERT_TRUE(client.HasPeer());
  stranger.SendTo(port, "forged");
  other_address.SendTo(port, "forged too");
  peer.SendTo(port, "");  // empty: skipped
  peer.SendTo(port, "real");
  EXPECT_EQ(ReadText(client), "real");
  EXPECT_EQ(client.Send("reply"), 1);
  EXPECT_EQ(peer.Receive(), "reply");  // the destination stayed the peer
  client.SetTimeOut(50);
  stranger.SendTo(port, "forged");
  EXPECT_EQ(ReadText(client), "<0>");  // only strangers: the wait runs out
}

TEST(DnsClient, LongDatagramIsCutAndClosedSocketFails) {
  CDnsClient client;
  client.SetTimeOut(5000);  // only a datagram that never comes waits it out
  const uint16_t port = ClientPort(client);
  client.SetDestination(nullptr, 0);
  UdpPeer peer;
  peer.SendTo(port, std::string(300, 'z'));
  EXPECT_EQ(ReadText(client, 10), std::string(10, 'z'));
  char buf[8];
  EXPECT_EQ(client.Send(nullptr, 3), -1);
  EXPECT_EQ(client.Read(nullptr, 3), -1);
  client.Close();
  EXPECT_FALSE(client.IsOpen());
  EXPECT_EQ(client.Send("x"), -1);
  EXPECT_EQ(client.Read(buf, sizeof buf), -1);
  ASSERT_TRUE(client.Open());
  client.SetDestination("127.0.0.1", peer.port);
  EXPECT_EQ(client.Send("reopened"), 1);
  EXPECT_EQ(peer.Receive(), "reopened");
}

// A named peer with nothing listening answers with "port unreachable": the
// read hears it at once instead of waiting out its time-out; a later peer
// is heard as usual.
TEST(DnsClient, APeerWithNothingListeningEndsTheReadAtOnce) {
  CDnsClient client;
  client.SetTimeOut(5000);
  client.SetDestination("127.0.0.1", FreeUdpPort("127.0.0.1"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Send("anyone?"), 1);
  EXPECT_EQ(ReadText(client), "<-1>");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  UdpPeer peer;
  client.SetDestination("127.0.0.1", peer.port);
  EXPECT_EQ(client.Send("hello"), 1);
  uint16_t port = 0;
  EXPECT_EQ(peer.Receive(&port), "hello");
  peer.SendTo(port, "back");
  EXPECT_EQ(ReadText(client), "back");
}

}  // namespace

namespace {

// Datagrams that Read drops (a stranger's, or empty ones from the peer) can
// keep the socket readable without end: the wait must still end on time.
TEST(DnsClient, AFloodOfDroppedDatagramsDoesNotStretchTheWait) {
  const struct {
    const char* what;
    bool from_peer;
    std::string datagram;
  } cases[] = {{"strangers", false, "j"}, {"empty ones from the peer", true, ""}};
  for (const auto& c : cases) {
    CDnsClient client;
    const uint16_t port = ClientPort(client);
    UdpPeer peer;
    client.SetDestination("127.0.0.1", peer.port);
    std::atomic<bool> flooding{true};
    std::vector<std::thread> senders;
    for (int t = 0; t < 6; ++t)
      senders.emplace_back([&flooding, &peer, &c, port] {
        UdpPeer stranger;
        UdpPeer& from = c.from_peer ? peer : stranger;
        while (flooding) from.SendTo(port, c.datagram);
      });
    // Left alone the flood ends after 3 s, long after the 100 ms wait should
    // have ended; a read that drops datagrams past its deadline outlasts it.
    std::thread stopper([&flooding] {
      for (int i = 0; i < 300 && flooding; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      flooding = false;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the queue fills
    client.SetTimeOut(100);
    const std::string got = ReadText(client);
    const bool ended_during_flood = flooding.exchange(false);
    stopper.join();
    for (auto& t : senders) t.join();
    EXPECT_EQ(got, "<0>") << c.what;
    EXPECT_TRUE(ended_during_flood) << c.what;
  }
}

// A silent peer: the read gives up no earlier than its time-out, short ones
// included (a wait rounded down would end up to a millisecond early, and a
// caller sharing out a time budget would go on as if time were left).
TEST(DnsClient, ASilentPeerIsWaitedForTheWholeTimeOut) {
  CDnsClient client;
  ClientPort(client);
  UdpPeer peer;
  client.SetDestination("127.0.0.1", peer.port);
  for (const int timeout : {1, 2, 3, 7, 20}) {
    for (int round = 0; round < 5; ++round) {
      client.SetTimeOut(timeout);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(ReadText(client), "<0>");
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(timeout)) << timeout;
    }
  }
}

}  // namespace
