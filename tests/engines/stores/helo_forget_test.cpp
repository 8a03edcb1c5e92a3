// The HELO store rebuilt from a real name server's MX and A records, and
// from a scripted one slow enough to look inside a rebuild.
#include "engines/stores/helo_forget.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "base/utility.h"
#include "engines/dns/dns.h"
#include "tests/base/scratch_dir.h"
#include "tests/engines/dns/dnsmasq_suite.h"
#include "tests/engines/dns/zone_resolver.h"

namespace {

// The loopback address the suite's dnsmasq listens on; WhoIsI in the fixture tests asks it through
// `dns`.
constexpr const char* kAddress = "127.0.0.56";
// Passed to WhoIsI as the store's own address; mx2.example.test and both two.test MX hosts resolve
// to it, mx1.example.test does not.
constexpr const char* kOwnIp = "192.0.2.10";

// Builds the domain list whose MX hosts WhoIsI looks up; an empty list gives a table of fixed keys
// only.
Vector<String> Domains(std::initializer_list<const char*> names) {
  Vector<String> list;
  for (const char* n : names) list.append(String(n));
  return list;
}

// Returns the stored value for key, or an empty string when Find gives a negative index or the
// record has no value; the value is copied out before EndTransation closes the transaction.
std::string ValueOf(CDB_RAM& store, const char* key) {
  std::string value;
  store.BiginTranstion();
  const int index = store.Find(key, 0);
  const CDB_RAM::RECORD* record = index < 0 ? nullptr : store.GetByIndexPtr(index);
  if (record != nullptr && record->value != nullptr)
    value.assign(record->value, static_cast<size_t>(record->len_value));
  store.EndTransation();
  return value;
}

class HeloStore : public DnsmasqSuite {
protected:
  static void SetUpTestSuite() {
    // example.test has one MX host elsewhere and one here, the second named in mixed case;
    // two.test has two MX hosts that both point here; none.test is local but has no records.
    StartServer(kAddress, {
                              "--local=/example.test/",
                              "--local=/two.test/",
                              "--local=/none.test/",
                              "--host-record=mx1.example.test,192.0.2.99",
                              "--host-record=mx2.example.test,192.0.2.10",
                              "--mx-host=example.test,mx1.example.test,10",
                              "--mx-host=example.test,MX2.Example.Test,20",
                              "--host-record=mxa.two.test,192.0.2.10",
                              "--host-record=mxb.two.test,192.0.2.10",
                              "--mx-host=two.test,mxa.two.test,10",
                              "--mx-host=two.test,mxb.two.test,20",
                          });
  }

  void SetUp() override {
    DnsmasqSuite::SetUp();
    // Runs after the base setup, so each test gets a store of its own.
    helo = std::make_unique<CHeloForget>();
  }

