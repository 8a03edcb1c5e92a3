#include "base/listenbrevant.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/loop_wake.h"
#include "tests/base/loopback.h"
#include "tests/base/scratch_dir.h"
#include "tests/base/stderr_capture.h"
#include "tests/base/thread_wakes.h"

using loopback::WaitFor;

namespace {

class ListenerTest : public ::testing::Test {
protected:
  void Start(unsigned int pool, const char* busy_reply = "421 busy\r\n") {
    listener.m_421_response = busy_reply;
    ASSERT_TRUE(listener.InitListen("127.0.0.1", port.c_str(), pool));
    ASSERT_TRUE(listener.WatchComm());
  }

  void TearDown() override { listener.Stop(); }

  std::unique_ptr<CSocketComm> Connect() {
    auto client = std::make_unique<CSocketComm>();
    EXPECT_TRUE(client->ConnectTo("127.0.0.1", port.c_str()));
    return client;
  }

  int Queued() {
    listener.Lock();
    int n = listener.m_conn.GetSize();
    listener.UnLock();
    return n;
  }

  // Connects and waits until the listener has queued the connection.
  std::unique_ptr<CSocketComm> ConnectQueued() {
    int before = Queued();
    auto client = Connect();
    EXPECT_TRUE(WaitFor([&] { return Queued() > before; }));
    return client;
  }

  std::vector<std::unique_ptr<CSocketComm>> ConnectQueued(int count) {
    std::vector<std::unique_ptr<CSocketComm>> clients;
    for (int i = 0; i < count; ++i) clients.push_back(ConnectQueued());
    return clients;
  }

  // Drains the queue the way a service does.
  std::vector<CListenBrevant::conn> Take() {
    std::vector<CListenBrevant::conn> taken;
    listener.Lock();
    while (listener.m_conn.GetSize() > 0) {
      taken.push_back(listener.m_conn.GetAt(0));
      listener.m_conn.RemoveAt(0, 1);
    }
    listener.UnLock();
    return taken;
  }

  // What a client reads until the server closes: the text, and whether the
  // close came.
  static std::pair<std::string, bool> ReadUntilClosed(CSocketComm& client, int wait_ms = 20000) {
    std::string got;
    char buf[256];
    int n;
    while ((n = client.Riceve(buf, sizeof(buf), wait_ms)) > 0) got.append(buf, n);
    return {got, n == -1};
  }

  // The listener logged an item with this level, text and connection id.
  bool Logged(int level, const std::string& message, int id = 0) {
    bool logged = false;
    listener.m_log.StartSession();
    for (int i = 0; i < listener.m_log.m_logs.GetSize(); ++i) {
      const auto& item = listener.m_log.m_logs.GetAt(i);
      if (item.message == message.c_str() && item.id_connection == id && item.loglevel == level) logged = true;
    }
    listener.m_log.EndSession();
    return logged;
  }

  static void Finish(CSocketComm* slot) {
    slot->CloseComm();
    slot->SetLibero(true);
  }

  // Held for the whole test, so that no other socket takes the port between
  // two listens, and a connection after a stop is refused.
  loopback::ReservedPort reserved{true};
  const std::string port = reserved.Port();
  CListenBrevant listener;
};

TEST_F(ListenerTest, HandsOverConnectionsInArrivalOrder) {
  Start(4);
  auto clients = ConnectQueued(3);

  std::vector<CListenBrevant::conn> queued = Take();
  ASSERT_EQ(queued.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    CSocketComm* slot = queued[i].sc;
    EXPECT_EQ(queued[i].id, static_cast<unsigned int>(i + 1));
    ASSERT_TRUE(slot->IsOpen());
    EXPECT_FALSE(slot->IsLibero());
    EXPECT_EQ(slot->GetIP(), htonl(INADDR_LOOPBACK));

    std::string hello = "hello " + std::to_string(i);
    EXPECT_EQ(slot->Send(hello.data(), static_cast<int>(hello.size()), 500), static_cast<int>(hello.size()));
    char buf[32];
    int n = clients[i]->Riceve(buf, sizeof(buf), 1000);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), hello);

    Finish(slot);
    EXPECT_TRUE(ReadUntilClosed(*clients[i]).second);
  }

  // The accept thread logs the job just after queueing it.
  EXPECT_TRUE(WaitFor([&] { return Logged(4, "New job for you", 3); }));
}

