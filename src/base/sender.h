// Send queues: workers append output per connection and move on; the
// sender's own thread pushes every queue out in chunks of at most the
// buffer size per send, as much as each socket takes, and drops the queues
// of connections that closed or failed.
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
    String buffersend;          // raw bytes; those from `sent_front` on wait
    int sent_front = 0;         // bytes at the buffer's front already sent
    long long len_buffer_in = 0;
    long long len_buffer_out = 0;
    bool int_send = false;  // at least one send succeeded
    int notify_fd = -1;     // not owned: told when all is sent or dropped

    int Pending() const { return buffersend.GetRealBufferSize() - sent_front; }
  };

  CSender();
  ~CSender();

  // notify_fd, when given, is an eventfd that gets a count each time the
  // thread has sent everything queued for the connection, or has dropped
  // its queue; the owner waits on it instead of asking again and again.
  void AddSender(int id_conn, CSocketComm* sc, int notify_fd = -1);
  // Queues bytes and wakes the thread.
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
  // take more, bytes are queued, a stop comes or the pass's wait runs out.
  void WaitForWork();
  // One pass: each queue gets what its socket takes, dead queues dropped.
  void SendPass();

private:
  int FindQueue(int id_conn);
  void DropQueue(int index);
  // False when the connection failed and its queue must go.
  bool Drain(SenderQueue& queue, int chunk);
  int WaitForQueueCount(int count) const;
  int ChunkSize() const;
  static void Consume(SenderQueue& queue, int sent);
  static void Notify(int fd);

  CArray<SenderQueue, const SenderQueue&> m_queue;
  std::atomic<int> m_count;
  int m_len_buffer_out;
  int m_max_select_socket;
  int m_min_select_socket;
  int m_wake_fd;  // the thread's wake descriptor: bytes queued, or stop
};

template <>
struct is_carray_relocatable<CSender::SenderQueue> : is_carray_relocatable<String> {};
