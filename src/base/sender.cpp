#include "base/sender.h"

#include <cstring>
#include <poll.h>
#include <vector>

namespace {

constexpr int kDefaultChunk = 4096;
constexpr int kDefaultMaxWait = 600;
constexpr int kDefaultMinWait = 150;
constexpr int kPauseBetweenPassesMs = 10;
constexpr int kWaitSliceMs = 50;
// Every wait of the thread is bounded, and what it uses goes away once it
// is stopped: a stop waits for its end.
constexpr int kUntilEnded = -1;

}  // namespace

CSender::CSender()
    : m_count(0),
      m_len_buffer_out(kDefaultChunk),
      m_max_select_socket(kDefaultMaxWait),
      m_min_select_socket(kDefaultMinWait) {
    SetFunction(SenderThreadProc, this);
}

CSender::~CSender() { StopComm(kUntilEnded); }

void* CSender::SenderThreadProc(void* argument) {
    static_cast<CSender*>(argument)->Run();
    return nullptr;
}

void CSender::SetMaxSelSocket(int t) { m_max_select_socket = t > 0 ? t : kDefaultMaxWait; }

void CSender::SetMinSelSocket(int t) { m_min_select_socket = t > 0 ? t : kDefaultMinWait; }

// Caller holds the lock.
int CSender::FindQueue(int id_conn) {
    for (int i = 0; i < m_queue.GetSize(); ++i)
        if (m_queue.ElementAt(i).id == id_conn) return i;
    return -1;
}

// Caller holds the lock.
void CSender::DropQueue(int index) {
    m_queue.ElementAt(index).buffersend.FreeExtra();
    m_queue.RemoveAt(index, 1);
}

// The pass's wait budget shared among the queues, never below the minimum.
int CSender::WaitForQueueCount(int count) const {
    int wait = count > 0 ? m_max_select_socket / count : m_max_select_socket;
    return wait < m_min_select_socket ? m_min_select_socket : wait;
}

// A chunk size below one byte would never move anything.
int CSender::ChunkSize() const { return m_len_buffer_out > 0 ? m_len_buffer_out : kDefaultChunk; }

void CSender::AddSender(int id_conn, CSocketComm* sc) {
    if (sc == nullptr) return;
    // Growing may throw; the lock must not stay taken when it does.
    auto held = ScopedLock();
    SenderQueue& queue = m_queue.ElementAt(m_queue.Add(SenderQueue()));
    queue.id = id_conn;
    queue.sc = sc;
    m_count = m_queue.GetSize();
}

void CSender::Send(const char* dati, int id_conn, int len) {
    if (dati == nullptr) return;
    if (len == -1) len = static_cast<int>(strlen(dati));
    if (len <= 0) return;
    auto held = ScopedLock();
    int index = FindQueue(id_conn);
    if (index >= 0) {
        SenderQueue& queue = m_queue.ElementAt(index);
        queue.buffersend.AppendBuffer(dati, len);
        queue.len_buffer_in += len;
    }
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
        WaitUntilSendable();
        SendPass();
        SleepWhileRunning(kPauseBetweenPassesMs);
    }
}

void CSender::WaitUntilSendable() {
    std::vector<pollfd> waiting;
    Lock();
    int wait = WaitForQueueCount(m_queue.GetSize());
    for (int i = 0; i < m_queue.GetSize(); ++i) {
        const SenderQueue& queue = m_queue.ElementAt(i);
        int fd = queue.sc->GetSocket();
        if (fd > 0 && queue.buffersend.GetRealBufferSize() > 0) waiting.push_back(pollfd{fd, POLLOUT, 0});
    }
    UnLock();
    // A descriptor closed meanwhile only ends the wait early: the pass
    // re-checks every queue under the lock. Sliced so that a stop is seen.
    if (waiting.empty()) return;
    for (int left = wait; left > 0 && IhaveToRun(); left -= kWaitSliceMs) {
        if (poll(waiting.data(), waiting.size(), left < kWaitSliceMs ? left : kWaitSliceMs) != 0) return;
    }
}

void CSender::SendPass() {
    Lock();
    const int chunk = ChunkSize();
    for (int i = 0; i < m_queue.GetSize();) {
        SenderQueue& queue = m_queue.ElementAt(i);
        if (!queue.sc->IsOpen()) {
            DropQueue(i);
            continue;
        }
        int pending = queue.buffersend.GetRealBufferSize();
        if (pending > 0) {
            int sent = queue.sc->Send(queue.buffersend.GetData(), pending < chunk ? pending : chunk, 0);
            if (sent < 0) {
                DropQueue(i);
                continue;
            }
            if (sent > 0) Consume(queue, sent);
        }
        ++i;
    }
    if (m_queue.GetSize() == 0) m_queue.RemoveAll();
    m_count = m_queue.GetSize();
    UnLock();
}

// Takes the first `sent` bytes off the queue, keeping the rest byte-exact.
void CSender::Consume(SenderQueue& queue, int sent) {
    queue.len_buffer_out += sent;
    queue.int_send = true;
    int rest = queue.buffersend.GetRealBufferSize() - sent;
    if (rest <= 0) {
        queue.buffersend.FreeExtra();
        return;
    }
    String unsent;
    unsent.SetBuffer(queue.buffersend.GetData() + sent, rest);
    queue.buffersend = unsent;
}

void CSender::Stop() {
    StopComm(kUntilEnded);
    Lock();
    m_queue.RemoveAll();
    m_count = 0;
    UnLock();
}