// A burst larger than the old listen backlog, connected faster than any
// consumer drains: every connection is queued, in the order the clients
// connected, with consecutive ids, and the main loop is woken for them.
TEST_F(ListenerTest, BurstKeepsArrivalOrderAndIds) {
  constexpr int kBurst = 300;
  listener.SetIDConnection(41);
  Start(kBurst);
  while (MainLoopWake().Wait(0)) {
  }
  std::vector<std::unique_ptr<CSocketComm>> clients;
  for (int i = 0; i < kBurst; ++i) clients.push_back(Connect());
  EXPECT_TRUE(MainLoopWake().Wait(1000));
  ASSERT_TRUE(WaitFor([&] { return Queued() == kBurst; }));

  std::vector<CListenBrevant::conn> queued = Take();
  ASSERT_EQ(queued.size(), static_cast<size_t>(kBurst));
  for (int i = 0; i < kBurst; ++i) {
    EXPECT_EQ(queued[i].id, static_cast<unsigned int>(42 + i));
    SockAddrIn peer;
    ASSERT_TRUE(queued[i].sc->GetPeerName(peer));
    EXPECT_EQ(std::to_string(ntohs(peer.sin_port)), loopback::LocalPort(*clients[i])) << "position " << i;
    Finish(queued[i].sc);
  }
}

// The consumer learns of a queued connection from the wake, not by polling.
TEST_F(ListenerTest, QueueingWakesTheMainLoop) {
  Start(4);
  while (MainLoopWake().Wait(0)) {
  }
  EXPECT_FALSE(MainLoopWake().Wait(0));
  auto client = Connect();
  EXPECT_TRUE(MainLoopWake().Wait(5000));
  EXPECT_EQ(Queued(), 1);
  for (const auto& record : Take()) Finish(record.sc);
}

// Nobody connecting, the accept thread sleeps until a connection or a stop
// comes (an idle daemon costs no CPU); both still find it at once.
TEST_F(ListenerTest, IdleAcceptThreadWaitsWithoutWaking) {
  std::set<std::string> accept_thread = thread_wakes::Started([&] { Start(4); });
  ASSERT_EQ(accept_thread.size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LE(thread_wakes::Over(accept_thread, std::chrono::milliseconds(600)), 2);

  auto client = ConnectQueued();
  for (const auto& record : Take()) Finish(record.sc);
  const auto before = std::chrono::steady_clock::now();
  listener.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_FALSE(listener.IsStart());
}

TEST_F(ListenerTest, BusyReplyWhilePoolIsFull) {
  Start(2);
  auto a = ConnectQueued();
  auto b = ConnectQueued();

  auto refused = Connect();
  auto [text, closed] = ReadUntilClosed(*refused);
  EXPECT_EQ(text, "421 busy\r\n");
  EXPECT_TRUE(closed);
  EXPECT_EQ(Queued(), 2);
  // The operator sees the refusal at level 1: why, and whom.
  EXPECT_TRUE(Logged(1, "All 2 connection slots in use on port " + port + ", busy reply to IP: 127.0.0.1"));

  // A worker gives a slot back; the next client is queued again and the
  // refused one used no connection id.
  std::vector<CListenBrevant::conn> queued = Take();
  Finish(queued[0].sc);
  auto c = ConnectQueued();
  std::vector<CListenBrevant::conn> next = Take();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].id, 3u);
  EXPECT_EQ(next[0].sc, queued[0].sc);
  char buf[16];
  EXPECT_EQ(c->Riceve(buf, sizeof(buf), 100), 0);  // no busy reply
}

TEST_F(ListenerTest, BusyReplyVariants) {
  struct Case {
    unsigned int pool;
    const char* reply;
  } cases[] = {{0, "BUSY\r\n"}, {0, ""}};
  for (const Case& c : cases) {
    Start(c.pool, c.reply);
    auto client = Connect();
    auto [text, closed] = ReadUntilClosed(*client);
    EXPECT_EQ(text, c.reply);
    EXPECT_TRUE(closed);
    EXPECT_EQ(Queued(), 0);
    listener.Stop();
  }
}

TEST_F(ListenerTest, TakesTheLowestIdleSlot) {
  Start(3);
  auto clients = ConnectQueued(3);
  std::vector<CListenBrevant::conn> queued = Take();
  ASSERT_EQ(queued.size(), 3u);
  Finish(queued[2].sc);
  Finish(queued[0].sc);
  EXPECT_TRUE(listener.IsNextAvailable());
  EXPECT_EQ(listener.DammiChild(), queued[0].sc);

  clients.push_back(ConnectQueued());
  std::vector<CListenBrevant::conn> next = Take();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].sc, queued[0].sc);
}

