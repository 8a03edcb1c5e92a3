/*
 * Checks the one-shot migration run by ControlloArchivi against a scratch application folder: old
 * stores are written through CDB_RAM itself and their header patched, the run is made from an INI
 * buffer, and the converted stores are read back with their values and stamps. A result of 1 means
 * the run succeeded and 0 that it failed. The tests cover the web include's key markers, the
 * domain lists, the embargo expiries, bad or unwritable stores, the connection counter seed and
 * the domain-name check that guards list paths.
 */
#include "core/migration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/db_ram.h"
#include "base/utility.h"
#include "core/config.h"
#include "core/countconn.h"
#include "tests/base/file_size_limit.h"
#include "tests/base/scratch_dir.h"

namespace {

// A fixed stamp far in the past: a record still carrying it was left alone, while one stamped at
// or after `started` was rewritten.
constexpr int64_t kOldStamp = 1000000000;
int64_t OldClock() { return kOldStamp; }

struct Value {
  std::string bytes;
  int64_t stamp = 0;
};
using Records = std::vector<std::pair<std::string, std::string>>;

// Raw native-endian bytes of the value, eight of them, the form the old embargo store's values
// take in these tests.
std::string Int64Bytes(int64_t value) {
  std::string out(sizeof value, '\0');
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

class Migration : public ::testing::Test {
protected:
  // Pointing the application path at the scratch root makes the migration find db and www there.
  // `started` is taken before any run, so a later stamp proves a rewrite.
  void SetUp() override {
    SetAppPath(dir.Root().c_str());
    mkdir(dir.Path("db").c_str(), 0700);
    mkdir(dir.Path("www").c_str(), 0700);
    started = static_cast<int64_t>(std::time(nullptr));
  }

  // A store written through the store's own code, stamped long ago; type 1
  // differs from what it writes only in the header's magic.
  void MakeStore(const std::string& name, const Records& records, int type) {
    {
      // The inner block closes the store before its file is read and patched.
      CDB_RAM store;
      store.SetClock(OldClock);
      ASSERT_TRUE(store.Open(name.c_str()));
      for (const auto& [key, value] : records)
        store.Insert(key.c_str(), value.data(), static_cast<int>(value.size()), 0);
      ASSERT_TRUE(store.Save());
    }
    if (type == 1) {
      std::string content = dir.Get(name);
      // The first six bytes are the header's magic; overwriting them turns a current store into a
      // type 1 one.
      content.replace(0, 6, "DBK1.0");
      dir.Put(name, content);
    }
  }

  // Yields 0 when the file cannot be opened, so a missing file and a bad header read the same.
  int TypeOf(const std::string& name) {
    CDB_RAM store;
    return store.Open(name.c_str()) ? store.GetTypeDB() : 0;
  }

  // Yields an empty map when opening or loading fails.
  std::map<std::string, Value> Read(const std::string& name) {
    std::map<std::string, Value> out;
    CDB_RAM store;
    if (!store.Open(name.c_str()) || !store.Load()) return out;
    for (int i = 0; i < store.GetRecordCount(); ++i) {
      const CDB_RAM::RECORD* record = store.GetByIndexPtr(i);
      out[record->key.GetData()] = Value{std::string(record->value, record->len_value), record->datetime};
    }
    return out;
  }

  // An empty INI gives a configuration with no sections, which is enough for the db conversions.
  int Migrate(const std::string& ini = "") {
    config.LoadBuffer(ini.c_str());
    config.ReadConfig();
    return ControlloArchivi(config);
  }

  ScratchDir dir;
  CConfig config;
  int64_t started = 0;
};

// A key is 32 lowercase hex characters.
bool IsKey(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

TEST_F(Migration, WebIncludeGetsARandomKeyInPlaceOfEveryMarker) {
  // The web path mixes a backslash and doubled slashes, and the migration must still reach
  // www/conf.htmch.
  const std::string ini = "[CONFIG]\r\napp_path=" + dir.Root() + "\r\n[WEBGUI]\r\npath=" + dir.Root() + "\\/www//\r\n";
  dir.Put("www/conf.htmch", "var a='<!--key-->';\nvar b='<!--key-->';\n");
  ASSERT_EQ(Migrate(ini), 1);
  const std::string page = dir.Get("www/conf.htmch");
  // Each marker gives way to a 32-character key: 20 bytes of text plus 64.
  ASSERT_EQ(page.size(), std::string("var a='';\nvar b='';\n").size() + 64);
  // Offset 7 is just past "var a='".
  const std::string first = page.substr(7, 32);
  EXPECT_TRUE(IsKey(first)) << page;
  // Both markers get the same key.
  EXPECT_EQ(page, "var a='" + first + "';\nvar b='" + first + "';\n");

  dir.Put("www/conf.htmch", "x<!--key-->");
  ASSERT_EQ(Migrate(ini), 1);
  EXPECT_NE(dir.Get("www/conf.htmch").substr(1), first);  // drawn afresh, not derived from the clock

  // A file starting with the marker, a file without one and an empty file all come back unchanged.
  for (const char* untouched : {"<!--key--> first", "no marker here", ""}) {
    dir.Put("www/conf.htmch", untouched);
    ASSERT_EQ(Migrate(ini), 1);
    EXPECT_EQ(dir.Get("www/conf.htmch"), untouched);
  }
}

TEST_F(Migration, OldDomainListsBecomeTextFlagsStampedNow) {
  // The key "../escape" would lead a list path out of db, to the escape.wb created below.
  MakeStore("db/domain_local.db", {{"example.org", "x"}, {"example.net", "y"}, {"../escape", "z"}}, 1);
  MakeStore("db/example.org.wb",
            {{"a@example.com", std::string(1, '\1')},
             {"b@example.com", std::string(1, '\0')},
             {"c@example.com", "\x07"},
             {"d@example.com", "yes"}},  // not a one-byte flag
            1);
  MakeStore("escape.wb", {{"z@example.com", std::string(1, '\1')}}, 1);
  const std::string outside = dir.Get("escape.wb");

  ASSERT_EQ(Migrate(), 1);
  EXPECT_EQ(TypeOf("db/domain_local.db"), 2);
  const auto domains = Read("db/domain_local.db");
  EXPECT_EQ(domains.size(), 3u);
  EXPECT_EQ(domains.at("example.org").bytes, "x");

  EXPECT_EQ(TypeOf("db/example.org.wb"), 2);
  const auto list = Read("db/example.org.wb");
  // Any nonzero one-byte flag becomes "1" (the 0x07 here too) and a zero byte becomes "0", each
  // restamped.
  const std::pair<const char*, const char*> expected[] = {
      {"a@example.com", "1"}, {"b@example.com", "0"}, {"c@example.com", "1"}};
  for (const auto& [key, flag] : expected) {
    SCOPED_TRACE(key);
    EXPECT_EQ(list.at(key).bytes, flag);
    EXPECT_GE(list.at(key).stamp, started);
  }
  EXPECT_EQ(list.at("d@example.com").bytes, "yes");
  EXPECT_EQ(list.at("d@example.com").stamp, kOldStamp);

  EXPECT_TRUE(dir.Exists("db/example.net.wb"));  // a missing list is created empty
  EXPECT_TRUE(Read("db/example.net.wb").empty());
  EXPECT_EQ(dir.Get("escape.wb"), outside);  // a key that is not a domain name opens nothing
}

// With the domains store already at type 2, its type 1 lists are not converted.
TEST_F(Migration, CurrentDomainsStoreLeavesItsListsAlone) {
  MakeStore("db/domain_local.db", {{"example.org", "x"}}, 2);
  MakeStore("db/example.org.wb", {{"a@example.com", std::string(1, '\0')}}, 1);
  const std::string list = dir.Get("db/example.org.wb");
  ASSERT_EQ(Migrate(), 1);
  EXPECT_EQ(dir.Get("db/example.org.wb"), list);
}

TEST_F(Migration, OldEmbargoExpiriesBecomeDecimalTextWithTheirStamp) {
  // Only eight-byte values are numbers to convert; 4102444800 does not fit in 32 bits.
  MakeStore("db/ip_imbargo.db",
            {{"192.0.2.1", Int64Bytes(42)}, {"192.0.2.2", Int64Bytes(4102444800LL)}, {"192.0.2.3", "1234"}}, 1);
  ASSERT_EQ(Migrate(), 1);
  EXPECT_EQ(TypeOf("db/ip_imbargo.db"), 2);
  const auto embargo = Read("db/ip_imbargo.db");
  EXPECT_EQ(embargo.at("192.0.2.1").bytes, "42");
  EXPECT_EQ(embargo.at("192.0.2.1").stamp, kOldStamp);
  EXPECT_EQ(embargo.at("192.0.2.2").bytes, "4102444800");  // beyond 2038
  EXPECT_EQ(embargo.at("192.0.2.3").bytes, "1234");        // not 8 bytes: unchanged
}

TEST_F(Migration, UnknownHeaderFailsAndARepeatedRunConvertsNothingTwice) {
  MakeStore("db/domain_local.db", {{"example.org", "x"}}, 1);
  MakeStore("db/example.org.wb", {{"a@example.com", std::string(1, '\0')}}, 1);
  dir.Put("db/ip_imbargo.db", "GARBAGE-HEADER");
  EXPECT_EQ(Migrate(), 0);

  // Swapping the garbage store for a valid old one lets the next run succeed over lists the failed
  // run may already have converted.
  std::remove(dir.Path("db/ip_imbargo.db").c_str());
  MakeStore("db/ip_imbargo.db", {{"192.0.2.1", Int64Bytes(7)}}, 1);
  EXPECT_EQ(Migrate(), 1);
  // "0" is not a zero byte: a second pass must not read it as a set flag.
  EXPECT_EQ(Read("db/example.org.wb").at("a@example.com").bytes, "0");
  EXPECT_EQ(Read("db/ip_imbargo.db").at("192.0.2.1").bytes, "7");

  dir.Put("db/domain_local.db", "NOTADB");
  EXPECT_EQ(Migrate(), 0);
}

TEST_F(Migration, AListThatCannotBeWrittenFailsAndKeepsTheOldFiles) {
  // The 3000-byte value makes the list large enough that half its size cuts off the rewrite
  // partway.
  const std::string big(3000, '\1');
  MakeStore("db/domain_local.db", {{"example.org", "x"}}, 1);
  MakeStore("db/example.org.wb", {{"a@example.com", std::string(1, '\1')}, {"big@example.com", big}}, 1);
  const std::string domains = dir.Get("db/domain_local.db");
  const std::string list = dir.Get("db/example.org.wb");
  {
    // The size limit lasts only for this block, so the run after it writes freely.
    FileSizeLimit full_disk(list.size() / 2);
    EXPECT_EQ(Migrate(), 0);
  }
  EXPECT_EQ(dir.Get("db/example.org.wb"), list);
  EXPECT_EQ(dir.Get("db/domain_local.db"), domains);
  // Once the limit is lifted, the untouched old files still convert.
  ASSERT_EQ(Migrate(), 1);
  EXPECT_EQ(Read("db/example.org.wb").at("a@example.com").bytes, "1");
}

TEST_F(Migration, OldConnectionCounterSeedsOnlyAMissingFile) {
  // With no counter file, idconn from [CONFIG] becomes the stored counter.
  ASSERT_EQ(Migrate("[CONFIG]\r\nidconn=250\r\n"), 1);
  EXPECT_EQ(GetAntispamIdConnFromDisk(), 250);
  // Once a counter file exists, a later run keeps its value over idconn.
  ASSERT_TRUE(WriteAntispamIdConnToDisk(99));
  ASSERT_EQ(Migrate("[CONFIG]\r\nidconn=250\r\n"), 1);
  EXPECT_EQ(GetAntispamIdConnFromDisk(), 99);
}

TEST(PlainDomainName, AcceptsOnlyNamesThatStayInTheFolder) {
  const std::pair<const char*, bool> cases[] = {
      {"example.org", true}, {"mail-1.example_co.uk", true},
      {"localhost", true},   {"", false},
      {"../etc", false},     {"a/b", false},
      {"a\\b", false},       {"a..b", false},
      {".hidden", false},    {"a b", false},
      {nullptr, false},
  };
  for (const auto& [name, plain] : cases) {
    SCOPED_TRACE(name == nullptr ? "(null)" : name);
    EXPECT_EQ(IsPlainDomainName(name), plain);
  }
  // A 254-character name is refused even though every character is allowed.
  EXPECT_FALSE(IsPlainDomainName(std::string(254, 'a').c_str()));
}

}  // namespace