  std::unique_ptr<CHeloForget> helo;
};

TEST_F(HeloStore, OwnNamesAddressesAndMxHostsAreRefused) {
  // WhoIsI returns 1 when it has rebuilt the table.
  ASSERT_EQ(helo->WhoIsI(kOwnIp, "MAIL.EXAMPLE.ORG", dns.get(), Domains({"example.test", "two.test", "none.test"})), 1);
  struct Case {
    const char* greeting;
    bool refused;
  } cases[] = {
      {"192.0.2.10", true},
      {"[192.0.2.10]", true},
      {"'192.0.2.10'", true},
      {"friends", true},
      {"localhost", true},
      {"LOCALHOST", true},
      {"MAIL.EXAMPLE.ORG", true},
      {"mail.example.org", true},
      {"mx2.example.test", true},   // the MX host that points here, lower-cased
      {"mx1.example.test", false},  // another server's
      {"example.org", false},
      {"192.0.2.1", false},
      {"", false},
  };
  // Refused: the own address bare, in brackets or in quotes, the fixed names in any case, the own
  // name in any case, and the MX host that resolves here.
  for (const Case& c : cases) EXPECT_EQ(helo->IsForgetHelo(c.greeting), c.refused) << c.greeting;
  EXPECT_FALSE(helo->IsForgetHelo(nullptr));
  // At most one MX host per domain.
  EXPECT_NE(helo->IsForgetHelo("mxa.two.test"), helo->IsForgetHelo("mxb.two.test"));

  // The stored value tells why a key is refused: the own address for an MX host and "friends", the
  // loopback address for localhost, and the own name as it was given.
  EXPECT_EQ(ValueOf(*helo, "mx2.example.test"), kOwnIp);
  EXPECT_EQ(ValueOf(*helo, "localhost"), "127.0.0.1");
  EXPECT_EQ(ValueOf(*helo, "mail.example.org"), "MAIL.EXAMPLE.ORG");
  EXPECT_EQ(ValueOf(*helo, "friends"), kOwnIp);
  // 8 = mx2.example.test, one of the two two.test hosts, and six fixed keys, one of them the own
  // name.
  EXPECT_EQ(helo->GetRealRecordCount(), 8);  // two MX hosts, six fixed keys

  // The table is saved: a new store finds it.
  helo.reset();
  // Built from the saved table, with no WhoIsI call.
  CHeloForget reloaded;
  EXPECT_TRUE(reloaded.IsForgetHelo("mx2.example.test"));
  EXPECT_TRUE(reloaded.IsForgetHelo("[192.0.2.10]"));
}

TEST_F(HeloStore, ARebuildReplacesTheTableAndAnEmptyAddressChangesNothing) {
  ASSERT_EQ(helo->WhoIsI(kOwnIp, "mail.example.org", dns.get(), Domains({"example.test"})), 1);
  // An empty or null address is refused with 0, and the table keeps its entries.
  EXPECT_EQ(helo->WhoIsI("", "other.example.org", dns.get(), Domains({})), 0);
  EXPECT_EQ(helo->WhoIsI(nullptr, "other.example.org", dns.get(), Domains({})), 0);
  EXPECT_TRUE(helo->IsForgetHelo("mail.example.org"));
  // A refused call leaves IsRefresh false.
  EXPECT_FALSE(helo->IsRefresh.load());

  // A rebuild with another address and an empty own name replaces every old entry.
  ASSERT_EQ(helo->WhoIsI("192.0.2.99", "", dns.get(), Domains({"example.test"})), 1);
  EXPECT_FALSE(helo->IsForgetHelo("mail.example.org"));
  EXPECT_FALSE(helo->IsForgetHelo("192.0.2.10"));
  EXPECT_FALSE(helo->IsForgetHelo("mx2.example.test"));
  EXPECT_TRUE(helo->IsForgetHelo("mx1.example.test"));
  EXPECT_TRUE(helo->IsForgetHelo("[192.0.2.99]"));
  // 6 = mx1.example.test plus the five fixed keys left without the own name.
  EXPECT_EQ(helo->GetRealRecordCount(), 6);  // an empty own name adds nothing
}

TEST(HeloStoreRebuild, LookupsDuringASlowRebuildSeeTheOldTableAndASecondRebuildIsRefused) {
  ZoneResolver resolver;
  // Zone keys are the name and the query type: 15 for MX, 1 for A.
  resolver.zone["slow.test 15"] = [](Wire& w) { w.Mx(10, "mx.slow.test"), ZoneResolver::Answers(w, 1); };
  resolver.zone["mx.slow.test 1"] = [](Wire& w) { w.A(60, {192, 0, 2, 10}), ZoneResolver::Answers(w, 1); };
  CHeloForget helo;
  ASSERT_EQ(helo.WhoIsI(kOwnIp, "mail.example.org", resolver.dns.get(), Domains({})), 1);

  // Holds the rebuild's DNS queries long enough for lookups to run inside it.
  resolver.delay_ms = 300;
  std::atomic<int> rebuilt{-1};
  std::thread rebuild(
      [&] { rebuilt = helo.WhoIsI(kOwnIp, "mail.example.org", resolver.dns.get(), Domains({"slow.test"})); });
  ASSERT_TRUE(resolver.server.Received(1));  // the rebuild waits on the DNS now
  // A second rebuild started while one is running returns 0.
  EXPECT_EQ(helo.WhoIsI(kOwnIp, "mail.example.org", resolver.dns.get(), Domains({})), 0);
  int lookups = 0;
  // Until the rebuild ends, lookups still answer from the table built before it.
  while (rebuilt.load() == -1) {
    EXPECT_TRUE(helo.IsForgetHelo("friends"));
    EXPECT_TRUE(helo.IsForgetHelo("mail.example.org"));
    ++lookups;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  rebuild.join();
  EXPECT_EQ(rebuilt.load(), 1);
  EXPECT_GT(lookups, 0);
  EXPECT_TRUE(helo.IsForgetHelo("mx.slow.test"));
  EXPECT_EQ(resolver.server.Count(), 2);  // one rebuild asked: MX, then A
}

}  // namespace
