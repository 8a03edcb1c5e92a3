// CDnsClient: one IPv4 UDP socket with bounded single-datagram sends and
// reads, used by the resolver, the blocklist client, the community exchange
// and the script socket class.
//
// Waits are milliseconds: -1 waits without limit, 0 only polls.
//
// Once a destination is named (SetDestination with an address), Read takes
// datagrams from that address and port only: others are dropped and the wait
// goes on, so nobody else can answer in the peer's place. The socket is then
// connected to the peer, so a peer with nothing listening ends the wait at
// once: Read gives -1. A socket without a named destination answers whoever
// wrote last: Read makes the sender the destination of later sends.
#pragma once

#include "base/socketcomm.h"

class CDnsClient {
public:
  static constexpr int kDefaultTimeout = 200;

  CDnsClient();  // opens the socket; s stays -1 when that fails
  ~CDnsClient();
  CDnsClient(const CDnsClient&) = delete;
  CDnsClient& operator=(const CDnsClient&) = delete;

  void SetTimeOut(int ms) { m_timeout = ms; }
  int GetTimeOut() const { return m_timeout; }

  // host: dotted text or host name; null or empty gives 0.0.0.0, which names
  // no peer. False when host does not resolve (the destination is then
  // 255.255.255.255, which sends cannot reach).
  bool SetDestination(const char* host, unsigned short port);
  const SockAddrIn& GetDestination() const { return dest; }
  // True once SetDestination named an address.
  bool HasPeer() const { return m_peer_named; }

  // One datagram to the destination: 1 when sent, -1 when closed, not
  // writable within the wait, or refused.
  int Send(const void* data, int len);
  int Send(const char* text);

  // One datagram of at most len bytes (longer ones are cut): its byte count,
  // 0 when none came within the wait, -1 when closed, on a receive error or
  // when the named peer refused (nothing listens on its port).
  // Empty datagrams are skipped.
  int Read(void* buf, int len);

  bool IsOpen() const { return s != -1; }
  // Opens a fresh socket when closed; the destination is kept.
  bool Open();
  void Close();

private:
  void Connect();
  void Disconnect();

  int s;
  SockAddrIn dest;
  int m_timeout;
  bool m_peer_named;
  bool m_connected;
};
