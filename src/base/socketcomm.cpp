/*
 * Wraps IPv4 sockets: it turns port and address text into numbers, resolves host names, and gives
 * CSocketComm, which binds or listens, connects with or without a time-out, and sends or receives.
 * Descriptor 0 means "no socket" everywhere: m_hComm holds 0 while closed, and each socket made
 * here is moved off 0. Send and Riceve first wait through ReadyDescriptor, then make one
 * non-blocking call. They return the byte count, 0 when nothing moved or the wait ran out, and -1
 * when the socket is closed or failed.
 */
#include "base/socketcomm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr int kHostNameMax = 256;
// The system's maximum: a burst of connections waits for accept instead of
// overflowing the queue.
constexpr int kListenBacklog = SOMAXCONN;
// The only characters SCOMM_GetListenAddress lets through to the resolver as a host name.
constexpr const char kHostNameSigns[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-";

// Descriptor 0 stands for "no socket", so a socket that lands there (standard
// input was closed) is moved up and the slot is plugged with /dev/null, which
// keeps the next socket from landing there again.
int MoveOffStdin(int fd) {
  if (fd != 0) return fd;
  // Takes the lowest free descriptor from 3 up and keeps close-on-exec; if this fails, moved is -1
  // and the caller sees a failed socket.
  int moved = fcntl(0, F_DUPFD_CLOEXEC, 3);
  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull >= 0) {
    dup2(devnull, 0);  // atomically replaces the socket's reference at 0
    close(devnull);
  } else {
    // Without /dev/null the slot is simply closed, which drops the socket's reference at 0.
    close(0);
  }
  return moved;
}

// A failed socket() gives -1, which MoveOffStdin passes through unchanged.
int OpenSocket(int family, int type) { return MoveOffStdin(socket(family, type | SOCK_CLOEXEC, 0)); }

