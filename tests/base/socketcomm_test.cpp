#include "base/socketcomm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/base/loopback.h"

using loopback::ElapsedMs;
using loopback::Pair;
using Clock = std::chrono::steady_clock;

namespace {

TEST(SocketAddressText, PortNumbers) {
  struct Case {
    const char* text;
    unsigned short port;
  } cases[] = {
      {"25", 25}, {"70000", 4464}, {"6969abc", 6969}, {"smtp", 25}, {"no-such-service", 0}, {"", 0}, {nullptr, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(SCOMM_GetPortNumber(c.text), c.port) << (c.text ? c.text : "(null)");
}

// A listener takes only a whole port: no sign, no trailing text, nothing
// cut to 16 bits, no port 0 (which would be one the kernel picks).
TEST(SocketAddressText, ListenPorts) {
  struct Case {
    const char* text;
    unsigned short port;
  } cases[] = {
      {"25", 25},   {"0025", 25},   {" 2525\t", 2525}, {"1", 1},     {"65535", 65535},
      {"smtp", 25}, {" smtp ", 25}, {"abc", 0},        {"-5", 0},    {"+25", 0},
      {"99999", 0}, {"65536", 0},   {"25x", 0},        {"2 5", 0},   {"0", 0},
      {"000", 0},   {"", 0},        {"  ", 0},         {nullptr, 0}, {"184467440737095516160025", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(SCOMM_GetListenPort(c.text), c.port) << (c.text ? c.text : "(null)");
}

TEST(SocketAddressText, Addresses) {
  EXPECT_EQ(SCOMM_GetIPAddress("127.0.0.1"), 0x7F000001ul);
  EXPECT_EQ(SCOMM_GetIPAddress("10.1.2.3"), 0x0A010203ul);
  EXPECT_EQ(SCOMM_GetIPAddress("255.255.255.255"), 0xFFFFFFFFul);
  EXPECT_EQ(SCOMM_GetIPAddress("localhost"), 0x7F000001ul);
  EXPECT_EQ(SCOMM_GetIPAddress(""), 0xFFFFFFFFul);  // nothing resolves
  EXPECT_NE(SCOMM_GetIPAddress(nullptr), 0u);       // the local host name
}

TEST(SocketAddressText, LocalNameNeedsRoomForItsNul) {
  char name[300];
  ASSERT_TRUE(SCOMM_GetLocalName(name, sizeof(name)));
  int len = static_cast<int>(strlen(name));
  ASSERT_GT(len, 0);
  char exact[300];
  EXPECT_FALSE(SCOMM_GetLocalName(exact, len));
  EXPECT_TRUE(SCOMM_GetLocalName(exact, len + 1));
  EXPECT_STREQ(exact, name);
  EXPECT_FALSE(SCOMM_GetLocalName(nullptr, 100));
  EXPECT_FALSE(SCOMM_GetLocalName(exact, 0));
}

TEST(SockAddrInTest, CreateFromAndOrdering) {
  SockAddrIn any;
  EXPECT_FALSE(any.CreateFrom("0.0.0.0", "0"));  // nothing but zeros
  EXPECT_TRUE(any.IsNull());

  SockAddrIn bcast;
  EXPECT_TRUE(bcast.CreateFrom("255.255.255.255", "25"));
  EXPECT_EQ(bcast.GetIPAddr(), 0u);  // taken as "any address"
  EXPECT_EQ(ntohs(bcast.sin_port), 25);
  EXPECT_EQ(bcast.sin_family, AF_INET);

  SockAddrIn a, b, c;
  a.CreateFrom("127.0.0.1", "25");
  b.CreateFrom("127.0.0.1", "26");
  c.Copy(a);
  EXPECT_TRUE(c.IsEqual(a));
  EXPECT_TRUE(a.IsLower(b));
  EXPECT_TRUE(b.IsGreater(a));
  EXPECT_FALSE(a.IsGreater(c));
  c.Clear();
  EXPECT_TRUE(c.IsNull());
}

TEST(SocketObject, DescriptorZeroAndMinusOne) {
  CSocketComm none;
  EXPECT_FALSE(none.IsOpen());
  EXPECT_TRUE(none.IsLibero());
  char buf[4];
  EXPECT_EQ(none.Send("x", 1, 0), -1);
  EXPECT_EQ(none.Riceve(buf, 4, 0), -1);
  EXPECT_EQ(none.GetIP(), 0u);

  // 0 counts as closed: closing must not touch standard input (opened
  // here when the test was started without one).
  if (fcntl(0, F_GETFD) == -1) {
    ASSERT_EQ(open("/dev/null", O_RDONLY), 0);
  }
  none.SetHandle(0);
  EXPECT_FALSE(none.IsOpen());
  none.CloseComm();
  EXPECT_NE(fcntl(0, F_GETFD), -1);
  EXPECT_FALSE(CSocketComm::ShutdownConnection(0));

  CSocketComm bad;
  bad.SetHandle(-1);
  EXPECT_TRUE(bad.IsOpen());
  EXPECT_EQ(bad.Send("x", 1, 0), -1);
  EXPECT_EQ(bad.Riceve(buf, 4, 0), -1);
  bad.SetHandle(0);
}

TEST(SocketObject, GetIPFromLongWritesMemoryOrder) {
  String text;
  unsigned long ip = 0;
  inet_pton(AF_INET, "10.1.2.3", &ip);
  CSocketComm::GetIPFromLong(text, &ip);
  EXPECT_STREQ(text.GetData(), "10.1.2.3");
}

TEST(SocketCreate, ListenAddressesAndPorts) {
  CSocketComm any;
  ASSERT_TRUE(any.CreateSocket("0", "255.255.255.255", AF_INET, SOCK_STREAM, SO_REUSEADDR));
  SockAddrIn local;
  ASSERT_TRUE(any.GetSockName(local));
  EXPECT_EQ(local.GetIPAddr(), 0u);
  EXPECT_NE(local.sin_port, 0);  // chosen by the system

  CSocketComm misspelt;  // a service name nobody knows binds to port 0
  ASSERT_TRUE(misspelt.CreateSocket("no-such-service", "127.0.0.1"));
  EXPECT_NE(loopback::LocalPort(misspelt), "0");

  // An open object refuses and keeps its socket.
  int fd = any.GetSocket();
  EXPECT_FALSE(any.CreateSocket("0", "127.0.0.1"));
  EXPECT_FALSE(any.ConnectTo("127.0.0.1", loopback::LocalPort(misspelt).c_str()));
  EXPECT_EQ(any.GetSocket(), fd);

  // A port already listened on cannot be taken; the object stays closed.
  CSocketComm second;
  EXPECT_FALSE(
      second.CreateSocket(loopback::LocalPort(misspelt).c_str(), "127.0.0.1", AF_INET, SOCK_STREAM, SO_REUSEADDR));
  EXPECT_FALSE(second.IsOpen());
}

TEST(SocketConnect, LocalEnd) {
  CSocketComm listener;
  ASSERT_TRUE(listener.CreateSocket("0", "127.0.0.1"));
  std::string port = loopback::LocalPort(listener);

  // Without a local address the kernel picks the source that fits the
  // route, never the address of the host name.
  struct Case {
    const char* local;
    const char* expect;
  } cases[] = {{nullptr, "127.0.0.1"}, {"", "127.0.0.1"}, {"0.0.0.0", "127.0.0.1"}, {"127.1.2.3", "127.1.2.3"}};
  for (const Case& c : cases) {
    CSocketComm client;
    ASSERT_TRUE(client.ConnectTo("127.0.0.1", port.c_str(), AF_INET, SOCK_STREAM, c.local))
        << (c.local ? c.local : "(null)");
    CSocketComm accepted;
    accepted.SetHandle(CSocketComm::WaitForConnection(listener.GetSocket()));
    unsigned long peer = accepted.GetIP();
    String text;
    CSocketComm::GetIPFromLong(text, &peer);
    EXPECT_STREQ(text.GetData(), c.expect);
  }
}

TEST(SocketConnect, Failures) {
  loopback::ReservedPort closed;
  CSocketComm client;
  EXPECT_FALSE(client.ConnectTo("127.0.0.1", closed.Port().c_str()));
  EXPECT_FALSE(client.IsOpen());
  EXPECT_FALSE(client.ConnectTo("127.0.0.1", closed.Port().c_str(), AF_INET, SOCK_STREAM, "192.0.2.1"));
  EXPECT_FALSE(client.IsOpen());
}

TEST(SocketTransfer, SendAndReceive) {
  Pair p;
  ASSERT_TRUE(p.server.IsOpen());
  EXPECT_EQ(p.client.Send("0123456789", 10, 500), 10);
  char buf[64];
  EXPECT_EQ(p.server.Riceve(buf, sizeof(buf), 500), 10);
  EXPECT_EQ(std::string(buf, 10), "0123456789");

  // Empty requests are not errors.
  EXPECT_EQ(p.client.Send(nullptr, 5, 0), 0);
  EXPECT_EQ(p.client.Send("x", 0, 0), 0);
  EXPECT_EQ(p.server.Riceve(nullptr, 5, 0), 0);
  EXPECT_EQ(p.server.Riceve(buf, 0, 0), 0);

  // A short buffer takes part of what is there; the rest stays.
  p.client.Send("abcdef", 6, 500);
  EXPECT_EQ(p.server.Riceve(buf, 4, 500), 4);
  EXPECT_EQ(p.server.Riceve(buf + 4, 60, 500), 2);
  EXPECT_EQ(std::string(buf, 6), "abcdef");
}

TEST(SocketTransfer, WaitsAreMilliseconds) {
  Pair p;
  char buf[16];
  auto start = Clock::now();
  EXPECT_EQ(p.server.Riceve(buf, sizeof(buf), 0), 0);
  EXPECT_EQ(p.server.Riceve(buf, sizeof(buf), 300), 0);
  EXPECT_GE(ElapsedMs(start), 290);

  // -1 waits without limit, until data arrives. The clock starts before the
  // sender thread, so a late start of the receiver cannot shorten the span.
  start = Clock::now();
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    p.client.Send("late", 4, 0);
  });
  EXPECT_EQ(p.server.Riceve(buf, sizeof(buf), -1), 4);
  EXPECT_GE(ElapsedMs(start), 90);
  late.join();
}

TEST(SocketTransfer, PeerThatCloses) {
  Pair p;
  p.client.Send("bye", 3, 0);
  p.client.CloseComm();
  char buf[16];
  EXPECT_EQ(p.server.Riceve(buf, sizeof(buf), 500), 3);   // what came before the close
  EXPECT_EQ(p.server.Riceve(buf, sizeof(buf), 500), -1);  // then the close
  EXPECT_EQ(p.server.Riceve(buf, sizeof(buf), -1), -1);   // and it does not block

  // Writing to a closed peer fails without killing the process (no SIGPIPE).
  int result = 0;
  for (int i = 0; i < 100 && result >= 0; ++i) {
    result = p.server.Send("data", 4, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(result, -1);
}

TEST(SocketTransfer, PeerThatNeverReads) {
  Pair p;
  int small = 4096;
  setsockopt(p.client.GetSocket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  std::vector<char> block(1 << 20, 'x');

  // One send never blocks beyond its wait: it takes what fits.
  int first = p.client.Send(block.data(), static_cast<int>(block.size()), 1000);
  EXPECT_GT(first, 0);
  EXPECT_LT(first, static_cast<int>(block.size()));

  // Fill until even a wait does not make room: the peer's buffer is full.
  // Full, a send waits its whole wait and reports a time-out. The kernel
  // may still open a little room late (a window probe), so the sends that
  // find some are counted and the filling goes on.
  long total = first;
  bool timed_out = false;
  for (int attempt = 0; attempt < 20 && !timed_out; ++attempt) {
    int n;
    while ((n = p.client.Send(block.data(), static_cast<int>(block.size()), 100)) > 0) total += n;
    EXPECT_EQ(n, 0);
    auto start = Clock::now();
    n = p.client.Send(block.data(), 100, 200);
    if (n > 0) {
      total += n;
      continue;
    }
    EXPECT_EQ(n, 0);
    EXPECT_GE(ElapsedMs(start), 190);
    timed_out = true;
  }
  EXPECT_TRUE(timed_out);

  // Once the peer reads, sending resumes, and every byte arrives.
  std::string got = loopback::ReadAtLeast(p.server, static_cast<size_t>(total));
  EXPECT_EQ(static_cast<long>(got.size()), total);
  EXPECT_GT(p.client.Send(block.data(), 100, 200), 0);
}

TEST(SocketTransfer, UdpDatagramsKeepTheirBoundaries) {
  CSocketComm receiver;
  ASSERT_TRUE(receiver.CreateSocket("0", "127.0.0.1", AF_INET, SOCK_DGRAM));
  std::string port = loopback::LocalPort(receiver);
  CSocketComm sender;
  ASSERT_TRUE(sender.ConnectTo("127.0.0.1", port.c_str(), AF_INET, SOCK_DGRAM));

  EXPECT_EQ(sender.Send("first", 5, 100), 5);
  EXPECT_EQ(sender.Send("second!", 7, 100), 7);
  char buf[64];
  EXPECT_EQ(receiver.Riceve(buf, sizeof(buf), 500), 5);
  EXPECT_EQ(std::string(buf, 5), "first");
  EXPECT_EQ(receiver.Riceve(buf, 3, 500), 3);  // the rest of a datagram is dropped
  EXPECT_EQ(std::string(buf, 3), "sec");
  EXPECT_EQ(receiver.Riceve(buf, sizeof(buf), 50), 0);

  // The unconnected side has nowhere to send to.
  EXPECT_EQ(receiver.Send("x", 1, 100), -1);
}

// Standard input closed: the next socket would land on descriptor 0, which
// reads as "no socket". It must be moved, and 0 must stay occupied.
TEST(SocketDescriptors, NeverDescriptorZero) {
  int saved_stdin = fcntl(0, F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(saved_stdin, 3);
  close(0);

  CSocketComm listener;
  bool created = listener.CreateSocket("0", "127.0.0.1");
  int listen_fd = listener.GetSocket();
  bool zero_taken = fcntl(0, F_GETFD) != -1;

  close(0);
  CSocketComm client;
  bool connected = client.ConnectTo("127.0.0.1", loopback::LocalPort(listener).c_str());
  close(0);
  int accepted = CSocketComm::WaitForConnection(listen_fd);

  dup2(saved_stdin, 0);
  close(saved_stdin);

  ASSERT_TRUE(created);
  EXPECT_GT(listen_fd, 2);
  EXPECT_TRUE(zero_taken);
  ASSERT_TRUE(connected);
  EXPECT_GT(client.GetSocket(), 2);
  EXPECT_GT(accepted, 2);
  CSocketComm server;
  server.SetHandle(accepted);
  EXPECT_EQ(client.Send("ok", 2, 100), 2);
  char buf[4];
  EXPECT_EQ(server.Riceve(buf, sizeof(buf), 500), 2);
}

// Waits rely on poll(), so descriptors above the select() limit work.
TEST(SocketDescriptors, AboveTheSelectLimit) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlim_t wanted = 1200;
  if (limit.rlim_cur < wanted) {
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) GTEST_SKIP() << "hard descriptor limit too low";
    limit.rlim_cur = wanted;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  std::vector<int> fillers;
  for (int i = 0; i < 1100; ++i) fillers.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_GT(fillers.back(), 1023);
  {
    Pair p;
    EXPECT_GT(p.client.GetSocket(), 1023);
    EXPECT_GT(p.server.GetSocket(), 1023);
    char buf[8];
    EXPECT_EQ(p.server.Riceve(buf, sizeof(buf), 20), 0);
    EXPECT_EQ(p.client.Send("1024+", 5, 100), 5);
    EXPECT_EQ(p.server.Riceve(buf, sizeof(buf), 500), 5);
  }
  for (int fd : fillers) close(fd);
}

}  // namespace
