/*
 * Keeps the resolver's name servers ranked by their last measured response time. Two parallel
 * arrays share each index: m_server_dns holds the text and m_server_time the time.
 * AddNameServerDNS appends a server with time 0, RegistraTime updates a time, and GetTopServerDNS
 * picks the lowest time. Each public method takes the lock through CSessionGuard; CopyServer takes
 * no lock and is called with the lock already held.
 */
#include "engines/dns/dns_nameserver.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>

#include "engines/dns/dns_message.h"

namespace {

// Letters, digits and inner hyphens in labels of 1 to 63, one final dot
// allowed; the last label is not all digits (that would be a bad address).
bool IsHostName(const char* text) {
  size_t n = strnlen(text, dns_wire::kMaxNameText + 2);
  if (n > 1 && text[n - 1] == '.') --n;
  if (n < 1 || n > dns_wire::kMaxNameText) return false;
  int label = 0;
  bool digits_only = true;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '.') {
      // A dot ends a label, which must be non-empty and must not end in a hyphen.
      if (label == 0 || text[i - 1] == '-') return false;
      label = 0;
      digits_only = true;
      continue;
    }
    // A hyphen is allowed only after a label's first character.
    if (!(std::isalnum(c) || (c == '-' && label > 0)) || ++label > dns_wire::kMaxLabel) return false;
    if (!std::isdigit(c)) digits_only = false;
  }
  return label > 0 && text[n - 1] != '-' && !digits_only;
}

}  // namespace

bool CDnsNameServer::IsServerAddress(const char* text) {
  if (text == nullptr) return false;
  in_addr address;
  return inet_pton(AF_INET, text, &address) == 1 || IsHostName(text);
}

void CDnsNameServer::AddNameServerDNS(const char* addr) {
  if (!IsServerAddress(addr)) return;
  CSessionGuard hold(*this);
  for (int i = 0; i < m_server_dns.GetSize(); ++i) {
    if (m_server_dns.GetAt(i) == addr) return;
  }
  m_server_dns.Add(String(addr));
  m_server_time.Add(0);
}

void CDnsNameServer::ResetServerDNS() {
  CSessionGuard hold(*this);
  m_server_dns.RemoveAll();
  m_server_time.RemoveAll();
}

int CDnsNameServer::GetServerCount() {
  CSessionGuard hold(*this);
  return m_server_dns.GetSize();
}

const char* CDnsNameServer::CopyServer(String& out, int index) {
  // GetTopServerDNS passes -1 when no time ranks, which lands here and leaves out unchanged.
  if (index < 0 || index >= m_server_dns.GetSize()) return "";
  out = m_server_dns.GetAt(index);
  return out.GetData() ? out.GetData() : "";
}

const char* CDnsNameServer::GetTopServerDNS(String& out) {
  CSessionGuard hold(*this);
  if (m_server_dns.GetSize() == 0) return "127.0.0.1";
  int best = -1;
  for (int i = 0; i < m_server_time.GetSize(); ++i) {
    const int time = m_server_time.GetAt(i);
    // The strict < keeps the first of equal times: {0, 30, 0} picks index 0, and {1000000, 50}
    // picks index 1.
    if (time < kUnrankedTime && (best < 0 || time < m_server_time.GetAt(best))) best = i;
  }
  return CopyServer(out, best);
}

const char* CDnsNameServer::GetNameSeverDNS(String& out, int index) {
  CSessionGuard hold(*this);
  return CopyServer(out, index);
}

void CDnsNameServer::RegistraTime(const char* server, int ms) {
  if (server == nullptr) return;
  CSessionGuard hold(*this);
  for (int i = 0; i < m_server_dns.GetSize(); ++i) {
    if (m_server_dns.GetAt(i) == server) {
      m_server_time.GetAt(i) = ms;
      return;
    }
  }
}
