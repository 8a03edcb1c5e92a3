// The UDP client socket: who it takes datagrams from and where it answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "dns_client.h"

namespace {

// A plain UDP socket bound on a loopback address, to talk to the client.
class Peer {
public:
  // Port 0 lets the kernel pick one; getsockname reads back the port actually bound, so port() is
  // usable as a destination.
  explicit Peer(const char* address = "127.0.0.1", uint16_t port = 0) {
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, address, &addr.sin_addr);
    m_ok = bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    socklen_t len = sizeof addr;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
  }
  ~Peer() { close(m_fd); }

  bool ok() const { return m_ok; }
  uint16_t port() const { return m_port; }

  void SendTo(uint16_t port, const std::string& text) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // One datagram (waiting up to a second); its sender's port into *from.
  std::string Receive(uint16_t* from = nullptr) {
    // Set on every call: recvfrom gives up after one second, and then the result is empty and
    // *from is 0 from the zeroed sender.
    timeval wait{1, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buf[2048];
    sockaddr_in sender{};
    socklen_t len = sizeof sender;
    const ssize_t n = recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&sender), &len);
    if (from != nullptr) *from = ntohs(sender.sin_port);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

private:
  int m_fd;
  bool m_ok;
  uint16_t m_port;
};

// Results of zero or below come back as "<n>", so a test tells a timed-out read "<0>" from a
// failure "<-1>"; len caps how many bytes Read may take.
std::string ReadText(CDnsClient& client, int len = 100) {
  char buf[2048] = {};
  const int n = client.Read(buf, len);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "<" + std::to_string(n) + ">";
}

// The port the client sends from (it gets one on its first send).
uint16_t ClientPort(CDnsClient& client) {
  // The client's port is learned from the sender port of the probe datagram; the destination is
  // left at the probe, so callers set it again.
  Peer probe;
  client.SetDestination("127.0.0.1", probe.port());
  client.Send("probe");
  uint16_t port = 0;
  probe.Receive(&port);
  return port;
}

// With the destination cleared, each Send goes to whoever sent the last datagram Read returned:
// first gets "back", then second gets "again".
TEST(DnsClient, WithoutANamedPeerTheLastSenderIsAnswered) {
  CDnsClient client;
  client.SetTimeOut(1000);
  const uint16_t port = ClientPort(client);
  client.SetDestination(nullptr, 0);
  EXPECT_FALSE(client.HasPeer());
  Peer first, second;
  first.SendTo(port, "one");
  EXPECT_EQ(ReadText(client), "one");
  // Send returns 1 when the datagram went out.
  EXPECT_EQ(client.Send("back"), 1);
  EXPECT_EQ(first.Receive(), "back");
  second.SendTo(port, "two");
  EXPECT_EQ(ReadText(client), "two");
  EXPECT_EQ(client.Send("again"), 1);
  EXPECT_EQ(second.Receive(), "again");
}

TEST(DnsClient, ANamedPeerIsTheOnlyOneHeard) {
  CDnsClient client;
  client.SetTimeOut(1000);
  const uint16_t port = ClientPort(client);
  Peer peer, stranger, other_address("127.0.0.2");
  client.SetDestination("127.0.0.1", peer.port());
  ASSERT_TRUE(client.HasPeer());
  stranger.SendTo(port, "forged");
  other_address.SendTo(port, "forged too");
  peer.SendTo(port, "");  // empty: skipped
  // Read passes over both forged datagrams and the empty one and returns the first one from the
  // named peer.
  peer.SendTo(port, "real");
  EXPECT_EQ(ReadText(client), "real");
  EXPECT_EQ(client.Send("reply"), 1);
  EXPECT_EQ(peer.Receive(), "reply");  // the destination stayed the peer
  // A short wait, so the read with only a stranger's datagram queued ends quickly and returns 0.
  client.SetTimeOut(50);
  stranger.SendTo(port, "forged");
  EXPECT_EQ(ReadText(client), "<0>");  // only strangers: the wait runs out
}

TEST(DnsClient, LongDatagramIsCutAndClosedSocketFails) {
  CDnsClient client;
  client.SetTimeOut(1000);
  const uint16_t port = ClientPort(client);
  client.SetDestination(nullptr, 0);
  Peer peer;
  peer.SendTo(port, std::string(300, 'z'));
  // A 300-byte datagram read with len 10 yields only its first 10 bytes.
  EXPECT_EQ(ReadText(client, 10), std::string(10, 'z'));
  char buf[8];
  // Null buffers fail with -1 while the socket is still open.
  EXPECT_EQ(client.Send(nullptr, 3), -1);
  EXPECT_EQ(client.Read(nullptr, 3), -1);
  client.Close();
  EXPECT_FALSE(client.IsOpen());
  EXPECT_EQ(client.Send("x"), -1);
  EXPECT_EQ(client.Read(buf, sizeof buf), -1);
  ASSERT_TRUE(client.Open());
  // After reopening, the destination is set again before sending.
  client.SetDestination("127.0.0.1", peer.port());
  EXPECT_EQ(client.Send("reopened"), 1);
  EXPECT_EQ(peer.Receive(), "reopened");
}

}  // namespace
