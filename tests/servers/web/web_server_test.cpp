#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/base/thread_wakes.h"
#include "tests/servers/web/web_server_fixture.h"

namespace {

using loopback::WaitFor;

TEST_F(WebServerFixture, SettingsAndPools) {
  struct Case {
    const char* num_server;
    int workers;
    int senders;
    int stored;
  } cases[] = {{"0", 5, 2, 5}, {"1", 1, 1, 1}, {"3", 3, 1, 3}, {"-2", 5, 2, 5}};
  for (const Case& c : cases) {
    Set("num_server", c.num_server);
    Set("maxconn", "-3");
    Set("buffer_out", "0");
    if (!server) {
      Build();
    } else {
      Reload();
    }
    EXPECT_EQ(server->WorkerCount(), c.workers) << c.num_server;
    EXPECT_EQ(server->SenderCount(), c.senders) << c.num_server;
    EXPECT_EQ(config.Get()->web_num_server, c.stored) << c.num_server;
    EXPECT_EQ(config.Get()->web_maxconn, 20);
    EXPECT_EQ(config.Get()->web_buffer_out, 1024);
    EXPECT_EQ(server->MaxConn(), 20);
  }
}

TEST_F(WebServerFixture, ServesFilesAndClosesAfterTheAnswer) {
  dir.Put("www/a.txt", "hello");
  Build();
  auto client = Connect();
  SendText(*client, "GET /a.txt HTTP/1.0\r\n\r\n");
  const std::string answer = ReadToClose(*client);
  EXPECT_EQ(StatusLine(answer), "HTTP/1.0 200 OK");
  EXPECT_NE(answer.find("\r\nConnection: close\r\nContent-Type: text/plain\r\n\r\nhello"), std::string::npos);
  EXPECT_EQ(answer.size(), answer.find("\r\n\r\n") + 4 + 5);
}

// Without connections the server's threads (accept thread, workers,
// senders) sleep until one comes, however short the pass waits are set.
TEST_F(WebServerFixture, IdleServerThreadsWaitWithoutWaking) {
  dir.Put("www/a.txt", "hello");
  Set("max_select_socket_server", "20");
  Set("min_select_socket_child", "20");
  config.ReadConfig();
  const auto threads = thread_wakes::Started(
      [&] { server = std::make_unique<CServerWEB>(&config, nullptr, [this] { return clock.load(); }); });
  ASSERT_GE(threads.size(), 4u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LE(thread_wakes::Over(threads, std::chrono::milliseconds(600)), 3);

  StartTurning();
  auto client = Connect();
  SendText(*client, "GET /a.txt HTTP/1.0\r\n\r\n");
  EXPECT_EQ(BodyOf(ReadToClose(*client)), "hello");
}

TEST_F(WebServerFixture, KeepAliveServesSeveralRequestsThenIdlesOut) {
  dir.Put("www/a.txt", "hello");
  Set("time_keep_alive", "10");
  Build();
  auto client = Connect();
  for (int i = 0; i < 3; ++i) {
    SendText(*client, "GET /a.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
    const std::string answer = ReadAnswer(*client);
    EXPECT_EQ(BodyOf(answer), "hello");
    EXPECT_NE(answer.find("Connection: Keep-Alive\r\n"), std::string::npos);
  }
  clock += 10;  // not more than the limit yet
  char buf[16];
  EXPECT_EQ(client->Riceve(buf, sizeof buf, 300), 0);
  // Past the limit it closes. The worker restarts the idle clock while an
  // answer is still going out, and on a loaded machine it may see the last
  // one done only after the clock moved: then it takes another move.
  bool closed = false;
  for (int moves = 0; moves < 5 && !closed; ++moves) {
    clock += moves == 0 ? 1 : 11;
    closed = client->Riceve(buf, sizeof buf, 2000) < 0;
  }
  EXPECT_TRUE(closed);
}

TEST_F(WebServerFixture, DropRules) {
  Build();
  // Nothing sent, an unfinished POST and a trickled request: dropped once
  // more than 30 s have passed, without an answer.
  auto silent = Connect();
  auto post = Connect();
  SendText(*post, "POST /x.htmcc HTTP/1.0\r\nContent-Length: 10\r\n\r\nabc");
  auto trickle = Connect();
  SendText(*trickle, "GET /a.txt HTTP/1.0\r\nX-A: 1\r\n");
  char buf[16];
  EXPECT_EQ(silent->Riceve(buf, sizeof buf, 300), 0);
  clock += 30;
  EXPECT_EQ(silent->Riceve(buf, sizeof buf, 300), 0);
  clock += 1;
  EXPECT_TRUE(ClosedSilently(*silent));
  EXPECT_TRUE(ClosedSilently(*post));
  EXPECT_TRUE(ClosedSilently(*trickle));

  // Dropped at once: another method, an oversized header, a length that
  // cannot fit, a URL of 2049 characters.
  for (const std::string& request :
       {std::string("HEAD / HTTP/1.0\r\n\r\n"), "GET / HTTP/1.0\r\nX: " + std::string(70000, 'x'),
        std::string("POST / HTTP/1.0\r\nContent-Length: 11048577\r\n\r\n"),
        "GET /" + std::string(2048, 'a') + " HTTP/1.0\r\n\r\n"}) {
    auto client = Connect();
    SendText(*client, request);
    EXPECT_TRUE(ClosedSilently(*client)) << request.substr(0, 40);
  }
  auto longest = Connect();
  SendText(*longest, "GET /" + std::string(2047, 'a') + " HTTP/1.0\r\n\r\n");
  EXPECT_EQ(StatusLine(ReadToClose(*longest)), "HTTP/1.0 404 Not found");
}

TEST_F(WebServerFixture, AnswerThePeerDoesNotTakeEndsTheConnection) {
  dir.Put("www/big.bin", std::string(8 * 1024 * 1024, 'x'));
  Set("buffer_out", "65536");
  Build();
  auto client = Connect();
  int small = 4096;
  setsockopt(client->GetSocket(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  SendText(*client, "GET /big.bin HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(WaitFor([&] { return server->Worker(0).ConnectionCount() + server->Worker(1).ConnectionCount() == 1; }));
  // Filling the socket buffers takes a while on a loaded machine, and every
  // byte still taken restarts the 30 s: let 31 s pass at each look until a
  // pass went by without progress.
  ASSERT_TRUE(WaitFor([&] {
    clock += 31;
    return server->Worker(0).ConnectionCount() + server->Worker(1).ConnectionCount() == 0;
  }));
  const std::string got = ReadToClose(*client);
  EXPECT_LT(got.size(), static_cast<size_t>(8 * 1024 * 1024));
}

TEST_F(WebServerFixture, KeepAliveIdleClockRestartsWhileTheAnswerIsSent) {
  // More than the kernel buffers on both sides take, so the server is
  // still sending when the clock moves.
  const size_t size = 10 * 1024 * 1024;
  dir.Put("www/big.bin", std::string(size, 'x'));
  Set("buffer_out", "65536");
  Set("time_keep_alive", "10");
  Build();
  auto client = Connect();
  int small = 65536;
  setsockopt(client->GetSocket(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  SendText(*client, "GET /big.bin HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
  std::string got;
  loopback::ReadUntil(*client, got, 1000);  // the answer has started
  ASSERT_NE(got.find("\r\n\r\n"), std::string::npos);
  const size_t total = got.find("\r\n\r\n") + 4 + size;
  clock += 11;  // idle past the limit, but the answer is still going out
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  loopback::ReadUntil(*client, got, total);
  EXPECT_EQ(got.size(), total);
  // Sent in full: now the idle rule closes it.
  clock += 11;
  EXPECT_TRUE(ClosedSilently(*client));
}

TEST_F(WebServerFixture, PipelinedSecondRequestIsNotAnswered) {
  dir.Put("www/a.txt", "A");
  Build();
  auto client = Connect();
  SendText(*client, "GET /a.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\nGET /a.txt HTTP/1.0\r\n\r\n");
  EXPECT_EQ(BodyOf(ReadAnswer(*client)), "A");
  char buf[16];
  EXPECT_EQ(client->Riceve(buf, sizeof buf, 300), 0);
}

TEST_F(WebServerFixture, RoundRobinAndRebuild) {
  Set("num_server", "5");
  Set("maxconn", "8");
  Build();
  std::vector<std::unique_ptr<CSocketComm>> clients;
  for (int i = 0; i < 7; ++i) {
    clients.push_back(Connect());
    ASSERT_TRUE(WaitFor([&] { return StartCount() == i + 1; }));
  }
  // Connection k goes to worker k mod 5 and sender k mod 2: the seventh
  // (counter 6) to worker 1 and sender 0.
  const int expected[] = {2, 2, 1, 1, 1};
  for (int w = 0; w < 5; ++w) EXPECT_EQ(server->Worker(w).ConnectionCount(), expected[w]) << w;
  EXPECT_EQ(server->Sender(0).GetCount(true), 4);
  EXPECT_EQ(server->Sender(1).GetCount(true), 3);

  // A rebuild ends the open connections and frees their slots: the next
  // maxconn clients are served.
  Set("num_server", "3");
  Reload();
  EXPECT_EQ(StartCount(), 0);
  for (auto& client : clients) EXPECT_TRUE(ClosedSilently(*client));
  dir.Put("www/a.txt", "A");
  std::vector<std::unique_ptr<CSocketComm>> next;
  for (int i = 0; i < 8; ++i) {
    next.push_back(Connect());
    SendText(*next.back(), "GET /a.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
  }
  for (auto& client : next) EXPECT_EQ(BodyOf(ReadAnswer(*client)), "A");
}

TEST_F(WebServerFixture, BusyReplyWhenEverySlotIsTaken) {
  Set("maxconn", "1");
  Build();
  auto first = Connect();
  ASSERT_TRUE(WaitFor([&] { return StartCount() == 1; }));
  auto second = Connect();
  EXPECT_EQ(ReadToClose(*second), "500 HTTP Web Error 500 - Server Too Busy ");
}

// A port that is no port number is a failed listen with its reason, not a
// start (before, "99999" listened on 34463).
TEST_F(WebServerFixture, PortThatIsNoNumberIsAFailedListen) {
  Set("port", "99999");
  Build();
  StopTurning();
  server->Run();  // takes the listener's lines
  std::vector<std::string> lines;
  for (int i = 0; i < server->m_log.m_logs.GetSize(); ++i)
    lines.push_back(server->m_log.m_logs.ElementAt(i).message.GetData());
  const auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("Cannot listen on 127.0.0.1 port 99999: not a port number"));
  EXPECT_TRUE(has("FAILED WEB Server ip 127.0.0.1 port 99999 max_listen:20"));
  for (const std::string& line : lines) EXPECT_NE(line.rfind("Start WEB Server", 0), 0u) << line;
}

TEST_F(WebServerFixture, PathReloadServesFromTheNewRoot) {
  dir.Put("www/a.txt", "old");
  mkdir(dir.Path("www2").c_str(), 0700);
  dir.Put("www2/a.txt", "new");
  Build();
  auto before = Connect();
  SendText(*before, "GET /a.txt HTTP/1.0\r\n\r\n");
  EXPECT_EQ(BodyOf(ReadToClose(*before)), "old");
  Set("path", dir.Path("www2/"));
  Reload();
  auto after = Connect();
  SendText(*after, "GET /a.txt HTTP/1.0\r\n\r\n");
  EXPECT_EQ(BodyOf(ReadToClose(*after)), "new");
}

TEST_F(WebServerFixture, IdleNeighboursDoNotDelayARequest) {
  // Two send chunks: the second, short one must not wait for the peer's
  // delayed acknowledgement either.
  const std::string text(1500, 'A');
  dir.Put("www/a.txt", text);
  Set("num_server", "1");
  Set("buffer_out", "1024");
  Build();
  const std::string request = "GET /a.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n";
  std::vector<std::unique_ptr<CSocketComm>> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(Connect());
    SendText(*idle.back(), request);
    EXPECT_EQ(BodyOf(ReadAnswer(*idle.back())), text);
  }
  auto client = Connect();
  SendText(*client, request);
  EXPECT_EQ(BodyOf(ReadAnswer(*client)), text);
  // The best of a few tries, so that one spell of a loaded machine does not count.
  long best = 1000000;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    SendText(*client, request);
    EXPECT_EQ(BodyOf(ReadAnswer(*client)), text);
    best = std::min(best, loopback::ElapsedMs(start));
  }
  EXPECT_LT(best, 30);
}

// A 1 MB file at the default chunk of 1024 bytes: a sender that wrote one
// chunk per 10 ms pass needed more than 10 s; it now writes what the socket
// takes, and the connection closes as soon as the answer is out.
TEST_F(WebServerFixture, LargeFileAtTheDefaultChunk) {
  std::string big(1 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  dir.Put("www/big.bin", big);
  Build();
  ASSERT_EQ(config.Get()->web_buffer_out, 1024);
  // The best of a few tries, so that one spell of a loaded machine does not count.
  long best = 1000000;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto client = Connect();
    SendText(*client, "GET /big.bin HTTP/1.0\r\n\r\n");
    const std::string answer = ReadToClose(*client);
    best = std::min(best, loopback::ElapsedMs(start));
    ASSERT_EQ(StatusLine(answer), "HTTP/1.0 200 OK");
    EXPECT_TRUE(BodyOf(answer) == big);
  }
  EXPECT_LT(best, 3000);
}

TEST_F(WebServerFixture, StopInterruptsARunningPage) {
  dir.Put("www/loop.htmcc", "VX_WEB_SCRIPT w = new VX_WEB_SCRIPT($_this);\nint html() { while (1) { } return 0; }\n");
  Build();
  auto client = Connect();
  SendText(*client, "GET /loop.htmcc HTTP/1.0\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  StopTurning();
  const auto start = std::chrono::steady_clock::now();
  server->Stop();
  EXPECT_LT(loopback::ElapsedMs(start), 10000);
}

}  // namespace
