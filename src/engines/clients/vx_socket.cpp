/*
 * Wraps either a TCP stream (CSocketComm) or a UDP endpoint (CDnsClient), chosen once by the
 * constructor's type. Every method branches on IsUdp and calls into whichever object was created,
 * while the other pointer stays null. Sends go through SendBytes, which over UDP sets the caller's
 * time-out for that one call and then restores the default.
 */
#include "engines/clients/vx_socket.h"

#include <cstring>

VX_Socket::VX_Socket(int type) : m_type(type), m_con(nullptr), m_con_udp(nullptr) {
  if (IsUdp())
    m_con_udp = new CDnsClient;
  else
    m_con = new CSocketComm;
}

VX_Socket::~VX_Socket() {
  Close();
  delete m_con;
  delete m_con_udp;
}

int VX_Socket::Connect(const char* host, const char* port, const char* adapter) {
  if (!IsUdp()) {
    // Connecting again closes an open stream first.
    if (m_con->IsOpen()) m_con->CloseComm();
    return m_con->ConnectTo(host, port, AF_INET, SOCK_STREAM, adapter) ? 1 : 0;
  }
  // Over UDP the endpoint is opened and then given its destination. A null port is taken as empty
  // text.
  if (!m_con_udp->Open()) return 0;
  return m_con_udp->SetDestination(host, SCOMM_GetPortNumber(port != nullptr ? port : "")) ? 1 : 0;
}

int VX_Socket::SendBytes(const void* data, int len, int timeout_ms) {
  if (!IsUdp()) return m_con->Send(static_cast<const char*>(data), len, timeout_ms);
  m_con_udp->SetTimeOut(timeout_ms);
  const int sent = m_con_udp->Send(data, len);
  m_con_udp->SetTimeOut(CDnsClient::kDefaultTimeout);
  // A UDP Send result of 1 means success; any other value becomes -1.
  return sent == 1 ? 1 : -1;
}

int VX_Socket::Send(const char* buffer, int len, int timeout_ms) {
  if (!IsOpen()) return -1;
  // len must lie within the text: len 5 on "abc" returns 0 and sends nothing.
  if (buffer == nullptr || len < 1 || static_cast<size_t>(len) > std::strlen(buffer)) return 0;
  // Over UDP the whole text goes, whatever len says.
  return SendBytes(buffer, IsUdp() ? static_cast<int>(std::strlen(buffer)) : len, timeout_ms);
}

int VX_Socket::SendB(const void* buffer, int len, int timeout_ms) {
  if (!IsOpen()) return -1;
  if (buffer == nullptr || len < 1) return 0;
  return SendBytes(buffer, len, timeout_ms);
}

int VX_Socket::Riceve(String* buffer, int timeout_ms) {
  if (buffer == nullptr) return -1;
  // One byte of capacity is held back, so a capacity of 1 or less returns -1 without reading.
  const int room = buffer->GetCapacity() - 1;
  if (room < 1 || !IsOpen()) return -1;
  buffer->clear();
  int got;
  if (IsUdp()) {
    m_con_udp->SetTimeOut(timeout_ms);
    got = m_con_udp->Read(buffer->GetData(), room);
    m_con_udp->SetTimeOut(CDnsClient::kDefaultTimeout);
  } else {
    got = m_con->Riceve(buffer->GetData(), room, timeout_ms);
  }
  // A negative read leaves the buffer empty, yet that negative value is still returned.
  buffer->SetLenAftherSetBuffer(got < 0 ? 0 : got);
  return got;
}

void VX_Socket::Close() {
  if (IsUdp())
    m_con_udp->Close();
  else
    m_con->CloseComm();
}

int VX_Socket::IsOpen() { return IsUdp() ? (m_con_udp->IsOpen() ? 1 : 0) : (m_con->IsOpen() ? 1 : 0); }
