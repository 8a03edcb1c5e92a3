// The administration format: parsing a request and reading an answer of 10k
// and 100k rows (the cost per row should not grow with the row count), and
// one maximal binary cell from the server's Send to the client's reader
// over loopback, next to the same bytes over a plain socket pair.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "base/socketcomm.h"
#include "base/str.h"
#include "engines/clients/admin_answer_reader.h"
#include "engines/clients/admin_request.h"

namespace {

// The same key is given to the code that writes the texts and to the code that reads them, so
// their key handling agrees in every run.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

// Each row holds one 50-byte text cell in column 1, so 10000 rows carry 500000 bytes of cell text
// and 100000 rows carry 5 MB.
AdminCells Rows(int rows) {
  AdminCells cells;
  for (int n = 0; n < rows; ++n) {
    cells.AddNew();
    cells.SetText(1, "fifty bytes of text in one cell of each row ......", kKey);
  }
  return cells;
}

void BM_ParseRequest(benchmark::State& state) {
  // The request text is built once, outside the timed loop, so only parsing is measured.
  String text(AdminRequestText(1, AdminKeyDigest(kKey), Rows(static_cast<int>(state.range(0)))).c_str());
  for (auto _ : state) {
    // A fresh request each round keeps one parse from carrying state into the next.
    CServerBrevantRequest request;
    benchmark::DoNotOptimize(request.Parse(text, kKey));
  }
  // Items are rows, so the rates of the 10k and 100k runs can be compared per row.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseRequest)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ReadAnswer(benchmark::State& state) {
  const std::string text = AdminResponseText(1, 0, Rows(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    AdminAnswerReader reader(kKey);
    // The answer is fed in 4096-byte slices, as socket reads would deliver it; a 10000-byte text
    // goes in as 4096, 4096 and 1808.
    for (std::size_t at = 0; at < text.size(); at += 4096)
      reader.Feed(text.data() + at, std::min<std::size_t>(4096, text.size() - at));
    benchmark::DoNotOptimize(reader.rows.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadAnswer)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Two connected UNIX stream sockets: the server end writes and the client end reads.
struct Pair {
  CSocketComm server, client;
  Pair() {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    server.SetHandle(fds[0]);
    client.SetHandle(fds[1]);
  }
};

void BM_MaximalCellSendToRead(benchmark::State& state) {
  Pair pair;
  const std::string cell(kAdminMaxBinaryCell, 'q');
  for (auto _ : state) {
    CServerBrevantRespose response;
    response.Init(kKey, &pair.server);
    response.AddNew();
    // SetFieldBinaryAt takes a non-const pointer, hence the cast over the string's data.
    response.SetFieldBinaryAt(1, const_cast<char*>(cell.data()), kAdminMaxBinaryCell);
    // Send runs on its own thread while this one reads, so a full socket buffer cannot stall a
    // writer that nobody drains.
    std::thread writer([&] { response.Send(1, 0); });
    AdminAnswerReader reader(kKey);
    char piece[4096];
    AdminAnswerReader::Status status = AdminAnswerReader::Status::kNeedMore;
    while (status == AdminAnswerReader::Status::kNeedMore) {
      // A read of zero bytes is skipped and retried; a negative result ends the loop; any status
      // other than kNeedMore stops reading.
      const int got = pair.client.Riceve(piece, sizeof(piece), 1000);
      if (got < 0) break;
      if (got > 0) status = reader.Feed(piece, static_cast<std::size_t>(got));
    }
    // Joining before the next round keeps the response and the socket pair from being used by two
    // rounds at once.
    writer.join();
  }
}
BENCHMARK(BM_MaximalCellSendToRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawSocketSameBytes(benchmark::State& state) {
  Pair pair;
  // These bytes are moved with no framing or parsing, so this run shows what the socket alone
  // costs.
  const std::string bytes(2 * static_cast<std::size_t>(kAdminMaxBinaryCell) + 120, 'q');
  for (auto _ : state) {
    std::thread writer([&] {
      for (std::size_t at = 0; at < bytes.size();) {
        // Send may accept fewer bytes than asked, so the offset advances by what was sent until
        // everything is out or an error occurs.
        const int sent = pair.server.Send(bytes.data() + at, static_cast<int>(bytes.size() - at), 1000);
        if (sent < 0) break;
        at += static_cast<std::size_t>(sent);
      }
    });
    char piece[4096];
    for (std::size_t got_total = 0; got_total < bytes.size();) {
      const int got = pair.client.Riceve(piece, sizeof(piece), 1000);
      if (got < 0) break;
      got_total += static_cast<std::size_t>(got);
    }
    writer.join();
  }
}
BENCHMARK(BM_RawSocketSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
