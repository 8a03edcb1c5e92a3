// VX_Socket: the script class for a client socket of its own, TCP over
// CSocketComm or UDP over CDnsClient. Waits are milliseconds. Never throws:
// failures show in the results.
#pragma once

#include "base/socketcomm.h"
#include "base/str.h"
#include "engines/dns/dns_client.h"

class VX_Socket {
public:
  // type below 1: TCP, open after a successful Connect; 1 or more: UDP, open
  // at once, without destination.
  explicit VX_Socket(int type = 0);
  ~VX_Socket();
  VX_Socket(const VX_Socket&) = delete;
  VX_Socket& operator=(const VX_Socket&) = delete;

  // TCP: closes an open connection and connects; 1 when connected, else 0.
  // UDP: names the peer (reopening a closed socket); from then on only its
  // datagrams are read. 0 when host does not resolve, else 1; an empty host
  // names no peer, and then every read answers its sender.
  int Connect(const char* host, const char* port, const char* adapter = nullptr);

  // -1 when not open; 0 for a null buffer or len outside 1 .. its length.
  // TCP: sends len bytes, the socket's result. UDP: the whole text as one
  // datagram, 1 or -1.
  int Send(const char* buffer, int len, int timeout_ms);
  // -1 when not open; 0 for a null buffer or len below 1; else len bytes
  // (TCP: the socket's result; UDP: one datagram, 1 or -1).
  int SendB(const void* buffer, int len, int timeout_ms);
  // Receives into buffer, which takes at most its capacity - 1 bytes and gets
  // the count as its real buffer size. -1 for a null buffer, no room or a
  // closed socket; TCP: the socket's result; UDP: the count, 0 when nothing
  // came within the wait, -1 on error.
  int Riceve(String* buffer, int timeout_ms);

  void Close();
  int IsOpen();

private:
  bool IsUdp() const { return m_type >= 1; }
  int SendBytes(const void* data, int len, int timeout_ms);

  int m_type;
  CSocketComm* m_con;     // TCP mode only
  CDnsClient* m_con_udp;  // UDP mode only
};
