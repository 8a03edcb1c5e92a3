// Feeds arbitrary bytes to the reply parser as a received datagram, then
// checks what it promises: at most the answer cap parsed, a read position
// inside the datagram, and a question match that never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engines/dns/dns_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CDnsRES_RECORD rec(CDnsRES_RECORD::kMinSize);
  rec.SetReply(data, static_cast<int>(size));
  rec.Elaborates();
  if (rec.ListDnsRR.GetSize() > CDnsRES_RECORD::kMaxAnswers) std::abort();
  if (rec.GetPointer() > rec.GetReplyLength()) std::abort();

  CDnsBuffer query;
  if (!query.PushQuery("mail.example.org", DNS_A)) std::abort();
  rec.Answers(query);

  // Names read from any offset stay bounded too.
  for (int offset = 1; offset < rec.GetReplyLength(); offset += 5) {
    String name;
    short depth = 0;
    rec.GetName(name, offset, depth);
    if (rec.GetPointer() > rec.GetReplyLength()) std::abort();
  }
  return 0;
}
