// Feeds arbitrary datagrams to the community client's reply handling: the
// text up to the first zero byte, its first block as a score word, and the
// server list. Checks that only well-formed addresses enter the list and a
// word scores one of the configured values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engines/dns/community.h"
#include "engines/dns/dns_nameserver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CCommunityBrevant client;
  const std::string datagram(reinterpret_cast<const char*>(data), size > 256 ? 256 : size);
  String reply(datagram.c_str());  // the text up to the first zero byte
  for (const String& server : CCommunityBrevant::ServerList(reply.GetData()))
    if (!CDnsNameServer::IsServerAddress(server.GetData())) std::abort();
  String word;
  const float score = client.GetscoreFromRes(CCommunityBrevant::DepurateShiftBlock(reply, word));
  if (score != 0 && score != 2.5f && score != 5.0f && score != 10.0f) std::abort();
  if (word.GetLength() > CCommunityBrevant::kDatagramSize) std::abort();
  return 0;
}
