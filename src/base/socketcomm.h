// IPv4 sockets: address helpers, the address type and one socket object with
// bounded single-shot send and receive.
//
// Wait values are milliseconds: -1 waits without limit, 0 only polls.
// A descriptor of 0 means "no socket" throughout; descriptor 0 itself is never
// kept as a socket (see MoveOffStdin in the .cpp).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <string_view>

#include "base/str.h"

bool InitCSocketComm();

// What the address look-ups give for a text that names no address.
constexpr unsigned long SCOMM_NO_ADDRESS = 0xFFFFFFFFul;

// A setting's address or port text without the blanks (spaces, tabs) around it.
std::string_view SCOMM_TrimBlanks(std::string_view text);

// Port of a decimal text (cut to 16 bits) or of a service name; 0 when unknown.
unsigned short SCOMM_GetPortNumber(const char* text);

// The port a listener takes for a configured port text: decimal digits only
// (blanks around them allowed) worth 1 to 65535, or a service name the system
// knows; 0 when the text names no port ("abc", "-5", "99999", "25x", "0").
unsigned short SCOMM_GetListenPort(const char* text);

// The address a listener takes for a configured address text, in host byte
// order: a dotted IPv4 address or a host name the system resolves (blanks
// around it allowed); "0.0.0.0" is every address. All ones when the text
// names no address ("abc", "999.1.1.1", "::1", an empty text) or names the
// broadcast address, which no listener can serve.
unsigned long SCOMM_GetListenAddress(const char* text);

// IPv4 address in host byte order of a dotted text or a host name; null means
// the local host name. All ones when nothing resolves.
unsigned long SCOMM_GetIPAddress(const char* host);

// The local host name (canonical when the host database knows one) into
// buffer; false when it cannot be read or does not fit with its NUL.
bool SCOMM_GetLocalName(char* buffer, int size);

struct SockAddrIn : public sockaddr_in {
  SockAddrIn() { Clear(); }

  void Clear();
  bool IsNull() const;
  unsigned long GetIPAddr() const { return sin_addr.s_addr; }
  static int Size() { return sizeof(sockaddr_in); }
  operator sockaddr*() { return reinterpret_cast<sockaddr*>(this); }
  operator const sockaddr*() const { return reinterpret_cast<const sockaddr*>(this); }

  bool CreateFrom(const char* sAddr, const char* sService, int nFamily = AF_INET);

  void Copy(const SockAddrIn& other);
  bool IsEqual(const SockAddrIn& other) const;
  bool IsGreater(const SockAddrIn& other) const;
  bool IsLower(const SockAddrIn& other) const;
};
static_assert(sizeof(SockAddrIn) == 16, "SockAddrIn is the platform's IPv4 address and nothing more");

class CSocketComm {
public:
  CSocketComm();
  virtual ~CSocketComm();

  CSocketComm(const CSocketComm&) = delete;
  CSocketComm& operator=(const CSocketComm&) = delete;

  bool IsOpen() const { return m_hComm.load() != 0; }
  bool IsLibero() const { return m_libero.load(std::memory_order_acquire); }
  void SetLibero(bool libero) { m_libero.store(libero, std::memory_order_release); }
  int GetSocket() const { return m_hComm.load(); }
  void SetHandle(int descriptor) { m_hComm.store(descriptor); }

  static bool ShutdownConnection(int descriptor);
  void CloseComm();

  static int WaitForConnection(int descriptor);

  bool GetSockName(SockAddrIn& addr) const;
  bool GetPeerName(SockAddrIn& addr) const;
  unsigned long GetIP() const;
  static void GetIPFromLong(String& ips, unsigned long* ip);

  bool CreateSocket(const char* strServiceName, const char* strIP, int nFamily = AF_INET, int nType = SOCK_STREAM,
                    unsigned int uOptions = 0);
  bool ConnectTo(const char* strDestination, const char* strServiceName, int nFamily = AF_INET, int nType = SOCK_STREAM,
                 const char* strlocalsock = nullptr, int timeout = -1);

  int Send(const char* msg, int len, int timeout);
  int Riceve(char* msg, int len, int timeout);

private:
  // The descriptor once it is ready for `events`; otherwise (0 or -1) what
  // Send and Riceve give back.
  int ReadyDescriptor(const void* buffer, int len, short events, int timeout) const;

  // Both are touched by the listener's accept thread and by the connection's
  // worker; the exchange in CloseComm makes sure only one of them closes.
  std::atomic<int> m_hComm;
  std::atomic<bool> m_libero;
};
