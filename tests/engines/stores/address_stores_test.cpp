/*
 * Tests three address stores against a scratch db folder: an automatic whitelist keyed by a digest
 * of recipient and sender, an IP embargo that takes only address literals and expires records when
 * swept, and a spam-trap list matched by the digest of each recipient. Tests move time by changing
 * g_now, which a store reads through FakeClock once SetClock is called. Records reads the live
 * rows of the whitelist or the embargo through their CDB_RAM base. It brackets the walk with the
 * store's transaction calls and skips deleted rows, so assertions see keys and raw values as
 * stored.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/utility.h"
#include "base/vx_array.h"
#include "engines/stores/autolightwhitelist.h"
#include "engines/stores/ip_imbargo.h"
#include "engines/stores/spam_trap.h"
#include "tests/base/file_size_limit.h"
#include "tests/base/scratch_dir.h"

namespace {

constexpr int64_t kStart = 1700000000;
std::atomic<int64_t> g_now{kStart};
int64_t FakeClock() { return g_now.load(); }

class AddressStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetAppPath(dir.Root().c_str());
    std::filesystem::create_directory(dir.Path("db"));
    // Reset for every test because earlier tests advance g_now.
    g_now = kStart;
  }

  // Live records as key -> value.
  static std::vector<std::pair<std::string, std::string>> Records(CDB_RAM& store) {
    std::vector<std::pair<std::string, std::string>> records;
    // The count and each indexed pointer are read under one transaction, between BiginTranstion
    // and EndTransation.
    store.BiginTranstion();
    for (int n = 0; n < store.GetRecordCount(); ++n) {
      const CDB_RAM::RECORD* r = store.GetByIndexPtr(n);
      // Deleted records still occupy index slots, so they are skipped instead of ending the walk.
      if (r == nullptr || r->isdelete) continue;
      // Values hold 0x02 separators and may be null with len_value 0, so they are copied by
      // length.
      records.emplace_back(r->key.GetData(), std::string(r->value ? r->value : "", r->len_value));
    }
    store.EndTransation();
    return records;
  }

  ScratchDir dir;
};

// ---------------------------------------------------------------- white list

TEST_F(AddressStoreTest, WhiteListKeysPairsByTheDigestOfRecipientAndSender) {
  CAutoLightWhiteList list;
  // Per the digest comment below, the key is taken from the lowercased second argument followed by
  // the first. The value keeps the original case, with the first argument, then 0x02, then the
  // second.
  EXPECT_EQ(list.AddALWL("alice@remote.org", "Bob@Local.com"), 1);
  // hashlib.md5(b"bob@local.comalice@remote.org").hexdigest()
  const auto records = Records(list);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, "ae510b8d225d041577066ccbf6c4f0c4");
  EXPECT_EQ(records[0].second, std::string("alice@remote.org\x02") + "Bob@Local.com");

  // The recipient comes first: the local user asks about a correspondent.
  EXPECT_EQ(list.IsALWL("BOB@local.com", "alice@REMOTE.org"), 1);
  // With the arguments swapped, a different digest is looked up and the pair is not found. An
  // empty or null address also gives 0.
  EXPECT_EQ(list.IsALWL("alice@remote.org", "bob@local.com"), 0);
  EXPECT_EQ(list.IsALWL("", "alice@remote.org"), 0);
  EXPECT_EQ(list.IsALWL("bob@local.com", nullptr), 0);
}

TEST_F(AddressStoreTest, BatvTagIsRemovedOnlyWhenTheWholeTagMatches) {
  const struct {
    const char* from;
    const char* cleaned;
  } cases[] = {
      {"prvs=1234abcd=alice@remote.org", "alice@remote.org"},
      {"PRVS=tag=alice@remote.org", "alice@remote.org"},
      {"prvs=a=b=c@d", "b=c@d"},       // the shortest tag wins
      {"prvs==x@y", "prvs==x@y"},      // empty tag
      {"prvs=abc=@y", "prvs=abc=@y"},  // nothing left before the "@"
      {"prvs=abc=xy", "prvs=abc=xy"},  // no "@" at all
      {"alice@remote.org", "alice@remote.org"},
      {"xprvs=a=b@c", "xprvs=a=b@c"},
  };
  // A leading "prvs=" in any case is removed together with its tag only when a non-empty tag, an
  // "=" and a non-empty part before "@" all follow. In every other case the text is returned as
  // given.
  for (const auto& c : cases) EXPECT_STREQ(CAutoLightWhiteList::CleanSender(c.from).GetData(), c.cleaned) << c.from;

  CAutoLightWhiteList list;
  list.AddALWL("prvs=0011aabb=alice@remote.org", "bob@local.com");
  EXPECT_EQ(list.IsALWL("bob@local.com", "alice@remote.org"), 1);
  // The same cleaning is applied to the first argument of IsALWL, so a tagged form of the local
  // address still finds the pair.
  EXPECT_EQ(list.IsALWL("prvs=99=bob@local.com", "alice@remote.org"), 1);
}

TEST_F(AddressStoreTest, WhiteListRecipientListRules) {
  // The first word is longer than 256 characters and is dropped, while the recipient after it is
  // still recorded.
  const std::string too_long = std::string(257, 'x') + "@l.com c@local.com";
  const struct {
    const char* to;
    int result;
    std::vector<std::string> recorded;  // recipients, in order
  } cases[] = {
      {"alice@remote.org bob@local.com", 1, {"bob@local.com"}},  // the sender itself is skipped
      {" bob@local.com", 1, {}},                                 // leading blank ends the walk
      {"a@local.com  b@local.com", 1, {"a@local.com"}},          // so do two blanks
      {"a@local.com b@local.com", 1, {"a@local.com", "b@local.com"}},
      {"", 0, {}},
      {nullptr, 0, {}},
      {"bad\x01@local.com ok@local.com", 1, {"ok@local.com"}},  // control byte
      {too_long.c_str(), 1, {"c@local.com"}},
  };
  // Reset empties each new list, so only the adds of this case are counted.
  for (const auto& c : cases) {
    CAutoLightWhiteList list;
    list.Reset();
    EXPECT_EQ(list.AddALWL("alice@remote.org", c.to), c.result);
    std::vector<std::string> recipients;
    // The recipient is the text after the first 0x02 of each value. The list is sorted so the
    // comparison does not depend on store order.
    for (const auto& [key, value] : Records(list)) recipients.push_back(value.substr(value.find('\x02') + 1));
    std::sort(recipients.begin(), recipients.end());
    EXPECT_EQ(recipients, c.recorded) << (c.to ? c.to : "(null)");
  }
  CAutoLightWhiteList list;
  list.Reset();
  // An empty sender is refused with 0. A sender containing a newline returns 1 but records
  // nothing.
  EXPECT_EQ(list.AddALWL("", "bob@local.com"), 0);
  EXPECT_EQ(list.AddALWL("al\nice@remote.org", "bob@local.com"), 1);
  EXPECT_TRUE(Records(list).empty());
}

TEST_F(AddressStoreTest, RecordingAPairAgainKeepsItsFirstTimeStamp) {
  CAutoLightWhiteList list;
  list.SetClock(FakeClock);
  // After cleaning, the tagged and untagged senders form the same pair. The second add, an hour
  // later, finds the existing record and leaves its stamp at kStart.
  list.AddALWL("prvs=1=alice@remote.org", "bob@local.com");
  g_now += 3600;
  list.AddALWL("alice@remote.org", "bob@local.com");
  ASSERT_EQ(Records(list).size(), 1u);
  EXPECT_EQ(list.GetByIndexPtr(0)->datetime, kStart);
}

TEST_F(AddressStoreTest, WhiteListPagesAndFilters) {
  CAutoLightWhiteList list;
  list.SetClock(FakeClock);
  // 250 pairs alternate between even and odd recipient domains, so 125 end in "@odd.com".
  for (int i = 0; i < 250; ++i) {
    const std::string to = "user" + std::to_string(i) + (i % 2 ? "@odd.com" : "@even.com");
    list.AddALWL("sender@remote.org", to.c_str());
  }
  // A null page is refused with 0 and nothing is filled.
  EXPECT_EQ(list.ViewALWLDB(nullptr, 10, 0, "", 0), 0);

  const struct {
    int allavota, start;
    const char* search;
    int col;
    int expected;
  } cases[] = {
      {0, -5, "", 0, 100},   // defaults: first page of 100
      {0, 100, "", 0, 101},  // a later page repeats the record at its first position
      {10, 245, "", 0, 6},   // cut at the record count
      {10, 400, "", 0, 1},   // both positions lowered to the count: the last record
      {0, 0, "ODD\\.com$", 2, 100}, {500, 0, "ODD\\.com$", 2, 125}, {500, 0, "odd", 1, 0},  // senders never match
      {500, 0, "^sender@", 1, 250}, {500, 0, "zzz", 3, 250},  // an unknown column filters nothing
      {500, 0, "(", 0, 0},                                    // a broken pattern matches nothing
  };
  // A start above 0 yields one record more than the page size: start 100 with 100 per page gives
  // 101, and start 245 against a count of 250 gives 6. Column 2 is the recipient and column 1 the
  // sender. Patterns ignore case, so "ODD" matches "odd.com". A page size of 0 still caps the
  // filtered result at 100.
  for (const auto& c : cases) {
    VX_Array page;
    EXPECT_EQ(list.ViewALWLDB(&page, c.allavota, c.start, c.search, c.col), 1);
    EXPECT_EQ(page.GetRecordCount(), c.expected) << c.allavota << " " << c.start << " " << c.search << " " << c.col;
  }

  VX_Array page;
  list.ViewALWLDB(&page, 1, 0, "^user7@", 2);
  ASSERT_EQ(page.GetRecordCount(), 1);
  // A row is the stamp, the sender and the recipient, each followed by 0x02.
  EXPECT_EQ(std::string(page.GetByIndexS(0)), std::to_string(kStart) + "\x02sender@remote.org\x02user7@odd.com\x02");
}

// ---------------------------------------------------------------- embargo

TEST_F(AddressStoreTest, EmbargoTakesOnlyAddressLiteralsAndKeepsTheFirstExpiry) {
  // Only IPv4 and IPv6 literals are added. Names, partial or out-of-range addresses, trailing
  // blanks, empty text and path-like text give 0.
  CIP_Imbargo embargo;
  const struct {
    const char* ip;
    int added;
  } cases[] = {
      {"192.0.2.7", 1}, {"2001:db8::1", 1}, {"::1", 1},         {"host.example", 0}, {"192.0.2", 0}, {"192.0.2.7 ", 0},
      {"", 0},          {"../../x", 0},     {"192.0.2.256", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(embargo.AddIP_Imbargo(c.ip, kStart + 100), c.added) << c.ip;
  EXPECT_EQ(embargo.AddIP_Imbargo(nullptr, kStart), 0);

  // Adding an address already present returns 0 and keeps its first expiry. Each stored value is
  // that expiry written in decimal seconds.
  EXPECT_EQ(embargo.AddIP_Imbargo("192.0.2.7", kStart + 999), 0);
  EXPECT_EQ(embargo.GetRealRecordCount(), 3);
  for (const auto& [key, value] : Records(embargo)) EXPECT_EQ(value, std::to_string(kStart + 100)) << key;
  EXPECT_EQ(embargo.IsIpImbargo("192.0.2.7"), 1);
  EXPECT_EQ(embargo.IsIpImbargo("192.0.2.8"), 0);
  EXPECT_EQ(embargo.IsIpImbargo(nullptr), 0);
}

TEST_F(AddressStoreTest, EmbargoSweepDeletesExpiredAndUnreadableRecords) {
  {
    CIP_Imbargo embargo;
    embargo.SetClock(FakeClock);
    embargo.AddIP_Imbargo("192.0.2.1", kStart + 100);
    // An expiry too large for 32 bits survives every sweep.
    embargo.AddIP_Imbargo("192.0.2.2", 4102444800LL * 4);  // far past 2038
    // Insert writes raw values without the checks of AddIP_Imbargo. Both an unreadable value and
    // an empty value are dropped by the first sweep.
    embargo.Insert("192.0.2.3", "soon", 4, 0);             // not a number: expired
    embargo.Insert("192.0.2.4", "", 0, 0);
    const struct {
      int64_t now;
      int first, second, third;
    } sweeps[] = {
        {kStart, 1, 1, 0},
        {kStart + 99, 1, 1, 0},
        {kStart + 100, 0, 1, 0},
    };
    for (const auto& s : sweeps) {
      g_now = s.now;
      EXPECT_TRUE(embargo.SuperSanitary());
      EXPECT_EQ(embargo.IsIpImbargo("192.0.2.1"), s.first) << s.now;
      EXPECT_EQ(embargo.IsIpImbargo("192.0.2.2"), s.second) << s.now;
      EXPECT_EQ(embargo.IsIpImbargo("192.0.2.3"), s.third) << s.now;
    }
  }
  // A new embargo in the same folder loads the file the sweeps saved, and only the far-future
  // record remains in it.
  CIP_Imbargo reloaded;
  const auto records = Records(reloaded);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, "192.0.2.2");
}

TEST_F(AddressStoreTest, EmbargoSweepReportsAFailedSaveAndKeepsTheFile) {
  CIP_Imbargo embargo;
  embargo.SetClock(FakeClock);
  // 201 records give a file larger than the 64-byte cap set below.
  for (int i = 0; i < 200; ++i) embargo.AddIP_Imbargo(("10.0.0." + std::to_string(i)).c_str(), kStart + 10);
  embargo.AddIP_Imbargo("192.0.2.9", kStart + 5);
  // Saving once leaves a file to compare against after the failed sweep.
  ASSERT_TRUE(embargo.Save());
  const std::string before = dir.Get("db/ip_imbargo.db");
  g_now = kStart + 6;
  {
    FileSizeLimit limit(64);
    // While limit is in scope the sweep's save fails, and SuperSanitary reports it by returning
    // false.
    EXPECT_FALSE(embargo.SuperSanitary());
  }
  // The earlier file is unchanged byte for byte, so the failed save neither truncated it nor
  // partly replaced it.
  EXPECT_EQ(dir.Get("db/ip_imbargo.db"), before);
}

// ---------------------------------------------------------------- traps

TEST_F(AddressStoreTest, TrapReplyIsOneNineLineReply) {
  CSpam_trap traps;
  // Every line but the last starts "550-" as a continuation; the last starts "550 ". All lines end
  // in CRLF.
  EXPECT_STREQ(traps.GetRisposta(),
               "550-5.7.1 ...PER ME SI VA NE LA CITTA' DOLENTE,\r\n"
               "550-5.7.1 PER ME SI VA NE L'ETERNO DOLORE,\r\n"
               "550-5.7.1 PER ME SI VA TRA LA PERDUTA GENTE.\r\n"
               "550-5.7.1 GIUSTIZIA MOSSE IL MIO ALTO FATTORE:\r\n"
               "550-5.7.1 FECEMI LA DIVINA POTESTATE,\r\n"
               "550-5.7.1 LA SOMMA SAPIENZA E'L PRIMO AMORE.\r\n"
               "550-5.7.1 DINANZI A ME NON FUR COSE CREATE\r\n"
               "550-5.7.1 SE NON ETERNE, E IO ETERNA DURO.\r\n"
               "550 5.7.1 LASCIATE OGNI SPERANZA, VOI CH'ENTRATE...\r\n");
}

TEST_F(AddressStoreTest, TrapMatchesLowerCasedRecipientsOfTheList) {
  CSpam_trap traps;
  // hashlib.md5(b"trap@x.com").hexdigest()
  traps.VXInsert("9a9f2e81571b17c4450677222fc7c1db", "1", 0);
  // The list is split on single spaces. A leading blank or a double blank ends the walk before the
  // trap is reached. A tab stays part of the word, so that word does not match. A trailing blank
  // does not stop the match.
  const struct {
    const char* list;
    int hit;
  } cases[] = {
      {"trap@x.com", 1},  {"TRAP@X.Com", 1},   {"a@x.com trap@x.com", 1}, {"a@x.com  trap@x.com", 0},
      {" trap@x.com", 0}, {"trap@x.com\t", 0}, {"trap@x.com ", 1},        {"", 0},
      {nullptr, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(traps.IsSpamTrap(c.list), c.hit) << (c.list ? c.list : "(null)");
}

}  // namespace
