// The script socket class, TCP and UDP, against loopback peers.
#include "engines/clients/vx_socket.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/base/loopback.h"
#include "tests/engines/udp_peer.h"

namespace {

// Builds the text from the data pointer and GetRealBufferSize, so zero bytes inside the data are
// kept and capacity past the received count is left out.
std::string Content(const String& buffer) {
  return std::string(buffer.GetData(), static_cast<size_t>(buffer.GetRealBufferSize()));
}

TEST(VxSocketTcp, ConnectSendAndReceive) {
  CSocketComm listener;
  // Port "0" binds an ephemeral port; LocalPort reads back the one the system chose.
  ASSERT_TRUE(listener.CreateSocket("0", "127.0.0.1", AF_INET, SOCK_STREAM, SO_REUSEADDR));
  const std::string port = loopback::LocalPort(listener);
  VX_Socket sock(0);
  EXPECT_EQ(sock.IsOpen(), 0);
  EXPECT_EQ(sock.Send("hello", 5, 1000), -1);  // not connected yet
  ASSERT_EQ(sock.Connect("127.0.0.1", port.c_str()), 1);
  CSocketComm server;
  server.SetHandle(CSocketComm::WaitForConnection(listener.GetSocket()));
  EXPECT_EQ(sock.IsOpen(), 1);

  // With text data, Send returns 0 and sends nothing when the length is zero, the pointer is null
  // or the length exceeds the text.
  EXPECT_EQ(sock.Send("hello", 10, 1000), 0);  // longer than the text
  EXPECT_EQ(sock.Send("hello", 0, 1000), 0);
  EXPECT_EQ(sock.Send(nullptr, 3, 1000), 0);
  EXPECT_EQ(sock.Send("hello", 4, 1000), 4);
  EXPECT_EQ(sock.SendB("\x01\x00\x02", 3, 1000), 3);
  char got[16] = {};
  // 7 is the 4 bytes from Send plus the 3 from SendB, zero byte included; the stream may deliver
  // them in one read.
  EXPECT_EQ(server.Riceve(got, sizeof got, 1000), 7);
  EXPECT_EQ(std::string(got, 7), std::string("hell\x01\x00\x02", 7));

  server.Send("0123456789", 10, 1000);
  String tiny;
  tiny.Allocate(1);
  // One byte of capacity is kept back, so capacity 1 leaves no room and Riceve returns -1.
  EXPECT_EQ(sock.Riceve(&tiny, 1000), -1);  // no room
  EXPECT_EQ(sock.Riceve(nullptr, 1000), -1);
  String buffer;
  buffer.Allocate(5);
  // Capacity 5 takes 4 of the 10 queued bytes; the other 6 wait for the next call.
  EXPECT_EQ(sock.Riceve(&buffer, 1000), 4);  // room: capacity - 1
  EXPECT_EQ(Content(buffer), "0123");
  buffer.Allocate(100);
  EXPECT_EQ(sock.Riceve(&buffer, 1000), 6);
  EXPECT_EQ(Content(buffer), "456789");
  // A wait that runs out returns 0 and sets the real size to 0.
  EXPECT_EQ(sock.Riceve(&buffer, 50), 0);  // nothing more within the wait
  EXPECT_EQ(buffer.GetRealBufferSize(), 0);

  sock.Close();
  EXPECT_EQ(sock.IsOpen(), 0);
  EXPECT_EQ(sock.Riceve(&buffer, 10), -1);
}

TEST(VxSocketTcp, FailedConnectLeavesItClosed) {
  loopback::ReservedPort closed;
  VX_Socket sock(0);
  EXPECT_EQ(sock.Connect("127.0.0.1", closed.Port().c_str()), 0);
  EXPECT_EQ(sock.IsOpen(), 0);
}

TEST(VxSocketUdp, ExchangeWithTheNamedPeerOnly) {
  UdpPeer peer, stranger;
  // Type 1 is UDP, open from construction, while the TCP socket opens only on Connect.
  VX_Socket sock(1);
  EXPECT_EQ(sock.IsOpen(), 1);
  ASSERT_EQ(sock.Connect("127.0.0.1", std::to_string(peer.port).c_str()), 1);
  EXPECT_EQ(sock.IsOpen(), 1);
  // On UDP, Send returns 1 rather than a byte count; length 2 still sends all of "hello", but
  // length 6 exceeds it and returns 0.
  EXPECT_EQ(sock.Send("hello", 2, 1000), 1);  // the whole text goes
  uint16_t sock_port = 0;
  EXPECT_EQ(peer.Receive(&sock_port), "hello");
  EXPECT_EQ(sock.Send("hello", 6, 1000), 0);
  EXPECT_EQ(sock.SendB("ab\0c", 4, 1000), 1);
  EXPECT_EQ(peer.Receive(), std::string("ab\0c", 4));

  // The stranger's datagram is dropped: Riceve returns only the peer's 5 bytes, and STREQ shows no
  // byte of "forged" is left.
  stranger.SendTo(sock_port, "forged");
  peer.SendTo(sock_port, "reply");
  String buffer;
  buffer.Allocate(100);
  EXPECT_EQ(sock.Riceve(&buffer, 1000), 5);
  EXPECT_EQ(Content(buffer), "reply");
  EXPECT_STREQ(buffer.GetData(), "reply");  // nothing of the forged datagram is left
  EXPECT_EQ(sock.Send("again", 5, 1000), 1);
  EXPECT_EQ(peer.Receive(), "again");  // still the named peer
  EXPECT_EQ(stranger.Receive(nullptr, 200).size(), 0u);

  sock.Close();
  EXPECT_EQ(sock.IsOpen(), 0);
  EXPECT_EQ(sock.Send("x", 1, 100), -1);
  ASSERT_EQ(sock.Connect("127.0.0.1", std::to_string(peer.port).c_str()), 1);  // a fresh socket
  EXPECT_EQ(sock.IsOpen(), 1);
  EXPECT_EQ(sock.Send("back", 4, 1000), 1);
  EXPECT_EQ(peer.Receive(), "back");
}

TEST(VxSocketUdp, WithoutAPeerTheSenderIsAnswered) {
  UdpPeer client;
  VX_Socket sock(1);
  // Learn the socket's port: it gets one on its first send.
  UdpPeer probe;
  ASSERT_EQ(sock.Connect("127.0.0.1", std::to_string(probe.port).c_str()), 1);
  sock.Send("probe", 5, 1000);
  uint16_t sock_port = 0;
  probe.Receive(&sock_port);
  // Empty host and port clear the peer, so Riceve takes any sender and Send answers that sender.
  ASSERT_EQ(sock.Connect("", ""), 1);  // no peer: server-style use

  client.SendTo(sock_port, "question");
  String buffer;
  buffer.Allocate(64);
  EXPECT_EQ(sock.Riceve(&buffer, 1000), 8);
  EXPECT_EQ(sock.Send("answer", 6, 1000), 1);
  EXPECT_EQ(client.Receive(), "answer");
  EXPECT_EQ(sock.Riceve(&buffer, 50), 0);
}

}  // namespace
