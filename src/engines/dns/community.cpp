/*
 * Runs the client side of the community reputation exchange: each request is the key, a
 * three-digit command and sometimes a sender digest, padded to 256 bytes and sent as one UDP
 * datagram. A fresh CDnsClient is opened for every exchange, aimed at a dotted address directly or
 * at a host name through the resolver, and the reply is read against a deadline. Query, announce
 * and test pick random servers and retry from attempt tent up to kMaxAttempts. The refresh asks
 * only the central server and swaps in the whole new list under the object's lock. The key,
 * central server and list are read and written only under that lock; timeouts, scores, port and
 * resolver are relaxed atomics.
 */
#include "engines/dns/community.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "base/checksum_md5.h"
#include "base/utility.h"
#include "base/vx_array.h"
#include "engines/dns/dns.h"
#include "engines/dns/dns_client.h"
#include "engines/dns/dns_nameserver.h"
#include "engines/dns/dns_text_query.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxAliasHops = 8;

// String data may be null for an empty string; callers get "" instead, so strlen, strcmp and sends
// never see a null pointer.
const char* Text(const String& s) { return s.GetData() != nullptr ? s.GetData() : ""; }

bool IsDottedQuad(const char* text) {
  String probe(text);
  return probe.eq("^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$", 0) == 1;
}

// Each thread draws from its own generator.
int RandomDraw() {
  // Seeded once per thread from random_device, so concurrent picks share no generator state and
  // need no lock.
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, INT_MAX)(generator);
}

int64_t MillisecondsLeft(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

}  // namespace

CCommunityBrevant::CCommunityBrevant()
    : m_central_server(kDefaultCentralServer),
      m_timeout(400),
      m_softfail(2.5f),
      m_fail(5.0f),
      m_hard_fail(10.0f),
      m_port(kDefaultPort),
      m_dns(nullptr) {
  // Only binds the thread function; the thread is started later by RequestServerRefresh.
  m_refresher.SetFunction(RefreshThreadProc, this);
}

CCommunityBrevant::~CCommunityBrevant() {
  // The thread must stop before the key and list are cleared, since a running refresh reads both.
  m_refresher.StopComm(-1);
  CSessionGuard hold(*this);
  m_segretkey.Empty();
  m_community_server.clear();
}

int CCommunityBrevant::SetSegretKey(const char* key) {
  String lowered(key != nullptr ? key : "");
  lowered.MakeLower();
  CSessionGuard hold(*this);
  m_segretkey = lowered;
  return 1;
}

String CCommunityBrevant::GetSegretKey() {
  CSessionGuard hold(*this);
  return m_segretkey;
}

// Compares a copy taken under the lock, so a concurrent SetSegretKey cannot change the length
// mid-test.
bool CCommunityBrevant::IsvalidKey() { return GetSegretKey().GetLength() == kKeyLength; }

void CCommunityBrevant::SetCentralServer(const char* server) {
  CSessionGuard hold(*this);
  m_central_server = server != nullptr ? server : "";
}

void CCommunityBrevant::AddCommunityServer(const char* server) {
  if (server == nullptr) return;
  CSessionGuard hold(*this);
  m_community_server.push_back(String(server));
}

void CCommunityBrevant::ResetAllCommunityServer() {
  CSessionGuard hold(*this);
  m_community_server.clear();
}

int CCommunityBrevant::GetServerCount() {
  CSessionGuard hold(*this);
  return static_cast<int>(m_community_server.size());
}

void CCommunityBrevant::PopolateForRADMIN(VX_Array* arr) {
  if (arr == nullptr) return;
  CSessionGuard hold(*this);
  arr->Reset();
  for (const String& server : m_community_server) arr->AddValueS(Text(server), Text(server));
}

const char* CCommunityBrevant::GetOneRandomCommunityServer(String& res) {
  // The empty test and the pick in one hold: a refresh between them would
  // leave nothing to pick from.
  CSessionGuard hold(*this);
  if (m_community_server.empty()) {
    res = m_central_server;  // a copy: a reload may change the setting meanwhile
    return Text(res);
  }
  const int count = static_cast<int>(m_community_server.size());
  // With count 3, the draw modulo 4 gives 0 to 3 and modulo 3 folds 3 back onto 0, so index 0 has
  // two chances in four.
  res = m_community_server[static_cast<size_t>(RandomDraw() % (count + 1) % count)];
  return Text(res);
}

void CCommunityBrevant::Buffering(String& data) {
  while (data.GetLength() < kDatagramSize) data += ' ';
}

// A zero or negative setting would make the read waits and the deadline below empty.
int CCommunityBrevant::Timeout() const { return std::max(1, m_timeout.load(std::memory_order_relaxed)); }