TEST(ListenerIds, RunFromOneAndWrap) {
  struct Case {
    unsigned int last;
    unsigned int next;
  } cases[] = {{0, 1}, {500, 501}, {2147483646u, 2147483647u}, {2147483647u, 1}, {4000000000u, 1}};
  for (const Case& c : cases) {
    CListenBrevant listener;
    listener.SetIDConnection(c.last);
    listener.PiuPiu();
    EXPECT_EQ(listener.GetIDConnection(), c.next) << c.last;
  }
}

TEST_F(ListenerTest, IdsContinueFromTheStoredCounter) {
  listener.SetIDConnection(500);
  Start(2);
  auto client = ConnectQueued();
  std::vector<CListenBrevant::conn> queued = Take();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].id, 501u);
}

// Whether the listener's log holds message at level 0.
bool LoggedAtLevelZero(CListenBrevant& listener, const std::string& message) {
  listener.m_log.StartSession();
  bool logged = false;
  for (int i = 0; i < listener.m_log.m_logs.GetSize(); ++i) {
    const auto& line = listener.m_log.m_logs.GetAt(i);
    logged = logged || (line.loglevel == 0 && line.message == message.c_str());
  }
  listener.m_log.EndSession();
  return logged;
}

TEST_F(ListenerTest, InitFailures) {
  {
    ScratchDir dir;
    StderrCapture captured(dir.Path("stderr"));
    EXPECT_FALSE(listener.InitListen("127.0.0.1", "", 5));
    captured.Restore();
    EXPECT_EQ(dir.Get("stderr"), "Cannot listen on 127.0.0.1 port : not a port number\n");
  }
  listener.m_log.StartSession();
  ASSERT_EQ(listener.m_log.m_logs.GetSize(), 2);
  const auto& item = listener.m_log.m_logs.GetAt(0);
  EXPECT_EQ(item.loglevel, 1);
  EXPECT_TRUE(item.message == "Port listen is Empty");
  EXPECT_TRUE(item.type == "SYS");
  listener.m_log.EndSession();
  EXPECT_TRUE(LoggedAtLevelZero(listener, "Cannot listen on 127.0.0.1 port : not a port number"));

  // A port held by another socket: said at every log level and to the
  // operator, since the service is deaf.
  CSocketComm taken;
  ASSERT_TRUE(taken.CreateSocket("0", "127.0.0.1"));
  const std::string taken_port = loopback::LocalPort(taken);
  ScratchDir dir;
  StderrCapture captured(dir.Path("stderr"));
  EXPECT_FALSE(listener.InitListen("127.0.0.1", taken_port.c_str(), 5));
  captured.Restore();
  const std::string expected = "Cannot listen on 127.0.0.1 port " + taken_port + ": Address already in use";
  EXPECT_EQ(dir.Get("stderr"), expected + "\n");
  EXPECT_TRUE(LoggedAtLevelZero(listener, expected));

  // Some owners start the thread even then; it must idle, and stop.
  EXPECT_TRUE(listener.WatchComm());
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  listener.Stop();
  EXPECT_FALSE(listener.IsStart());
  EXPECT_EQ(Queued(), 0);
}

// A port text that names no port is a failed listen, said like a port in
// use: none of them may listen on a port of the kernel's choosing or on its
// leading digits.
TEST_F(ListenerTest, PortTextsThatNameNoPortCannotListen) {
  for (const char* text : {"abc", "-5", "99999", "25x", "0", "+25", " "}) {
    SCOPED_TRACE(text);
    ScratchDir dir;
    StderrCapture captured(dir.Path("stderr"));
    EXPECT_FALSE(listener.InitListen("127.0.0.1", text, 5));
    captured.Restore();
    const std::string expected = std::string("Cannot listen on 127.0.0.1 port ") + text + ": not a port number";
    EXPECT_EQ(dir.Get("stderr"), expected + "\n");
    EXPECT_TRUE(LoggedAtLevelZero(listener, expected));
  }
  // Blanks around the digits are the port itself.
  ASSERT_TRUE(listener.InitListen("127.0.0.1", (" " + port + " ").c_str(), 5));
  ASSERT_TRUE(listener.WatchComm());
  auto client = ConnectQueued();
  EXPECT_EQ(Take().size(), 1u);
}

// Runs call with standard error captured, checks that it told the operator
// `told` once and logged it at level 0, and gives what call gave.
template <class Call>
bool Told(CListenBrevant& listener, const std::string& told, Call call) {
  ScratchDir dir;
  StderrCapture captured(dir.Path("stderr"));
  const bool result = call();
  captured.Restore();
  EXPECT_EQ(dir.Get("stderr"), told + "\n");
  EXPECT_TRUE(LoggedAtLevelZero(listener, told));
  return result;
}