// Waits until fd is ready for `events` (or in error, which the following
// call then reports). 1 when ready, 0 on time-out or a failed wait.
// A time-out of -1 waits without limit; other negative values only poll.
int WaitReady(int fd, short events, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  // For example, -5 becomes 0: one poll that does not wait.
  if (timeout_ms < -1) timeout_ms = 0;
  // The deadline only matters for a positive time-out; 0 and -1 are passed to poll again unchanged
  // after a signal.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  pollfd pfd{fd, events, 0};
  for (;;) {
    int rc = poll(&pfd, 1, timeout_ms);
    if (rc > 0) return 1;
    // rc 0 is the time-out; every error except EINTR ends the wait.
    if (rc == 0 || errno != EINTR) return 0;
    // A signal restarts the poll with what is left: a 500 ms wait interrupted after 200 ms polls
    // again for about 300 ms.
    if (timeout_ms > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      timeout_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
  }
}

// EINTR counts as "nothing done yet", like a full buffer.
bool IsWouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// A blocking connect interrupted by a signal goes on in the background; wait
// for it and fetch its outcome.
bool FinishInterruptedConnect(int fd, int timeout_ms = -1) {
  if (WaitReady(fd, POLLOUT, timeout_ms) != 1) return false;
  int err = 0;
  socklen_t len = sizeof(err);
  // SO_ERROR holds the outcome of the background connect; 0 means it succeeded.
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

bool ConnectBlocking(int fd, const SockAddrIn& dest) {
  // After an interrupt, FinishInterruptedConnect waits without limit.
  if (connect(fd, dest, SockAddrIn::Size()) == 0) return true;
  return errno == EINTR && FinishInterruptedConnect(fd);
}

// A connect that gives up after timeout_ms; the socket is blocking again after.
bool ConnectWithin(int fd, const SockAddrIn& dest, int timeout_ms) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  bool ok = connect(fd, dest, SockAddrIn::Size()) == 0 ||
            ((errno == EINPROGRESS || errno == EINTR) && FinishInterruptedConnect(fd, timeout_ms));
  // The old flags are restored even after a failed connect, and a failed restore also makes the
  // result false.
  return fcntl(fd, F_SETFL, flags) == 0 && ok;
}

// The port of a service name the system knows; 0 when it knows none.
unsigned short ServicePort(const char* name) {
  servent entry;
  servent* found = nullptr;
  char scratch[1024];
  // A null protocol matches any protocol. s_port is in network order.
  if (getservbyname_r(name, nullptr, &entry, scratch, sizeof(scratch), &found) != 0 || found == nullptr) return 0;
  return ntohs(static_cast<uint16_t>(found->s_port));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Only spaces and tabs are trimmed, not line ends.
std::string_view SCOMM_TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool InitCSocketComm() { return true; }

unsigned short SCOMM_GetPortNumber(const char* text) {
  if (text == nullptr) return 0;
  // strtoll stops at the first non-digit, and the cast keeps 16 bits: "70000" gives 4464 rather
  // than being refused.
  if (IsDigit(*text)) return static_cast<unsigned short>(strtoll(text, nullptr, 10));
  return ServicePort(text);
}

unsigned short SCOMM_GetListenPort(const char* text) {
  if (text == nullptr) return 0;
  const std::string_view port = SCOMM_TrimBlanks(text);
  if (port.empty()) return 0;
  // Text that starts with a non-digit is looked up as a service name.
  if (!IsDigit(port.front())) return ServicePort(std::string(port).c_str());
  constexpr unsigned long kLastPort = 65535;
  unsigned long value = 0;
  // Unlike SCOMM_GetPortNumber, any non-digit or any value above 65535 gives 0: "80a" and "65536"
  // both give 0.
  for (char c : port) {
    if (!IsDigit(c)) return 0;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > kLastPort) return 0;
  }
  return static_cast<unsigned short>(value);
}

unsigned long SCOMM_GetListenAddress(const char* text) {
  if (text == nullptr) return SCOMM_NO_ADDRESS;
  const std::string address(SCOMM_TrimBlanks(text));
  in_addr dotted;
  // The address is returned in host byte order.
  if (inet_pton(AF_INET, address.c_str(), &dotted) == 1) return ntohl(dotted.s_addr);
  // Only a host name is asked of the resolver: digits and dots that are no
  // address ("999.1.1.1", "127.1") and other signs ("::1") are not names.
  const bool name_signs = !address.empty() && address.find_first_not_of(kHostNameSigns) == std::string::npos;
  const bool has_letter = address.find_first_not_of("0123456789.-") != std::string::npos;
  if (!name_signs || !has_letter) return SCOMM_NO_ADDRESS;
  return SCOMM_GetIPAddress(address.c_str());
}

unsigned long SCOMM_GetIPAddress(const char* host) {
  char local[kHostNameMax];
  // A null host stands for this machine's own name.
  if (host == nullptr) {
    if (!SCOMM_GetLocalName(local, sizeof(local))) return SCOMM_NO_ADDRESS;
    host = local;
  }
  in_addr dotted;
  // inet_aton also takes short forms such as "127.1".
  if (inet_aton(host, &dotted) != 0) return ntohl(dotted.s_addr);

  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) return SCOMM_NO_ADDRESS;
  // Only the first IPv4 result is used, in host byte order.
  unsigned long address = ntohl(reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(list);
  return address;
}

bool SCOMM_GetLocalName(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return false;
  char name[kHostNameMax + 1] = {};
  // The last byte of name is never written and stays zero, so a name cut short is still
  // terminated.
  if (gethostname(name, kHostNameMax) != 0) return false;

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* list = nullptr;
  // The canonical name replaces the plain one only when it fits; if the lookup fails, the plain
  // name is kept.
  if (getaddrinfo(name, nullptr, &hints, &list) == 0 && list != nullptr) {
    const char* canonical = list->ai_canonname;
    if (canonical != nullptr && strlen(canonical) < kHostNameMax) strcpy(name, canonical);
    freeaddrinfo(list);
  }
  size_t needed = strlen(name) + 1;
  // If the buffer is too small, nothing is copied and the result is false.
  if (needed > static_cast<size_t>(size)) return false;
  memcpy(buffer, name, needed);
  return true;
}

void SockAddrIn::Clear() { memset(static_cast<sockaddr_in*>(this), 0, sizeof(sockaddr_in)); }

bool SockAddrIn::IsNull() const { return sin_addr.s_addr == 0 && sin_port == 0; }

bool SockAddrIn::CreateFrom(const char* sAddr, const char* sService, int nFamily) {
  Clear();
  bool any = sAddr != nullptr && (strcmp(sAddr, "0.0.0.0") == 0 || strcmp(sAddr, "255.255.255.255") == 0);
  sin_addr.s_addr = any ? 0 : htonl(static_cast<uint32_t>(SCOMM_GetIPAddress(sAddr)));
  sin_port = htons(SCOMM_GetPortNumber(sService));
  sin_family = static_cast<sa_family_t>(nFamily);
  // False only when both address and port are 0.
  return !IsNull();
}

// Family, port and address: the first 8 bytes.
static int CompareHead(const SockAddrIn& a, const SockAddrIn& b) {
  // Compares raw bytes as stored, so the order follows the byte layout, not numeric host-order
  // values.
  return memcmp(static_cast<const sockaddr_in*>(&a), static_cast<const sockaddr_in*>(&b), 8);
}

void SockAddrIn::Copy(const SockAddrIn& other) {
  memcpy(static_cast<sockaddr_in*>(this), static_cast<const sockaddr_in*>(&other), sizeof(sockaddr_in));
}
bool SockAddrIn::IsEqual(const SockAddrIn& other) const { return CompareHead(*this, other) == 0; }
bool SockAddrIn::IsGreater(const SockAddrIn& other) const { return CompareHead(*this, other) > 0; }
bool SockAddrIn::IsLower(const SockAddrIn& other) const { return CompareHead(*this, other) < 0; }

CSocketComm::CSocketComm() : m_hComm(0), m_libero(true) {}

CSocketComm::~CSocketComm() { CloseComm(); }

bool CSocketComm::ShutdownConnection(int descriptor) {
  // 0 is the "no socket" value and is never closed.
  if (descriptor == 0) return false;
  shutdown(descriptor, SHUT_RDWR);
  return close(descriptor) == 0;
}

void CSocketComm::CloseComm() {
  // The exchange lets only one of several concurrent closers get the descriptor.
  int fd = m_hComm.exchange(0);
  if (fd != 0) ShutdownConnection(fd);
}

int CSocketComm::WaitForConnection(int descriptor) {
  int fd;
  do {
    // Retries after signals; the peer's address is not fetched.
    fd = accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? -1 : MoveOffStdin(fd);
}

bool CSocketComm::GetSockName(SockAddrIn& addr) const {
  int fd = GetSocket();
  if (fd == 0) return false;
  socklen_t len = SockAddrIn::Size();
  return getsockname(fd, addr, &len) == 0;
}

bool CSocketComm::GetPeerName(SockAddrIn& addr) const {
  int fd = GetSocket();
  if (fd == 0) return false;
  socklen_t len = SockAddrIn::Size();
  return getpeername(fd, addr, &len) == 0;
}

unsigned long CSocketComm::GetIP() const {
  SockAddrIn peer;
  return GetPeerName(peer) ? peer.GetIPAddr() : 0;
}

// Prints the four bytes of *ip in memory order; a null pointer prints 0.0.0.0.
void CSocketComm::GetIPFromLong(String& ips, unsigned long* ip) {
  unsigned long none = 0;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(ip != nullptr ? ip : &none);
  ips.Format("%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

bool CSocketComm::CreateSocket(const char* strServiceName, const char* strIP, int nFamily, int nType,
                               unsigned int uOptions) {
  if (IsOpen()) return false;
  int fd = OpenSocket(nFamily, nType);
  if (fd < 0) return false;

  bool ok = true;
  // Of uOptions, only the SO_REUSEADDR bit is looked at.
  if (uOptions & SO_REUSEADDR) {
    int on = 1;
    ok = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0;
  }
  SockAddrIn local;
  local.CreateFrom(strIP, strServiceName, nFamily);
  ok = ok && bind(fd, local, SockAddrIn::Size()) == 0;
  // Only stream sockets listen; other types are just bound.
  ok = ok && (nType != SOCK_STREAM || listen(fd, kListenBacklog) == 0);
  // On any failure the descriptor is closed and m_hComm stays 0.
  if (!ok) {
    close(fd);
    return false;
  }
  m_hComm.store(fd);
  return true;
}

bool CSocketComm::ConnectTo(const char* strDestination, const char* strServiceName, int nFamily, int nType,
                            const char* strlocalsock, int timeout) {
  if (IsOpen()) return false;
  int fd = OpenSocket(nFamily, nType);
  if (fd < 0) return false;

  // Only a configured local address is bound; otherwise the kernel picks the
  // source address that fits the route.
  bool ok = true;
  if (strlocalsock != nullptr && *strlocalsock != '\0') {
    SockAddrIn local;
    if (local.CreateFrom(strlocalsock, "0", nFamily)) ok = bind(fd, local, SockAddrIn::Size()) == 0;
  }
  SockAddrIn dest;
  // The destination is always built as AF_INET, whatever nFamily is.
  dest.CreateFrom(strDestination, strServiceName, AF_INET);
  ok = ok && (timeout < 0 ? ConnectBlocking(fd, dest) : ConnectWithin(fd, dest, timeout));
  if (!ok) {
    close(fd);
    return false;
  }
  m_hComm.store(fd);
  return true;
}

int CSocketComm::ReadyDescriptor(const void* buffer, int len, short events, int timeout) const {
  int fd = GetSocket();
  if (fd == 0) return -1;
  // The order matters: a closed socket reports -1, but an empty buffer with an open socket gives 0
  // without waiting.
  if (buffer == nullptr || len <= 0) return 0;
  if (fd == -1) return -1;
  return WaitReady(fd, events, timeout) == 1 ? fd : 0;
}

int CSocketComm::Send(const char* msg, int len, int timeout) {
  int fd = ReadyDescriptor(msg, len, POLLOUT, timeout);
  if (fd <= 0) return fd;
  // Non-blocking: a peer that stops reading must not hold the caller beyond its wait.
  ssize_t n = send(fd, msg, static_cast<size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n >= 0) return static_cast<int>(n);
  return IsWouldBlock(errno) ? 0 : -1;
}

int CSocketComm::Riceve(char* msg, int len, int timeout) {
  int fd = ReadyDescriptor(msg, len, POLLIN, timeout);
  if (fd <= 0) return fd;
  ssize_t n = recv(fd, msg, static_cast<size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n > 0) return static_cast<int>(n);
  // n == 0 means the peer closed, which reports -1; a would-block or an interrupt reports 0.
  return n < 0 && IsWouldBlock(errno) ? 0 : -1;
}
