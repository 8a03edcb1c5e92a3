// CCommunityBrevant: the client of the community reputation service. It
// reports senders judged as spam (003), asks how the community rates a
// sender (004), tests an access key (005) and fetches the service's server
// list (006). Each exchange is one 256-byte request datagram over UDP and at
// most one reply, accepted only from the address and port asked.
//
// The access key travels inside every request (the servers need it): it
// goes only to the central server and to the servers of a list that came
// from it, and is never logged.
//
// The object's lock guards the key, the central server and the server list;
// a refresh swaps in a whole list.
#pragma once

#include <atomic>
#include <vector>

#include "base/criticalsession.h"
#include "base/mythread.h"
#include "base/str.h"

class CDns;
class CDnsClient;
class VX_Array;

class CCommunityBrevant : public CCriticalSession {
public:
  static constexpr int kDatagramSize = 256;
  static constexpr int kKeyLength = 32;
  static constexpr int kMaxAttempts = 4;
  static constexpr int kReplyGraceMs = 50;
  static constexpr unsigned short kDefaultPort = 6666;
  // No public service exists: a documentation address (RFC 5737) until
  // [COMMUNITY] cmy_server names the central server.
  static constexpr const char* kDefaultCentralServer = "192.0.2.66";

  CCommunityBrevant();
  ~CCommunityBrevant();
  CCommunityBrevant(const CCommunityBrevant&) = delete;
  CCommunityBrevant& operator=(const CCommunityBrevant&) = delete;

  int SetSegretKey(const char* key);  // stored lower-cased; returns 1
  String GetSegretKey();
  bool IsvalidKey();  // exactly 32 characters

  void SetTimeOut(int ms) { m_timeout.store(ms, std::memory_order_relaxed); }  // below 1 counts as 1
  void SetScoreSoftFail(float score) { m_softfail.store(score, std::memory_order_relaxed); }
  void SetScoreFail(float score) { m_fail.store(score, std::memory_order_relaxed); }
  void SetScoreHardFail(float score) { m_hard_fail.store(score, std::memory_order_relaxed); }
  void SetCentralServer(const char* server);
  // Port asked on every server: 6666 unless changed (tests run servers elsewhere).
  void SetPort(unsigned short port) { m_port.store(port, std::memory_order_relaxed); }
  // Resolves servers given as host names, within the exchange's wait; without
  // one only dotted addresses are reached.
  void SetResolver(CDns* dns) { m_dns.store(dns, std::memory_order_relaxed); }

  void AddCommunityServer(const char* server);  // null ignored, no duplicate check
  void ResetAllCommunityServer();
  int GetServerCount();
  void PopolateForRADMIN(VX_Array* arr);  // every server, itself as key and value

  // A server picked at random into res (the first comes up twice as often as
  // each other); the central server when the list is empty.
  const char* GetOneRandomCommunityServer(String& res);

  // Blanks up to 256 characters; a longer text is left as it is.
  static void Buffering(String& data);
  // Waits up to timeout x needed + 50 ms for needed replies; each datagram's
  // text (its first 256 bytes, up to the first zero byte) is appended to
  // replies and counts one. A read error (a refused port) is no reply and
  // ends the wait. field_cut (may be null) is set when a datagram longer
  // than 256 bytes was cut inside a blank-separated field. Returns the count.
  int ReadToCommunity(CDnsClient* client, String& replies, int needed, bool* field_cut = nullptr);
  // res = the first 256 characters of data, trimmed; data keeps the rest.
  static const char* DepurateShiftBlock(String& data, String& res);

  // The servers of a list reply: blank-separated fields up to the first
  // empty one, trimmed and lower-cased; fields that are neither dotted IPv4
  // addresses nor well-formed host names are dropped, and so is the last
  // field when the reply's datagram was cut inside it.
  static std::vector<String> ServerList(const char* reply, bool last_field_cut = false);

  float GetscoreFromRes(const char* word);
  const char* GetResFromScore(float score);
  static bool IsLanIp(const char* ip);

  int RefreshServerFromCommunity(short tent);  // 1 when the list was replaced
  // The same refresh on the object's own thread, so that no caller waits
  // for the central server; the new list is swapped in under the lock when
  // it comes. Requests made while one runs give one more refresh. Called
  // from one thread only (the core's).
  void RequestServerRefresh();
  float CommunityQuery(const char* ip, const char* reverseip, const char* mailfrom, short tent);
  void CommunityAnnunce(const char* ip, const char* reverseip, const char* mailfrom, short tent);
  bool CommunityTest(short tent, const char* key);

private:
  // The 256-byte request: key, command, for 003 and 004 the digest of the
  // sender.
  static String Request(const String& key, const char* command, const char* digest);
  // MD5 hex of the lower-cased client part followed by the MAIL FROM address.
  static String SenderDigest(const char* ip, const char* reverseip, const char* mailfrom);
  // Points client at server (a host name through the resolver); false when
  // it names no address.
  bool Aim(CDnsClient& client, const char* server);
  // One request to server and its reply; false after silence or a refusal.
  // field_cut as for ReadToCommunity.
  bool Exchange(const char* server, const String& request, String& reply, bool* field_cut = nullptr);
  // Exchanges with random servers until one answers, from attempt tent on.
  bool ExchangeWithRetries(short tent, const String& request, String& reply);
  int Timeout() const;
  static void* RefreshThreadProc(void* self);

  // Stopped first by the destructor: its refresh uses the members below.
  CMyThread m_refresher;
  std::atomic<bool> m_refresh_wanted{false};

  String m_segretkey;
  String m_central_server;
  std::vector<String> m_community_server;
  std::atomic<int> m_timeout;
  std::atomic<float> m_softfail;
  std::atomic<float> m_fail;
  std::atomic<float> m_hard_fail;
  std::atomic<unsigned short> m_port;
  std::atomic<CDns*> m_dns;
};
