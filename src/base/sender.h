// Send queues: workers append output per connection and move on; the
// sender's own thread pushes every queue out in bounded chunks and drops the
// queues of connections that closed or failed.
#pragma once

#include <atomic>

#include "base/mythread.h"
#include "base/socketcomm.h"
#include "base/str.h"
#include "base/win_compatible.h"

class CSender : public CMyThread {
public:
    struct SenderQueue {
        int id = 0;
        CSocketComm* sc = nullptr;  // not owned
        String buffersend;          // raw bytes waiting; its raw size counts
        long long len_buffer_in = 0;
        long long len_buffer_out = 0;
        bool int_send = false;  // at least one send succeeded
    };

    CSender();
    ~CSender();

    void AddSender(int id_conn, CSocketComm* sc);
    void Send(const char* dati, int id_conn, int len);
    void RemoveSend(int id_conn);
    bool SiHaFinitoIlSend(int id_conn);
    int GetCount(bool refresh);
    // Bytes written so far for the connection; -1 when it has no queue.
    long long SentCount(int id_conn);

    // Owners call these under Lock() while the thread runs.
    void SetBufferOut(int n) { m_len_buffer_out = n; }
    void SetMaxSelSocket(int t);
    void SetMinSelSocket(int t);
    int GetMaxSelSocket() const { return m_max_select_socket; }
    int GetMinSelSocket() const { return m_min_select_socket; }

    void Run();
    static void* SenderThreadProc(void* argument);
    void Stop();

protected:
    // Waits, without holding the lock, until a queue with pending bytes can
    // take more or the pass's wait runs out.
    void WaitUntilSendable();
    // One pass: at most one chunk per queue, dead queues dropped.
    void SendPass();

private:
    int FindQueue(int id_conn);
    void DropQueue(int index);
    int WaitForQueueCount(int count) const;
    int ChunkSize() const;
    static void Consume(SenderQueue& queue, int sent);

    CArray<SenderQueue, const SenderQueue&> m_queue;
    std::atomic<int> m_count;
    int m_len_buffer_out;
    int m_max_select_socket;
    int m_min_select_socket;
};

template <>
struct is_carray_relocatable<CSender::SenderQueue> : is_carray_relocatable<String> {};