// An address text that names no IPv4 address, and the broadcast address,
// are a failed listen said like a port that names none: before, the "no
// address" value (all ones) was bound and every client refused. Only the
// ".invalid" name is asked of the resolver (a name that never resolves). Blanks
// around an address, and a host name that resolves, are the address.
TEST_F(ListenerTest, AddressTextsThatNameNoAddressCannotListen) {
  for (const char* text : {"abc.invalid", "999.1.1.1", "127.0.0.1 x", "::1", "", "255.255.255.255", "127.1", "a b"}) {
    SCOPED_TRACE(std::string("\"") + text + "\"");
    const std::string expected = "Cannot listen on " + std::string(text) + " port " + port + ": not an IPv4 address";
    EXPECT_FALSE(Told(listener, expected, [&] { return listener.InitListen(text, port.c_str(), 5); }));
  }
  for (const char* text : {" 127.0.0.1\t", "localhost"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(listener.InitListen(text, port.c_str(), 5));
    ASSERT_TRUE(listener.WatchComm());
    String ip, in_use;
    ASSERT_TRUE(listener.ListeningOn(ip, in_use));
    EXPECT_EQ(std::string(ip.GetData()) + ":" + in_use.GetData(), "127.0.0.1:" + port);
    auto client = ConnectQueued();
    EXPECT_EQ(Take().size(), 1u);
    listener.Stop();
  }
}

// A reload to an address that names none keeps the running listener and
// says which setting, its text, why, and where it still listens.
TEST_F(ListenerTest, MoveToAnAddressThatNamesNoneIsRefused) {
  const CListenBrevant::Settings settings{"[WEBGUI]", "listen", "port"};
  for (const char* text : {"127.0.0.1 x", "255.255.255.255", ""}) {
    SCOPED_TRACE(text);
    Start(2);
    const std::string expected = std::string("[WEBGUI] listen \"") + text +
                                 "\" cannot be used: not an IPv4 address; still listening on 127.0.0.1 port " + port;
    EXPECT_FALSE(Told(listener, expected, [&] { return listener.PrepareMove(text, port.c_str(), settings); }));
    auto client = ConnectQueued();
    EXPECT_EQ(Take().size(), 1u);
    listener.Stop();
  }
}

// A move to another address on the port in use can only bind once the
// current socket is closed; when the bind then fails (another process holds
// the port on one address), the listener takes the old address and port
// again at once and says so, or, when even that fails, that it listens
// nowhere. Before, it was left deaf without a word of it.
TEST_F(ListenerTest, FailedMoveAfterTheStopReturnsToTheOldAddress) {
  const CListenBrevant::Settings settings{"[CONFIG]", "listen_ip", "listen_port"};
  CSocketComm other;
  ASSERT_TRUE(other.CreateSocket(port.c_str(), "127.0.0.2", AF_INET, SOCK_STREAM, SO_REUSEADDR));
  Start(2);
  EXPECT_TRUE(listener.PrepareMove("0.0.0.0", port.c_str(), settings));
  listener.Stop();
  const std::string returned =
      "[CONFIG] listen_ip \"0.0.0.0\" cannot be used: Address already in use; "
      "still listening on 127.0.0.1 port " +
      port;
  ASSERT_TRUE(Told(listener, returned, [&] { return listener.InitListen("0.0.0.0", port.c_str(), 2); }));
  EXPECT_EQ(listener.m_ip_listenTCP, "127.0.0.1");
  ASSERT_TRUE(listener.WatchComm());
  auto client = ConnectQueued();
  EXPECT_EQ(Take().size(), 1u);

  // The old address taken as well while the listener was stopped.
  EXPECT_TRUE(listener.PrepareMove("0.0.0.0", port.c_str(), settings));
  listener.Stop();
  CSocketComm thief;
  ASSERT_TRUE(thief.CreateSocket(port.c_str(), "127.0.0.1", AF_INET, SOCK_STREAM, SO_REUSEADDR));
  const std::string nowhere =
      "[CONFIG] listen_ip \"0.0.0.0\" cannot be used: Address already in use; cannot "
      "listen on 127.0.0.1 port " +
      port + " again: Address already in use; listening nowhere";
  EXPECT_FALSE(Told(listener, nowhere, [&] { return listener.InitListen("0.0.0.0", port.c_str(), 2); }));
}

// A reload's move to the port in use, spelt otherwise or on every address,
// meets the listener's own socket: it is not refused for that, and the move
// (stop, then InitListen) takes the port again.
TEST_F(ListenerTest, MoveToThePortInUseIsNotRefused) {
  for (const std::string ip : {"127.0.0.1", "0.0.0.0"}) {
    for (const std::string& text : {port, " " + port}) {
      if (ip == "127.0.0.1" && text == port) continue;  // no move
      SCOPED_TRACE(ip + " port \"" + text + "\"");
      Start(2);
      ScratchDir dir;
      StderrCapture captured(dir.Path("stderr"));
      EXPECT_TRUE(listener.PrepareMove(ip.c_str(), text.c_str(), {"[CONFIG]", "listen_ip", "listen_port"}));
      captured.Restore();
      EXPECT_EQ(dir.Get("stderr"), "");
      listener.Stop();
      ASSERT_TRUE(listener.InitListen(ip.c_str(), text.c_str(), 2));
      ASSERT_TRUE(listener.WatchComm());
      auto client = ConnectQueued();
      EXPECT_EQ(Take().size(), 1u);
      listener.Stop();
    }
  }
}

// The fixture's reservation holds the port on every loopback address: a
// socket on 127.0.0.2 cannot take it (it would keep a listener on every
// address from binding), and such a listener still can, for peers of any
// loopback source.
TEST_F(ListenerTest, ReservedPortIsHeldOnEveryAddress) {
  CSocketComm other;
  EXPECT_FALSE(other.CreateSocket(port.c_str(), "127.0.0.2"));
  listener.m_421_response = "421 busy\r\n";
  ASSERT_TRUE(listener.InitListen("0.0.0.0", port.c_str(), 4));
  ASSERT_TRUE(listener.WatchComm());
  CSocketComm client;
  ASSERT_TRUE(client.ConnectTo("127.0.0.1", port.c_str(), AF_INET, SOCK_STREAM, "127.0.0.2", 5000));
  EXPECT_TRUE(WaitFor([&] { return Queued() == 1; }));
}

TEST_F(ListenerTest, StopClosesEveryHeldConnection) {
  Start(3);
  auto served = ConnectQueued();
  std::vector<CListenBrevant::conn> handed = Take();  // now held by a "worker"
  auto waiting = ConnectQueued();
  listener.Lock();
  CSocketComm* queued_slot = listener.m_conn.GetAt(0).sc;
  listener.UnLock();

  listener.Stop();
  EXPECT_TRUE(ReadUntilClosed(*served).second);
  EXPECT_TRUE(ReadUntilClosed(*waiting).second);
  for (CSocketComm* slot : {handed[0].sc, queued_slot}) {
    EXPECT_FALSE(slot->IsOpen());
    EXPECT_TRUE(slot->IsLibero());
  }
  EXPECT_EQ(Queued(), 0);  // nothing left that points at a closed slot

  // The late worker finishing its connection is harmless.
  Finish(handed[0].sc);
  auto refused = std::make_unique<CSocketComm>();
  EXPECT_FALSE(refused->ConnectTo("127.0.0.1", port.c_str()));
}

// Re-initialising while connections wait in the queue and workers still hold
// slots of the old pool: nothing dangles, and the old objects stay usable
// (closed) for the workers that are late.
TEST_F(ListenerTest, ReinitialiseWhileConnectionsAreQueued) {
  Start(2);
  auto held = ConnectQueued();
  std::vector<CListenBrevant::conn> handed = Take();
  auto waiting = ConnectQueued();

  for (bool stop_first : {false, true}) {
    if (stop_first) listener.Stop();
    ASSERT_TRUE(listener.InitListen("127.0.0.1", port.c_str(), 3));
    ASSERT_TRUE(listener.WatchComm());
    EXPECT_EQ(Queued(), 0);
  }
  EXPECT_TRUE(ReadUntilClosed(*held).second);
  EXPECT_TRUE(ReadUntilClosed(*waiting).second);

  char buf[8];
  EXPECT_EQ(handed[0].sc->Riceve(buf, sizeof(buf), 0), -1);
  Finish(handed[0].sc);

  auto fresh = ConnectQueued();
  std::vector<CListenBrevant::conn> next = Take();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_NE(next[0].sc, handed[0].sc);
  EXPECT_EQ(next[0].id, 3u);
  EXPECT_EQ(next[0].sc->Send("ok", 2, 500), 2);
  EXPECT_EQ(fresh->Riceve(buf, sizeof(buf), 1000), 2);
}

}  // namespace
