// Loopback throughput of one socket object pair next to a plain blocking
// socket pair, the send queue's per-connection rate, and the listener's
// accept rate.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/listenbrevant.h"
#include "base/sender.h"
#include "base/socketcomm.h"

namespace {

// 256 MiB sent in 64 KiB blocks, which is 4096 full blocks, so the last send is never short.
constexpr long kTransfer = 256L << 20;
constexpr int kBlock = 64 << 10;

std::string PortOf(const CSocketComm& sock) {
  SockAddrIn addr;
  sock.GetSockName(addr);
  return std::to_string(ntohs(addr.sin_port));
}

struct CommPair {
  CSocketComm listener, client, server;
  // Connecting before accepting works because the listener's backlog holds the pending connection.
  // Port "0" gets a port from the kernel, and PortOf reads it back.
  CommPair() {
    listener.CreateSocket("0", "127.0.0.1", AF_INET, SOCK_STREAM, SO_REUSEADDR);
    client.ConnectTo("127.0.0.1", PortOf(listener).c_str());
    server.SetHandle(CSocketComm::WaitForConnection(listener.GetSocket()));
  }
};

void ReceiveAll(CSocketComm& sock, long bytes) {
  std::vector<char> buf(kBlock);
  for (long got = 0; got < bytes;) {
    // Any negative return ends the loop early, so the caller must not assume every byte arrived.
    int n = sock.Riceve(buf.data(), kBlock, -1);
    if (n < 0) break;
    got += n;
  }
}

void BM_SocketCommPair256MB(benchmark::State& state) {
  for (auto _ : state) {
    CommPair p;
    // The writer runs on its own thread because one thread doing both ends would block as soon as
    // the socket buffers fill.
    std::thread writer([&] {
      std::vector<char> block(kBlock, 'x');
      for (long left = kTransfer; left > 0;) {
        int n = p.client.Send(block.data(), static_cast<int>(std::min<long>(left, kBlock)), -1);
        if (n < 0) break;
        left -= n;
      }
    });
    ReceiveAll(p.server, kTransfer);
    writer.join();
  }
  state.SetBytesProcessed(state.iterations() * kTransfer);
}
BENCHMARK(BM_SocketCommPair256MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PlainBlockingPair256MB(benchmark::State& state) {
  for (auto _ : state) {
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    // Binding port 0 lets the kernel pick one; getsockname then writes it into addr, which connect
    // reuses.
    bind(lfd, reinterpret_cast<sockaddr*>(&addr), len);
    listen(lfd, 1);
    getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
    int cfd = socket(AF_INET, SOCK_STREAM, 0);
    connect(cfd, reinterpret_cast<sockaddr*>(&addr), len);
    int sfd = accept(lfd, nullptr, nullptr);

    std::thread writer([&] {
      std::vector<char> block(kBlock, 'x');
      for (long left = kTransfer; left > 0;) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
        ssize_t n = send(cfd, block.data(), std::min<long>(left, kBlock), MSG_NOSIGNAL);
        if (n <= 0) break;
        left -= n;
      }
    });
    std::vector<char> buf(kBlock);
    for (long got = 0; got < kTransfer;) {
      ssize_t n = recv(sfd, buf.data(), kBlock, 0);
      if (n <= 0) break;
      got += n;
    }
    writer.join();
    // All three sockets are closed on each pass, so no descriptors pile up across iterations.
    close(sfd);
    close(cfd);
    close(lfd);
  }
  state.SetBytesProcessed(state.iterations() * kTransfer);
}
BENCHMARK(BM_PlainBlockingPair256MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One connection through a send queue: bounded by one chunk per pass.
void BM_SenderOneConnection(benchmark::State& state) {
  const int bytes = static_cast<int>(state.range(0));
  for (auto _ : state) {
    CommPair p;
    CSender sender;
    // The queue starts watching before the connection is registered. Id 1 in Send must match the
    // id given to AddSender.
    sender.WatchComm();
    sender.AddSender(1, &p.server);
    std::string data(bytes, 'y');
    sender.Send(data.data(), 1, bytes);
    // The queue writes through the server end, so the client end reads the bytes.
    ReceiveAll(p.client, bytes);
    sender.Stop();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_SenderOneConnection)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Connections per second through the listener, with a consumer that takes
// each one off the queue and closes it at once.
void BM_ListenerAcceptRate(benchmark::State& state) {
  const int connections = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    // A probe on port "0" finds a free port and is closed before InitListen binds it. Like the
    // timed setup, it is kept out of the timing.
    CSocketComm probe;
    probe.CreateSocket("0", "127.0.0.1", AF_INET, SOCK_STREAM, SO_REUSEADDR);
    std::string port = PortOf(probe);
    probe.CloseComm();
    CListenBrevant listener;
    listener.InitListen("127.0.0.1", port.c_str(), 64);
    listener.WatchComm();
    state.ResumeTiming();

    std::atomic<int> served{0};
    std::thread consumer([&] {
      // Polls every 200 µs under the listener's lock. SetLibero(true) hands each closed socket
      // back before its record is removed from the queue.
      while (served < connections) {
        listener.Lock();
        while (listener.m_conn.GetSize() > 0) {
          CSocketComm* sc = listener.m_conn.GetAt(0).sc;
          sc->CloseComm();
          sc->SetLibero(true);
          listener.m_conn.RemoveAt(0, 1);
          ++served;
        }
        listener.UnLock();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    // Each client goes out of scope right after connecting. The listener still accepts the
    // connection, so the count still reaches the target.
    for (int i = 0; i < connections; ++i) {
      CSocketComm client;
      client.ConnectTo("127.0.0.1", port.c_str());
    }
    consumer.join();
    // The listener stops only after the consumer has served every connection.
    listener.Stop();
  }
  state.SetItemsProcessed(state.iterations() * connections);
}
BENCHMARK(BM_ListenerAcceptRate)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
