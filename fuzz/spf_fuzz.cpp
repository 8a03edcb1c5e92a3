// Walks arbitrary SPF records for arbitrary senders and HELO names. Input:
// record, sender address, MAIL FROM and HELO name, one a line. The
// resolver answers a few names from its cache (so include, redirect, a, mx,
// ptr and exists reach real records, loops included); any other question
// goes to a closed loopback port without waiting. A check must end with a
// result code and within its lookup limit.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/utility.h"
#include "engines/dns/dns.h"
#include "engines/spf/spf_algo.h"
#include "tests/engines/dns/dns_wire_builder.h"

namespace {

constexpr int kMaxLookups = 30;

void Remember(CDns& dns, const std::string& name, int type, const Wire& reply) {
  const std::string key = name + " " + std::to_string(type);
  dns.GetCache()->Insert(key.c_str(), reply.bytes.data(), static_cast<int>(reply.bytes.size()), 1);
}

CDns& Resolver() {
  static CDns* dns = [] {
    const char* tmp = std::getenv("TMPDIR");
    SetAppPath(tmp != nullptr ? tmp : "/tmp");
    auto* d = new CDns();
    d->AddNameServerDNS("127.0.0.1");
    d->SetServerPort(9);
    d->SetTimeOut(0);
    Remember(*d, "inc.test", DNS_TXT,
             Wire::ReplyTo(1, "inc.test", DNS_TXT, 1)
                 .Txt({"v=spf1 ip4:192.0.2.0/30 include:inc.test include:red.test ", "redirect=red.test -all"}));
    Remember(*d, "red.test", DNS_TXT,
             Wire::ReplyTo(1, "red.test", DNS_TXT, 1).Txt({"v=spf1 a mx/24 ptr exists:%{ir}.%{l1r-}.%{d2} ?all"}));
    Remember(*d, "red.test", DNS_A,
             Wire::ReplyTo(1, "red.test", DNS_A, 2).A(60, {192, 0, 2, 1}).A(60, {198, 51, 100, 1}));
    Remember(*d, "red.test", DNS_MX, Wire::ReplyTo(1, "red.test", DNS_MX, 2).Mx(10, "red.test").Mx(20, "loop.test"));
    Remember(*d, "loop.test", DNS_A, Wire::ReplyTo(1, "loop.test", DNS_A, 1).NameAnswer(DNS_CNAME, "loop.test"));
    Remember(*d, "192.0.2.1", DNS_PTR,
             Wire::ReplyTo(1, "1.2.0.192.in-addr.arpa", DNS_PTR, 1).NameAnswer(DNS_PTR, "red.test"));
    return d;
  }();
  return *dns;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n' && parts.size() < 4) {
      parts.emplace_back();
    } else {
      parts.back() += static_cast<char>(data[i]);
    }
  }
  parts.resize(4);
  CSPF_Algo algo(&Resolver(), kMaxLookups, 2000, nullptr);
  if (!algo.SetSender(parts[1].c_str(), parts[2].c_str(), parts[3].c_str())) {
    algo.SetSender("192.0.2.1", parts[2].c_str(), parts[3].c_str());
  }
  const int result = algo.CheckRecord(parts[0], "fuzz.test");
  if (result < CSPF_Algo::kPass || result > CSPF_Algo::kPermError || result == CSPF_Algo::kNone) std::abort();
  if (algo.Lookups() > kMaxLookups) std::abort();
  return 0;
}