int CCommunityBrevant::ReadToCommunity(CDnsClient* client, String& replies, int needed, bool* field_cut) {
  if (client == nullptr) return 0;
  const int timeout = Timeout();
  // For example, a timeout of 400 ms and needed 1 gives a 450 ms deadline for the whole wait.
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(timeout) * std::max(needed, 0) + kReplyGraceMs);
  int counted = 0;
  while (needed > 0) {
    const int64_t left = MillisecondsLeft(deadline);
    if (left <= 0) break;
    // Each read waits at most the shorter of the timeout and what is left of the deadline, so the
    // last read cannot overrun it.
    client->SetTimeOut(static_cast<int>(std::min<int64_t>(timeout, left)));
    // One byte beyond a reply's size tells a datagram that was cut.
    char buf[kDatagramSize + 2] = {};
    const int got = client->Read(buf, kDatagramSize + 1);
    // Nothing came within this read's wait; the loop goes back and checks the deadline again.
    if (got == 0) continue;
    // A read error (the server refused the port) is no reply, and none will
    // come on this socket.
    if (got < 0) break;
    if (got > kDatagramSize) {
      const bool inside_field =
          std::strlen(buf) > kDatagramSize && buf[kDatagramSize - 1] != ' ' && buf[kDatagramSize] != ' ';
      if (field_cut != nullptr && inside_field) *field_cut = true;
      // Only the first 256 bytes are kept, so each reply adds at most one block to replies.
      buf[kDatagramSize] = '\0';
    }
    replies += buf;
    --needed;
    ++counted;
  }
  return counted;
}

const char* CCommunityBrevant::DepurateShiftBlock(String& data, String& res) {
  // A data shorter than 256 yields all of it as res and leaves data empty.
  const int cut = std::min(data.GetLength(), kDatagramSize);
  res.SetBuffer(Text(data), cut);
  res.Trim();
  String rest;
  if (data.GetLength() > cut) rest.SetBuffer(Text(data) + cut, data.GetLength() - cut);
  data = rest;
  return Text(res);
}

std::vector<String> CCommunityBrevant::ServerList(const char* reply, bool last_field_cut) {
  std::string text(reply != nullptr ? reply : "");
  // A name cut short is another name, and the key would go to it.
  if (last_field_cut) {
    const size_t blank = text.rfind(' ');
    // Drops everything from the last blank on; with no blank at all the whole text is dropped.
    text.erase(blank == std::string::npos ? 0 : blank);
  }
  std::vector<String> servers;
  String field;
  for (int i = 0; SubString(field, text.c_str(), i, ' '); ++i) {
    field.Trim();
    // Lower-cased so that names differing only in case compare equal later.
    field.MakeLower();
    // The key goes to every listed server: only well-formed addresses count.
    if (CDnsNameServer::IsServerAddress(Text(field))) servers.push_back(field);
  }
  return servers;
}

float CCommunityBrevant::GetscoreFromRes(const char* word) {
  if (word == nullptr) return 0;
  if (std::strcmp(word, "SOFTFAIL") == 0) return m_softfail.load(std::memory_order_relaxed);
  if (std::strcmp(word, "FAILFAIL") == 0) return m_fail.load(std::memory_order_relaxed);
  if (std::strcmp(word, "HARDFAIL") == 0) return m_hard_fail.load(std::memory_order_relaxed);
  return 0;  // "NEUTRALE" and any unknown word
}

const char* CCommunityBrevant::GetResFromScore(float score) {
  if (score == m_softfail.load(std::memory_order_relaxed)) return "SOFTFAIL";
  if (score == m_fail.load(std::memory_order_relaxed)) return "FAIL";
  if (score == m_hard_fail.load(std::memory_order_relaxed)) return "HARDFAIL";
  return "NEUTRAL";
}

bool CCommunityBrevant::IsLanIp(const char* ip) {
  if (ip == nullptr) return false;
  String text(ip);
  if (text.eq("^(\\d+)\\.(\\d+)\\.(\\d+)\\.(\\d+)$", 0) != 1 || text.m_result.GetSize() < 4) return false;
  unsigned long n[4];
  for (int i = 0; i < 4; ++i) n[i] = std::strtoul(Text(text.m_result.GetAt(i)), nullptr, 10);
  if (n[0] == 127) return n[1] == 0 && n[2] == 0;
  if (n[0] == 10) return true;
  if (n[0] == 192) return n[1] == 168;
  if (n[0] == 172) return n[1] >= 16 && n[1] <= 31;
  return false;
}

String CCommunityBrevant::Request(const String& key, const char* command, const char* digest) {
  String request = key;
  request += command;
  if (digest != nullptr) request += digest;
  // With a 32-character key, command "004" and a 32-character digest, 67 characters are followed
  // by 189 blanks.
  Buffering(request);
  return request;
}

String CCommunityBrevant::SenderDigest(const char* ip, const char* reverseip, const char* mailfrom) {
  String client(ip);
  String name(reverseip != nullptr ? reverseip : "");
  const char* kDomainOfName = ".+?\\.([a-zA-Z0-9\\.-]+?\\.\\w{2,32})$";
  // On a match, client becomes the captured group, the reverse name without its first label, so
  // hosts of one domain share a digest.
  if (!name.IsEmpty() && name.eq(kDomainOfName, 1) == 1 && name.m_result.GetSize() > 0) client = name.m_result.GetAt(0);
  client += mailfrom != nullptr ? mailfrom : "";
  client.MakeLower();
  // Room for the 32 hex digits of an MD5 digest and a terminating zero.
  char hex[2 * 16 + 1] = {};
  MD5Thread(Text(client), hex);
  return String(hex);
}

