/*
 * Keeps a table of greeting names that denote this server. WhoIsI gathers them into a vector
 * without touching the store, including MX hosts of local domains whose first address is the own
 * address. Replace then swaps the table in one transaction and Save writes it out. IsForgetHelo
 * looks up a lower-cased greeting by key, and IsRefresh lets only one rebuild run at a time.
 */
#include "engines/stores/helo_forget.h"

#include "engines/dns/dns.h"

namespace {

const char* Text(const String& s) { return s.GetData() != nullptr ? s.GetData() : ""; }

// The value of the first A answer of name, "" when there is none.
String FirstAddress(CDns* dns, const char* name) {
  CDnsRES_RECORD rec(CDnsRES_RECORD::kMinSize);
  if (dns->QueryDns(name, &rec, DNS_A) != 1) return String();
  for (int i = 0; i < rec.ListDnsRR.GetSize(); ++i)
    if (rec.ListDnsRR.GetAt(i).Type == DNS_A) return rec.ListDnsRR.GetAt(i).RData;
  return String();
}

}  // namespace

CHeloForget::CHeloForget() {
  if (Open(kStoreFile)) Load();
}

String CHeloForget::OwnExchange(CDns* dns, const char* domain, const char* myip) {
  CDnsRES_RECORD rec(CDnsRES_RECORD::kMinSize);
  if (dns->QueryDns(domain, &rec, DNS_MX) != 1) return String();
  for (int i = 0; i < rec.ListDnsRR.GetSize(); ++i) {
    const CDnsRES_RECORD::DnsRR& rr = rec.ListDnsRR.GetAt(i);
    if (rr.Type != DNS_MX) continue;
    String exchange = rr.RData;
    exchange.MakeLower();
    exchange.Trim();
    if (exchange.IsEmpty()) continue;
    // The host counts only when its first A answer equals myip compared as text.
    if (FirstAddress(dns, Text(exchange)) == myip) return exchange;
  }
  return String();
}

void CHeloForget::Replace(const Vector<Entry>& entries) {
  BiginTranstion();
  Reset();
  for (int i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    // The first value of a key stays (an MX host named like a fixed key).
    VXInsert(Text(e.key), Text(e.value), 0);
  }
  EndTransation();
}

int CHeloForget::WhoIsI(const char* myip, const char* myname, CDns* dns, Vector<String> local_domains) {
  if (myip == nullptr || *myip == '\0') return 0;
  // exchange returns the old value, so a concurrent caller sees true and returns 0 without
  // touching the table.
  if (IsRefresh.exchange(true)) return 0;

  Vector<Entry> entries;
  auto add = [&entries](const char* key, const char* value) {
    Entry e;
    e.key = key;
    e.key.MakeLower();
    e.value = value;
    entries.append(e);
  };
  // MX hosts are added first so that, under Replace's first-value rule, they keep myip when a
  // fixed key has the same name.
  for (int i = 0; dns != nullptr && i < local_domains.size(); ++i) {
    const String exchange = OwnExchange(dns, Text(local_domains[i]), myip);
    if (!exchange.IsEmpty()) add(Text(exchange), myip);
  }
  const String ip(myip);
  if (myname != nullptr && *myname != '\0') add(myname, myname);
  add(myip, myip);
  add(Text(String("[") + ip + "]"), myip);
  add(Text(String("'") + ip + "'"), myip);
  add("friends", myip);
  add("localhost", "127.0.0.1");

  Replace(entries);
  // A failed save is only logged; the rebuilt table stays in use and 1 is still returned.
  if (!Save()) GetLog()->LogS(1, "HELO store not saved: the table is kept in memory", __FILE__, __func__, "SYS", 0);
  IsRefresh.store(false);
  return 1;
}

bool CHeloForget::IsForgetHelo(const char* helo) {
  if (helo == nullptr) return false;
  String key(helo);
  key.MakeLower();
  // An empty greeting is never found.
  return !key.IsEmpty() && Find(Text(key), 0) >= 0;
}
