#include "base/sender.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/base/loopback.h"
#include "tests/base/thread_wakes.h"

using loopback::Drain;
using loopback::Pair;
using loopback::ReadAtLeast;
using loopback::ReadUntil;
using loopback::WaitFor;

namespace {

// Runs single passes by hand, without the thread.
class PassSender : public CSender {
public:
  using CSender::SendPass;
};

std::string Pattern(int len) {
  std::string s;
  for (int i = 0; i < len; ++i) s.push_back(static_cast<char>(i * 7 % 256));
  return s;
}

// A pass writes what the socket takes, not one chunk: 10000 bytes leave in
// one pass in sends of at most 4096 bytes, and a peer that reads as the
// bytes come gets a 1 MB answer in a few passes at a 1024-byte chunk.
TEST(SenderQueues, PassWritesWhatTheSocketTakes) {
  Pair p;
  PassSender sender;
  sender.AddSender(1, &p.server);
  std::string data = Pattern(10000);
  EXPECT_EQ(sender.SentCount(2), -1);  // no such queue
  sender.Send(data.data(), 1, static_cast<int>(data.size()));
  EXPECT_EQ(sender.SentCount(1), 0);
  EXPECT_FALSE(sender.SiHaFinitoIlSend(1));
  sender.SendPass();
  EXPECT_EQ(sender.SentCount(1), 10000);
  EXPECT_TRUE(sender.SiHaFinitoIlSend(1));
  EXPECT_EQ(ReadAtLeast(p.client, data.size()), data);
  EXPECT_EQ(sender.GetCount(true), 1);  // the queue stays until removed

  std::string big = Pattern(1 << 20);
  sender.SetBufferOut(1024);
  sender.Send(big.data(), 1, static_cast<int>(big.size()));
  std::string got;
  std::thread reader([&] { ReadUntil(p.client, got, big.size()); });
  int passes = 0;
  while (!sender.SiHaFinitoIlSend(1) && passes < 100000) {
    sender.SendPass();
    ++passes;
    if (!sender.SiHaFinitoIlSend(1)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  reader.join();
  EXPECT_TRUE(got == big);
  // One chunk per pass would take 1024 passes.
  EXPECT_LT(passes, 200);
}

// Queues are served in turn, each as far as its socket takes it.
TEST(SenderQueues, ManyConnectionsDrainedInTurn) {
  const int kConnections = 30;
  const int kBytes = 10000;
  std::vector<std::unique_ptr<Pair>> pairs;
  PassSender sender;
  sender.SetBufferOut(3000);
  for (int id = 0; id < kConnections; ++id) {
    pairs.push_back(std::make_unique<Pair>());
    sender.AddSender(id, &pairs.back()->server);
    std::string data = Pattern(kBytes + id);
    sender.Send(data.data(), id, static_cast<int>(data.size()));
  }
  sender.SendPass();
  for (int id = 0; id < kConnections; ++id) {
    EXPECT_TRUE(sender.SiHaFinitoIlSend(id)) << "connection " << id;
    EXPECT_EQ(ReadAtLeast(pairs[id]->client, kBytes + id), Pattern(kBytes + id)) << "connection " << id;
  }
}

// A pass never waits on a full socket: what is left stays queued, byte
// exact, for the passes after the peer has read, also when more is queued
// meanwhile.
TEST(SenderQueues, FullSocketKeepsTheRest) {
  Pair p;
  PassSender sender;
  sender.SetBufferOut(1024);
  sender.AddSender(1, &p.server);
  std::string flood = Pattern(16 << 20);
  sender.Send(flood.data(), 1, static_cast<int>(flood.size()));
  const auto before = std::chrono::steady_clock::now();
  sender.SendPass();
  sender.SendPass();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  const long long first = sender.SentCount(1);
  EXPECT_GT(first, 1024);
  EXPECT_LT(first, static_cast<long long>(flood.size()));
  std::string more = Pattern(777);
  sender.Send(more.data(), 1, static_cast<int>(more.size()));

  const std::string expected = flood + more;
  std::string got;
  ASSERT_TRUE(WaitFor(
      [&] {
        sender.SendPass();
        got += Drain(p.client, 5);
        return got.size() >= expected.size();
      },
      60000));
  EXPECT_TRUE(got == expected);
  EXPECT_TRUE(sender.SiHaFinitoIlSend(1));
}

TEST(SenderQueues, BytesAreQueuedExactly) {
  Pair p;
  PassSender sender;
  sender.SetBufferOut(5);  // every pass leaves a rest behind
  sender.AddSender(9, &p.server);
  const char raw[] = {'a', '\0', 'b', '\0', '\0', 'c', 'd', '\0', 'e'};
  sender.Send("text\0hidden", 9, -1);  // up to the NUL
  sender.Send(raw, 9, sizeof(raw));
  sender.Send("ignored", 9, 0);
  sender.Send(nullptr, 9, 5);
  sender.Send("other", 10, -1);  // no queue: dropped

  const std::string expected = std::string("text") + std::string(raw, sizeof(raw));
  for (int pass = 0; pass < 4; ++pass) sender.SendPass();
  EXPECT_EQ(ReadAtLeast(p.client, expected.size()), expected);
  EXPECT_TRUE(sender.SiHaFinitoIlSend(9));
}

TEST(SenderQueues, Registration) {
  Pair p;
  PassSender sender;
  EXPECT_TRUE(sender.SiHaFinitoIlSend(7));  // never registered
  sender.AddSender(7, nullptr);
  EXPECT_EQ(sender.GetCount(true), 0);

  sender.AddSender(7, &p.server);
  EXPECT_EQ(sender.GetCount(false), 1);
  EXPECT_FALSE(sender.SiHaFinitoIlSend(7));  // nothing sent yet
  sender.SendPass();
  EXPECT_FALSE(sender.SiHaFinitoIlSend(7));

  sender.Send("abc", 7, -1);
  sender.RemoveSend(7);
  EXPECT_EQ(sender.GetCount(false), 0);
  EXPECT_TRUE(sender.SiHaFinitoIlSend(7));
  sender.RemoveSend(7);  // unknown ids are ignored
  sender.SendPass();
  EXPECT_EQ(Drain(p.client, 20), "");
}

TEST(SenderQueues, WaitSettings) {
  struct Case {
    int given;
    int max_expected;
    int min_expected;
  } cases[] = {{0, 600, 150}, {-5, 600, 150}, {1, 1, 1}, {900, 900, 900}};
  for (const Case& c : cases) {
    CSender sender;
    sender.SetMaxSelSocket(c.given);
    sender.SetMinSelSocket(c.given);
    EXPECT_EQ(sender.GetMaxSelSocket(), c.max_expected) << c.given;
    EXPECT_EQ(sender.GetMinSelSocket(), c.min_expected) << c.given;
  }
}

TEST(SenderQueues, ZeroChunkSizeStillDrains) {
  Pair p;
  PassSender sender;
  sender.SetBufferOut(0);
  sender.AddSender(1, &p.server);
  sender.Send("payload", 1, -1);
  sender.SendPass();
  EXPECT_EQ(ReadAtLeast(p.client, 7), "payload");
  EXPECT_TRUE(sender.SiHaFinitoIlSend(1));
}

TEST(SenderQueues, ClosedConnectionsDropTheirQueues) {
  Pair closed_here;
  Pair closed_by_peer;
  Pair healthy;
  PassSender sender;
  sender.AddSender(1, &closed_here.server);
  sender.AddSender(2, &closed_by_peer.server);
  sender.AddSender(3, &healthy.server);
  std::string big = Pattern(16 << 20);  // more than the socket takes unread
  sender.Send(big.data(), 2, static_cast<int>(big.size()));

  closed_here.server.CloseComm();
  sender.SendPass();
  EXPECT_EQ(sender.GetCount(true), 2);
  EXPECT_TRUE(sender.SiHaFinitoIlSend(1));

  closed_by_peer.client.CloseComm();
  ASSERT_TRUE(WaitFor([&] {
    sender.SendPass();
    return sender.GetCount(true) == 1;
  }));
  EXPECT_TRUE(sender.SiHaFinitoIlSend(2));
  sender.Send("late", 2, -1);  // dropped without notice

  sender.Send("still here", 3, -1);
  sender.SendPass();
  EXPECT_EQ(ReadAtLeast(healthy.client, 10), "still here");
}

// With the thread running: a peer that never reads keeps its bytes queued,
// while the other connections are served and the workers' appends go on.
TEST(SenderThread, SlowReaderDoesNotHoldUpOthers) {
  Pair slow;
  Pair fast;
  CSender sender;
  sender.SetBufferOut(65536);
  ASSERT_TRUE(sender.WatchComm());
  sender.AddSender(1, &slow.server);
  sender.AddSender(2, &fast.server);

  std::string flood = Pattern(8 << 20);
  sender.Send(flood.data(), 1, static_cast<int>(flood.size()));
  ASSERT_TRUE(WaitFor([&] {  // the flood has started to arrive
    char probe[1];
    return recv(slow.client.GetSocket(), probe, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
  }));

  std::string expected;
  std::string got;
  for (int round = 0; round < 20; ++round) {
    std::string chunk = Pattern(5000 + round);
    expected += chunk;
    sender.Send(chunk.data(), 2, static_cast<int>(chunk.size()));
    got += Drain(fast.client, 5);
  }
  ASSERT_TRUE(WaitFor([&] { return sender.SiHaFinitoIlSend(2); }));
  ReadUntil(fast.client, got, expected.size());
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(sender.SiHaFinitoIlSend(1));

  // The slow peer finally reads: its queue drains in order.
  std::string slow_got;
  ASSERT_TRUE(WaitFor(
      [&] {
        slow_got += Drain(slow.client, 5);
        return slow_got.size() == flood.size();
      },
      60000));
  EXPECT_TRUE(slow_got == flood);
  EXPECT_TRUE(WaitFor([&] { return sender.SiHaFinitoIlSend(1); }));

  sender.Stop();
  EXPECT_EQ(sender.GetCount(false), 0);
  EXPECT_FALSE(sender.IsStart());
}

// The owner's descriptor is told once all that was queued has gone out,
// and again when a failed connection's queue is dropped.
TEST(SenderThread, TellsTheOwnerWhenAllIsSent) {
  Pair p;
  CSender sender;
  sender.SetBufferOut(1024);
  const int told = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(told, 0);
  ASSERT_TRUE(sender.WatchComm());
  sender.AddSender(1, &p.server, told);
  std::string answer = Pattern(1 << 20);
  sender.Send(answer.data(), 1, static_cast<int>(answer.size()));
  std::string got;
  ReadUntil(p.client, got, answer.size());
  EXPECT_TRUE(got == answer);
  pollfd wait{told, POLLIN, 0};
  ASSERT_EQ(poll(&wait, 1, 20000), 1);
  EXPECT_TRUE(sender.SiHaFinitoIlSend(1));
  uint64_t count = 0;
  ASSERT_EQ(read(told, &count, sizeof count), static_cast<ssize_t>(sizeof count));

  p.server.CloseComm();
  sender.Send("late", 1, -1);
  ASSERT_EQ(poll(&wait, 1, 20000), 1);
  EXPECT_EQ(sender.GetCount(true), 0);
  sender.Stop();
  close(told);
}

// Without queues the thread sleeps until work or a stop comes, however
// short the pass wait; the first queue after that is served, and its closed
// socket noticed, without a further call.
TEST(SenderThread, IdleWithoutQueuesWaitsWithoutWaking) {
  CSender sender;
  sender.SetMaxSelSocket(20);
  sender.SetMinSelSocket(20);
  const auto thread = thread_wakes::Started([&] { ASSERT_TRUE(sender.WatchComm()); });
  ASSERT_EQ(thread.size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LE(thread_wakes::Over(thread, std::chrono::milliseconds(600)), 2);

  Pair p;
  sender.AddSender(1, &p.server);
  sender.Send("hello", 1, -1);
  EXPECT_EQ(ReadAtLeast(p.client, 5), "hello");
  p.server.CloseComm();
  EXPECT_TRUE(WaitFor([&] { return sender.GetCount(true) == 0; }));
  sender.Stop();
  EXPECT_FALSE(sender.IsStart());
}

// A stop must not wait on a peer that never reads; the queued bytes are lost.
TEST(SenderThread, StopWhileAQueueIsStuck) {
  Pair stuck;
  CSender sender;
  sender.SetMaxSelSocket(100000);  // a long wait per pass
  sender.SetMinSelSocket(100000);
  ASSERT_TRUE(sender.WatchComm());
  sender.AddSender(1, &stuck.server);
  std::string flood = Pattern(16 << 20);
  sender.Send(flood.data(), 1, static_cast<int>(flood.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  sender.Stop();
  EXPECT_FALSE(sender.IsStart());
  EXPECT_EQ(sender.GetCount(true), 0);
  EXPECT_TRUE(sender.SiHaFinitoIlSend(1));
}

}  // namespace
