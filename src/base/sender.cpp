#include "base/sender.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int kDefaultChunk = 4096;
constexpr int kDefaultMaxWait = 600;
constexpr int kDefaultMinWait = 150;
// What one queue may write in one pass while its peer keeps reading, so
// that a fast reader of a large answer lets the others have their turn.
constexpr int kMaxBytesPerPass = 1 << 20;
// Every wait of the thread is bounded, and what it uses goes away once it
// is stopped: a stop waits for its end.
constexpr int kUntilEnded = -1;

}  // namespace

CSender::CSender()
    : m_count(0),
      m_len_buffer_out(kDefaultChunk),
      m_max_select_socket(kDefaultMaxWait),
      m_min_select_socket(kDefaultMinWait),
      m_wake_fd(WakeDescriptor()) {
  SetFunction(SenderThreadProc, this);
}

CSender::~CSender() { StopComm(kUntilEnded); }

void* CSender::SenderThreadProc(void* argument) {
  static_cast<CSender*>(argument)->Run();
  return nullptr;
}

void CSender::SetMaxSelSocket(int t) { m_max_select_socket = t > 0 ? t : kDefaultMaxWait; }

void CSender::SetMinSelSocket(int t) { m_min_select_socket = t > 0 ? t : kDefaultMinWait; }