bool CCommunityBrevant::Aim(CDnsClient& client, const char* server) {
  const unsigned short port = m_port.load(std::memory_order_relaxed);
  // A dotted address needs no resolver; HasPeer confirms a peer was set, so replies from others
  // are dropped.
  if (IsDottedQuad(server)) return client.SetDestination(server, port) && client.HasPeer();
  CDns* dns = m_dns.load(std::memory_order_relaxed);
  // Host names are resolved only with a resolver set and only when well-formed.
  if (dns == nullptr || !CDnsNameServer::IsServerAddress(server)) return false;
  String address;
  DnsResolveText(dns, address, server, kMaxAliasHops, Timeout());
  // The resolved text must itself be a dotted quad before it is used as a destination.
  return IsDottedQuad(Text(address)) && client.SetDestination(Text(address), port) && client.HasPeer();
}

bool CCommunityBrevant::Exchange(const char* server, const String& request, String& reply, bool* field_cut) {
  CDnsClient client;
  // Each exchange has its own socket, so concurrent exchanges never read each other's replies.
  if (!client.IsOpen() || !Aim(client, server)) return false;
  client.SetTimeOut(Timeout());
  client.Send(Text(request), request.GetLength());
  return ReadToCommunity(&client, reply, 1, field_cut) > 0;
}

bool CCommunityBrevant::ExchangeWithRetries(short tent, const String& request, String& reply) {
  // With tent 1 there are three attempts; each picks anew, so the same server may come up again.
  for (int attempt = tent; attempt < kMaxAttempts; ++attempt) {
    String server;
    GetOneRandomCommunityServer(server);
    // ReadToCommunity appends, so text from a failed attempt must not stay in front of the next
    // reply.
    reply.Empty();
    if (Exchange(Text(server), request, reply)) return true;
  }
  return false;
}

float CCommunityBrevant::CommunityQuery(const char* ip, const char* reverseip, const char* mailfrom, short tent) {
  const String key = GetSegretKey();
  // A key of another length would shift the command and digest out of place in the request.
  if (ip == nullptr || key.GetLength() != kKeyLength || tent >= kMaxAttempts) return 0;
  const String request = Request(key, "004", Text(SenderDigest(ip, reverseip, mailfrom)));
  String reply;
  if (!ExchangeWithRetries(tent, request, reply)) return 0;
  String word;
  // The first block, trimmed, is the verdict word; unknown words score 0.
  return GetscoreFromRes(DepurateShiftBlock(reply, word));
}

void CCommunityBrevant::CommunityAnnunce(const char* ip, const char* reverseip, const char* mailfrom, short tent) {
  const String key = GetSegretKey();
  // Private and loopback addresses are never announced.
  if (ip == nullptr || key.GetLength() != kKeyLength || tent >= kMaxAttempts || IsLanIp(ip)) return;
  const String request = Request(key, "003", Text(SenderDigest(ip, reverseip, mailfrom)));
  String reply;
  ExchangeWithRetries(tent, request, reply);  // any reply is an acknowledgement
}

bool CCommunityBrevant::CommunityTest(short tent, const char* key) {
  String used;
  // A key passed here is sent as given, neither lower-cased nor stored.
  if (key != nullptr) {
    used = key;
    // Another length would shift the command out of its place.
    if (used.GetLength() != kKeyLength) return false;
  } else {
    used = GetSegretKey();
    if (used.GetLength() != kKeyLength) return false;
  }
  if (tent >= kMaxAttempts) return false;
  String reply;
  if (!ExchangeWithRetries(tent, Request(used, "005", nullptr), reply)) return false;
  String word;
  // Success only when the first 256 characters of the reply, trimmed, are exactly "OK".
  return std::strcmp(DepurateShiftBlock(reply, word), "OK") == 0;
}

int CCommunityBrevant::RefreshServerFromCommunity(short /*tent: a refresh is not retried*/) {
  const String key = GetSegretKey();
  if (key.GetLength() != kKeyLength) return 0;
  String central;
  {
    CSessionGuard hold(*this);
    // Copied under the lock so the slow exchange below runs without holding it.
    central = m_central_server;
  }
  String reply;
  bool field_cut = false;
  if (!Exchange(Text(central), Request(key, "006", nullptr), reply, &field_cut)) return 0;
  std::vector<String> servers = ServerList(Text(reply), field_cut);
  // An empty or fully rejected list leaves the current list in place.
  if (servers.empty()) return 0;
  CSessionGuard hold(*this);
  // The whole list changes in one step, so a pick never sees a half-built list.
  m_community_server.swap(servers);
  return 1;
}