void CSender::Notify(int fd) {
  if (fd < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
}

// Caller holds the lock.
int CSender::FindQueue(int id_conn) {
  for (int i = 0; i < m_queue.GetSize(); ++i)
    if (m_queue.ElementAt(i).id == id_conn) return i;
  return -1;
}

// Caller holds the lock.
void CSender::DropQueue(int index) {
  SenderQueue& queue = m_queue.ElementAt(index);
  queue.buffersend.FreeExtra();
  m_queue.RemoveAt(index, 1);
}

// The pass's wait budget shared among the queues, never below the minimum.
int CSender::WaitForQueueCount(int count) const {
  int wait = count > 0 ? m_max_select_socket / count : m_max_select_socket;
  return wait < m_min_select_socket ? m_min_select_socket : wait;
}

// A chunk size below one byte would never move anything.
int CSender::ChunkSize() const { return m_len_buffer_out > 0 ? m_len_buffer_out : kDefaultChunk; }

void CSender::AddSender(int id_conn, CSocketComm* sc, int notify_fd) {
  if (sc == nullptr) return;
  bool first;
  {
    // Growing may throw; the lock must not stay taken when it does.
    auto held = ScopedLock();
    first = m_queue.GetSize() == 0;
    SenderQueue& queue = m_queue.ElementAt(m_queue.Add(SenderQueue()));
    queue.id = id_conn;
    queue.sc = sc;
    queue.notify_fd = notify_fd;
    m_count = m_queue.GetSize();
  }
  // Without queues the thread waits for no end; with one it looks at them
  // now and then again.
  if (first) Wake();
}

void CSender::Send(const char* dati, int id_conn, int len) {
  if (dati == nullptr) return;
  if (len == -1) len = static_cast<int>(strlen(dati));
  if (len <= 0) return;
  {
    auto held = ScopedLock();
    int index = FindQueue(id_conn);
    if (index < 0) return;
    SenderQueue& queue = m_queue.ElementAt(index);
    // The sent front goes only when more comes: once per answer, not
    // once per chunk.
    if (queue.sent_front > 0) {
      String unsent;
      unsent.SetBuffer(queue.buffersend.GetData() + queue.sent_front, queue.Pending());
      queue.buffersend = unsent;
      queue.sent_front = 0;
    }
    queue.buffersend.AppendBuffer(dati, len);
    queue.len_buffer_in += len;
  }
  Wake();
}

void CSender::RemoveSend(int id_conn) {
  Lock();
  int index = FindQueue(id_conn);
  if (index >= 0) DropQueue(index);
  m_count = m_queue.GetSize();
  UnLock();
}

bool CSender::SiHaFinitoIlSend(int id_conn) {
  Lock();
  int index = FindQueue(id_conn);
  bool done = true;
  if (index >= 0) {
    const SenderQueue& queue = m_queue.ElementAt(index);
    done = queue.int_send && queue.len_buffer_in == queue.len_buffer_out;
  }
  UnLock();
  return done;
}

long long CSender::SentCount(int id_conn) {
  auto held = ScopedLock();
  int index = FindQueue(id_conn);
  return index >= 0 ? m_queue.ElementAt(index).len_buffer_out : -1;
}

int CSender::GetCount(bool refresh) {
  if (refresh) {
    Lock();
    m_count = m_queue.GetSize();
    UnLock();
  }
  return m_count;
}

void CSender::Run() {
  while (IhaveToRun()) {
    WaitForWork();
    if (IhaveToRun()) SendPass();
  }
}

void CSender::WaitForWork() {
  std::vector<pollfd> waiting;
  waiting.push_back(pollfd{m_wake_fd, POLLIN, 0});
  Lock();
  // Nothing to look after: only new work or a stop ends the wait.
  const int wait = m_queue.GetSize() == 0 && m_wake_fd >= 0 ? -1 : WaitForQueueCount(m_queue.GetSize());
  for (int i = 0; i < m_queue.GetSize(); ++i) {
    const SenderQueue& queue = m_queue.ElementAt(i);
    int fd = queue.sc->GetSocket();
    if (fd > 0 && queue.Pending() > 0) waiting.push_back(pollfd{fd, POLLOUT, 0});
  }
  UnLock();
  // A descriptor closed meanwhile only ends the wait early: the pass
  // re-checks every queue under the lock. Without bytes to send the wait
  // still ends now and then, so that queues of closed sockets go.
  if (poll(waiting.data(), waiting.size(), wait) > 0 && (waiting[0].revents & POLLIN) != 0) TakeWakeUps();
}

void CSender::SendPass() {
  Lock();
  const int chunk = ChunkSize();
  for (int i = 0; i < m_queue.GetSize();) {
    SenderQueue& queue = m_queue.ElementAt(i);
    const int notify_fd = queue.notify_fd;
    const bool had_bytes = queue.Pending() > 0;
    if (!queue.sc->IsOpen() || !Drain(queue, chunk)) {
      DropQueue(i);
      Notify(notify_fd);
      continue;
    }
    if (had_bytes && queue.Pending() == 0) Notify(notify_fd);
    ++i;
  }
  if (m_queue.GetSize() == 0) m_queue.RemoveAll();
  m_count = m_queue.GetSize();
  UnLock();
}

// Sends of at most `chunk` bytes while the socket takes them whole, up to
// the pass's share; a send that takes less means the socket is full. The
// wait for room is the pass's poll, so each send goes straight to the
// socket without a poll of its own.
bool CSender::Drain(SenderQueue& queue, int chunk) {
  const int fd = queue.sc->GetSocket();
  if (fd <= 0) return false;
  for (int written = 0; written < kMaxBytesPerPass && queue.Pending() > 0;) {
    const int want = queue.Pending() < chunk ? queue.Pending() : chunk;
    const ssize_t sent =
        send(fd, queue.buffersend.GetData() + queue.sent_front, static_cast<size_t>(want), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (sent > 0) Consume(queue, static_cast<int>(sent));
    if (sent < want) break;
    written += static_cast<int>(sent);
  }
  return true;
}

// Takes `sent` bytes off the queue's front without moving the rest.
void CSender::Consume(SenderQueue& queue, int sent) {
  queue.len_buffer_out += sent;
  queue.int_send = true;
  queue.sent_front += sent;
  if (queue.Pending() <= 0) {
    queue.buffersend.FreeExtra();
    queue.sent_front = 0;
  }
}

void CSender::Stop() {
  StopComm(kUntilEnded);
  Lock();
  m_queue.RemoveAll();
  m_count = 0;
  UnLock();
}
