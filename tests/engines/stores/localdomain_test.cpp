/*
 * Tests the local-domain list end to end against files in a scratch folder. The covered behaviour
 * includes loading from a template and the stored list, trimming, lower-casing and checking host
 * names, per-domain settings files and tables, deletion, failed saves, and the lookups used while
 * handling mail. SetUp points the application path at the scratch folder, and each test writes the
 * template before SuperLoad, because a load without it fails. Names and Notes read back what a
 * list holds and what it logged, and Snapshot compares the whole folder tree before and after an
 * operation.
 */
#include "engines/stores/localdomain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/logsimple.h"
#include "base/utility.h"
#include "tests/base/file_size_limit.h"
#include "tests/base/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Every [domain] in ADD_VARIABLES is replaced by the domain's name, each time it occurs. ADD_DBRAM
// maps table names to files under app/db: wbip and lover are per domain, while shared.db is one
// file for all domains. A domain loaded with only this template reports property 7 from proprieta.
constexpr const char* kTemplate =
    "[ADD_VARIABLES]\n"
    "proprieta=7\n"
    "greeting=hello [domain] and [domain]\n"
    "[ADD_DBRAM]\n"
    "wbip=[domain]_wbip.db\n"
    "lover=lover/[domain].db\n"
    "shared=shared.db\n"
    "[OTHER]\n"
    "ignored=1\n";

// A file that cannot be opened reads as an empty string.
std::string Content(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every entry under root (relative path -> content), to prove that nothing
// was created, changed or removed.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  // Folders are recorded as "<dir>", so creating or removing an empty folder also changes the
  // snapshot.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    files[fs::relative(entry.path(), root).string()] = entry.is_regular_file() ? Content(entry.path()) : "<dir>";
  return files;
}

class LocalDomainTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The lover folder exists in advance because the template's "lover/[domain].db" places table
    // files in it.
    fs::create_directories(dir.Path("app/db/lover"));
    // Relative store paths such as "db/domain_local.db" resolve under this folder, so every file
    // the list writes lands in the scratch tree.
    SetAppPath(dir.Path("app").c_str());
  }

  // This is the template file that SuperLoad needs and reads on every load.
  void PutTemplate(const std::string& text) const { dir.Put("app/db/local_domain_add_config.vxtemplate", text); }
  bool Exists(const std::string& name) const { return dir.Exists("app/db/" + name); }

  // A list loaded with the standard template and the given domains saved.
  void MakeList(CLocalDomain& list, std::initializer_list<const char*> domains) const {
    PutTemplate(kTemplate);
    // An ASSERT failing here ends only this helper, not the test that called it, although gtest
    // still marks the test as failed.
    ASSERT_TRUE(list.SuperLoad());
    // InsertDomain returns a value of 0 or more on success and -1 on refusal.
    for (const char* domain : domains) ASSERT_GE(list.InsertDomain(domain), 0) << domain;
    ASSERT_TRUE(list.SuperSave());
  }

  static std::vector<std::string> Names(CLocalDomain& list) {
    std::vector<std::string> names;
    Vector<String> held = list.GetLocalDomainNames();
    for (int i = 0; i < held.size(); ++i) names.push_back(held[i].GetData());
    return names;
  }

  static std::vector<std::string> Notes(CLocalDomain& list) {
    std::vector<std::string> notes;
    CLogSimple* log = list.GetLog();
    // The log entries are read between the log's StartSession and EndSession calls.
    log->StartSession();
    for (int i = 0; i < log->m_logs.GetSize(); ++i)
      notes.push_back(std::to_string(log->m_logs.GetAt(i).loglevel) + " " + log->m_logs.GetAt(i).message.GetData());
    log->EndSession();
    return notes;
  }

  ScratchDir dir;
};

// On insert, blanks are trimmed and letters lower-cased, so "  Example.COM " is stored as
// "example.com" and both later spellings count as duplicates that return -1.
TEST_F(LocalDomainTest, NamesAreNormalisedAndFoundWhateverTheCase) {
  CLocalDomain list;
  MakeList(list, {"  Example.COM "});
  EXPECT_EQ(list.InsertDomain("example.com"), -1);
  EXPECT_EQ(list.InsertDomain(" EXAMPLE.com"), -1);

  // Lookups normalise their argument the same way, so this mixed-case name with a trailing blank
  // finds the stored entry.
  const auto conf = list.GetDomain("eXample.com ");
  ASSERT_NE(conf, nullptr);
  EXPECT_STREQ(conf->GetDomainName().GetData(), "example.com");

  const struct {
    const char* argument;
    int local;
  } domains[] = {{"EXAMPLE.COM", 7}, {"  example.com  ", 7}, {"other.com", -1}, {"", -1}, {nullptr, -1}};
  // IsLocalDomain returns the domain's property, here 7 from the template, and returns -1 for an
  // unknown, empty or null name.
  for (const auto& c : domains) EXPECT_EQ(list.IsLocalDomain(c.argument), c.local) << (c.argument ? c.argument : "");

  const struct {
    const char* address;
    int local;
  } addresses[] = {
      {"User@EXAMPLE.com", 7},   {"user@", -1},
      {"@example.com", -1},      {"a@b@example.com", -1},  // the domain part is "b@example.com"
      {"@x@example.com", 7},                               // the "@" before it needs a character before it
      {"user@example.com\n", 7}, {"us\ner@example.com", -1},
      {"example.com", -1},       {nullptr, -1},
  };
  // A trailing newline is trimmed like a blank, but a newline inside the local part makes the
  // address non-local.
  for (const auto& c : addresses)
    EXPECT_EQ(list.IsLocalDomainByRCPTO(c.address), c.local) << (c.address ? c.address : "(null)");
}

// Names that are not host names are refused by insert, lookup and delete alike, and they leave the
// folder tree exactly as it was.
TEST_F(LocalDomainTest, NamesThatAreNotHostNamesAreRefusedAndTouchNoFile) {
  CLocalDomain list;
  MakeList(list, {"good.com"});
  // A label of 64 characters is one over the 63 a host-name label may hold.
  const std::string long_label = std::string(64, 'a') + ".com";
  std::string too_long;
  while (too_long.size() < 254) too_long += "abcdefghi.";
  // Ten-character pieces reach 260 characters, and the cut to 250 plus "x.com" gives 255, two over
  // the 253 a host name may hold.
  too_long = too_long.substr(0, 250) + "x.com";  // 255 characters
  const std::string names[] = {"../../etc/cron.d/x",
                               "a/b",
                               "/abs",
                               "..",
                               "a..b",
                               ".a",
                               "-a.com",
                               "a-.com",
                               "a_b.com",
                               "x\n.com",
                               "a.com.",
                               "a b.com",
                               "a\tb.com",
                               long_label,
                               too_long,
                               ""};
  const auto before = Snapshot(dir.Root());
  for (const std::string& name : names) {
    EXPECT_EQ(list.InsertDomain(name.c_str()), -1) << name;
    EXPECT_EQ(list.GetDomain(name.c_str()), nullptr) << name;
    EXPECT_EQ(list.DeleteDomain(name.c_str()), 0) << name;
  }
  // The list was already saved by MakeList, so this save rewrites the same contents and the
  // snapshot must still match.
  EXPECT_TRUE(list.SuperSave());
  EXPECT_EQ(Snapshot(dir.Root()), before);

  // The longest names that are still host names, as far as the names of
  // their files fit in a folder (255 bytes): "<name>_wbip.db" is the longest
  // of this template's.
  const auto name_of = [](size_t size) {
    // Four labels of 63 letters give 255 characters, and taking the tail keeps whole labels except
    // the first. For 247 that first label shrinks to 55 letters.
    std::string name =
        std::string(63, 'c') + "." + std::string(63, 'd') + "." + std::string(63, 'e') + "." + std::string(63, 'f');
    return name.substr(name.size() - size);
  };
  const std::string label63 = std::string(63, 'b') + ".com";
  // Accepted cases: 247 characters plus "_wbip.db" is exactly 255 bytes, a hyphen inside a label
  // and a digit in the last label are allowed, and a single label is allowed.
  for (const std::string& name : {label63, name_of(247), std::string("a-b.c0m"), std::string("x")})
    EXPECT_GE(list.InsertDomain(name.c_str()), 0) << name;
  // A 248-character name gives a 256-byte "<name>_wbip.db", and 253 is still a valid host-name
  // length, yet both names are refused for their file names.
  for (const size_t size : {248u, 253u}) {
    const std::string name = name_of(size);
    EXPECT_EQ(list.InsertDomain(name.c_str()), -1) << size;
    // The refusal is the latest log entry, at level 1.
    EXPECT_EQ(Notes(list).back(),
              "1 local domain " + name + " refused: the name of one of its files would pass 255 bytes");
  }
}

// A domain of any name the list takes is saved and read back; the longest
// (251 characters: "<name>.cfg" is 255 bytes) with tables on shared paths.
TEST_F(LocalDomainTest, TheLongestNamesAreSavedAndReadBack) {
  // This template has no per-domain table path, so the limit comes only from "<name>.cfg".
  PutTemplate("[ADD_VARIABLES]\nnote=none\n[ADD_DBRAM]\nshared=shared.db\n");
  std::string name;
  while (name.size() < 251) name += std::string(49, 'a' + name.size() / 50) + ".";
  name = name.substr(0, 247) + ".org";
  ASSERT_EQ(name.size(), 251u);
  {
    CLocalDomain list;
    ASSERT_TRUE(list.SuperLoad());
    ASSERT_GE(list.InsertDomain(name.c_str()), 0);
    // SetVar only changes variables the template declares, and "note" is one of them.
    list.GetDomain(name.c_str())->SetVar("note", "kept");
    EXPECT_TRUE(list.SaveDomain(name.c_str()));
    EXPECT_NE(dir.Get("app/db/" + name + ".cfg").find("note=kept"), std::string::npos);
    EXPECT_TRUE(list.SuperSave());
    // One more character makes "<name>.cfg" 256 bytes, so the insert is refused.
    EXPECT_EQ(list.InsertDomain(("a" + name).c_str()), -1);
  }
  // A new list reads the name from the stored list and the variable from the domain's .cfg file.
  CLocalDomain reloaded;
  ASSERT_TRUE(reloaded.SuperLoad());
  ASSERT_NE(reloaded.GetDomain(name.c_str()), nullptr);
  EXPECT_STREQ(reloaded.GetDomain(name.c_str())->GetVar("note").GetData(), "kept");
}

TEST_F(LocalDomainTest, StoredNamesThatAreNotHostNamesAreSkipped) {
  {
    // Writing the store directly puts names in the list that InsertDomain would have refused.
    CDB_RAM store;
    ASSERT_TRUE(store.Open("db/domain_local.db"));
    const int32_t property = 3;
    for (const char* name : {"../../etc/cron.d/x", "good.com", "bad name.com"})
      ASSERT_EQ(store.Insert(name, &property, 4, 0), 1);
    ASSERT_TRUE(store.Save());
  }
  PutTemplate(kTemplate);
  const auto before = Snapshot(dir.Root());
  CLocalDomain list;
  ASSERT_TRUE(list.SuperLoad());
  // The result is 7, not the stored 3, because good.com has no .cfg file yet and proprieta comes
  // from the template.
  EXPECT_EQ(list.IsLocalDomain("good.com"), 7);
  EXPECT_EQ(list.IsLocalDomain("../../etc/cron.d/x"), -1);
  EXPECT_EQ(list.GetDomain("bad name.com"), nullptr);
  EXPECT_EQ(Names(list), std::vector<std::string>{"good.com"});
  int skipped = 0;
  // Each skipped stored name adds one level-1 "local domain" note, which gives two for the two bad
  // names.
  for (const std::string& note : Notes(list)) skipped += note.rfind("1 local domain", 0) == 0 ? 1 : 0;
  EXPECT_EQ(skipped, 2);
  // Only the valid domain's files appeared (and the table all domains share).
  auto after = Snapshot(dir.Root());
  // Files that existed before the load are dropped from the comparison, along with the table all
  // domains share, so only files created for a domain remain.
  for (const auto& [path, content] : before) after.erase(path);
  after.erase("app/db/shared.db");
  for (const auto& [path, content] : after) EXPECT_NE(path.find("good.com"), std::string::npos) << path;
}

TEST_F(LocalDomainTest, TemplateGivesDefaultsTablesAndLeavesOutUnsafePaths) {
  // Five table lines are unusable: a path going up, an absolute path, an empty path, a second use
  // of a path already taken, and a path escaping through "..". The "=nameless" line has no
  // variable name.
  PutTemplate(
      "[ADD_VARIABLES]\n"
      "greeting=hello [domain] and [domain]\n"
      "=nameless\n"
      "[ADD_DBRAM]\n"
      "a_up=../x.db\n"
      "b_abs=/etc/x.db\n"
      "c_empty=\n"
      "d_first=shared.db\n"
      "e_again=shared.db\n"
      "f_own=[domain].tab\n"
      "g_deep=x/../../y.db\n");
  CLocalDomain list;
  ASSERT_TRUE(list.SuperLoad());
  ASSERT_GE(list.InsertDomain("a.com"), 0);
  ASSERT_GE(list.InsertDomain("b.com"), 0);
  const auto a = list.GetDomain("a.com");
  EXPECT_STREQ(a->GetVar("greeting").GetData(), "hello a.com and a.com");
  EXPECT_STREQ(list.GetDomain("b.com")->GetVar("greeting").GetData(), "hello b.com and b.com");
  for (const char* table : {"a_up", "b_abs", "c_empty", "e_again", "g_deep"})
    EXPECT_EQ(a->GetDBRAM(table), nullptr) << table;
  EXPECT_NE(a->GetDBRAM("d_first"), nullptr);
  EXPECT_NE(a->GetDBRAM("f_own"), nullptr);
  // A path containing [domain] gives each domain its own table object and file.
  EXPECT_NE(a->GetDBRAM("f_own"), list.GetDomain("b.com")->GetDBRAM("f_own"));
  EXPECT_TRUE(Exists("a.com.tab"));
  EXPECT_TRUE(Exists("b.com.tab"));
  // None of the refused paths produced a file outside the db folder.
  EXPECT_FALSE(fs::exists(dir.Path("app/x.db")));
  EXPECT_FALSE(fs::exists(dir.Path("y.db")));
  int left_out = 0;
  for (const std::string& note : Notes(list)) left_out += note.find("left out") != std::string::npos ? 1 : 0;
  // The count of five matches the five refused tables exactly.
  EXPECT_EQ(left_out, 5);

  // Variables: unknown names read "" and are not created by SetVar.
  a->SetVar("nothing", "x");
  EXPECT_STREQ(a->GetVar("nothing").GetData(), "");
  // Without "proprieta" anywhere a domain is local with property 0.
  EXPECT_EQ(list.IsLocalDomain("a.com"), 0);
}

// A damaged template or settings file is read as far as it goes (a header
// without "]" leaves its lines in the section before), and what was skipped
// is told at level 0 with the file and the line, at every load; a missing
// template is told at level 0 too.
TEST_F(LocalDomainTest, SkippedLinesOfTheTemplateAndTheSettingsAreTold) {
  {
    CLocalDomain list;
    // The list is saved once with the standard template, so a.com and its .cfg file exist for the
    // damaged files below.
    MakeList(list, {"a.com"});
  }
  const std::string templ = dir.Path("app/db/local_domain_add_config.vxtemplate");
  const std::string settings = dir.Path("app/db/a.com.cfg");
  PutTemplate("[ADD_VARIABLES]\nproprieta=7\n[ADD_DBRAM\nwbip=[domain]_wbip.db\n");
  dir.Put("app/db/a.com.cfg", std::string("[CFG]\r\nproprieta=3\r\nnote=x") + '\0' + "y\r\n");
  const std::vector<std::string> told = {
      "0 Domain template " + templ + " line 3 skipped: a \"[\" without its \"]\" on the same line",
      "0 Domain settings file " + settings + " line 3: 4 bytes skipped from a NUL byte on"};
  CLocalDomain list;
  ASSERT_TRUE(list.SuperLoad());
  EXPECT_EQ(Notes(list), told);
  EXPECT_EQ(list.IsLocalDomain("a.com"), 3);
  EXPECT_EQ(list.GetDomain("a.com")->GetDBRAM("wbip"), nullptr);
  EXPECT_STREQ(list.GetDomain("a.com")->GetVar("wbip").GetData(), "a.com_wbip.db");
  // The log is cleared so the second load is shown to repeat the same two notes rather than keep
  // the old ones.
  list.GetLog()->m_logs.RemoveAll();
  ASSERT_TRUE(list.SuperLoad());
  EXPECT_EQ(Notes(list), told);

  list.GetLog()->m_logs.RemoveAll();
  fs::remove(templ);
  // Without the template the load fails and says so with a single level-0 note.
  EXPECT_FALSE(list.SuperLoad());
  EXPECT_EQ(Notes(list),
            std::vector<std::string>{"0 Domain template " + templ + " cannot be read: local domains not loaded"});
}

TEST_F(LocalDomainTest, SettingsAreSavedPerDomainAndReadBack) {
  CLocalDomain list;
  MakeList(list, {"a.com", "b.com"});
  auto a = list.GetDomain("a.com");
  a->SetVar("greeting", "hi");
  a->SetVar("proprieta", "12");
  a->GetDBRAM("wbip")->VXInsert("x@y.org", "1", 0);
  // SaveDomain writes a.com.cfg with the changed variables.
  EXPECT_TRUE(list.SaveDomain("a.com"));
  // SaveDomain matches the name exactly, without trimming or lower-casing, so "A.com" finds
  // nothing.
  EXPECT_FALSE(list.SaveDomain("A.com"));  // taken exactly as given
  EXPECT_NE(dir.Get("app/db/a.com.cfg").find("greeting=hi"), std::string::npos);

  // SuperSave keeps the live configurations and their unsaved changes.
  auto b = list.GetDomain("b.com");
  b->SetVar("greeting", "unsaved");
  ASSERT_TRUE(list.SuperSave());
  // SuperSave keeps the same configuration object, so the pointer taken earlier is unchanged.
  EXPECT_EQ(list.GetDomain("b.com"), b);
  EXPECT_STREQ(b->GetVar("greeting").GetData(), "unsaved");

  // SuperLoad re-reads every file.
  ASSERT_TRUE(list.SuperLoad());
  // SuperLoad replaces every configuration object. b.com never saved its change, so it is back to
  // the template value.
  EXPECT_NE(list.GetDomain("b.com"), b);
  EXPECT_STREQ(list.GetDomain("b.com")->GetVar("greeting").GetData(), "hello b.com and b.com");
  EXPECT_STREQ(list.GetDomain("a.com")->GetVar("greeting").GetData(), "hi");
  EXPECT_EQ(list.IsLocalDomain("a.com"), 12);
  // Find returns 0 for a key that is present, so the row inserted before the saves was read back
  // from disk.
  EXPECT_EQ(list.GetDomain("a.com")->GetDBRAM("wbip")->Find("x@y.org", 0), 0);
  // The configuration a caller kept is still whole after the reload.
  EXPECT_STREQ(a->GetVar("greeting").GetData(), "hi");
}

TEST_F(LocalDomainTest, DeleteRemovesOnlyTheDomainsOwnFiles) {
  CLocalDomain list;
  MakeList(list, {"a.com", "b.com", "c.com"});
  // Each domain gets its .cfg file, so the delete below has a settings file to remove as well as
  // tables.
  for (const char* domain : {"a.com", "b.com", "c.com"}) ASSERT_TRUE(list.SaveDomain(domain));
  const auto b = list.GetDomain("b.com");
  const auto c = list.GetDomain("c.com");
  const auto a = list.GetDomain("a.com");
  CDB_RAM* a_wbip = a->GetDBRAM("wbip");
  ASSERT_TRUE(Exists("a.com.cfg") && Exists("a.com_wbip.db") && Exists("lover/a.com.db") && Exists("shared.db"));

  // Delete normalises the name as insert does and returns 1 for one domain removed. A second
  // delete finds nothing and returns 0.
  EXPECT_EQ(list.DeleteDomain(" A.COM"), 1);
  EXPECT_EQ(list.DeleteDomain("a.com"), 0);
  EXPECT_FALSE(Exists("a.com.cfg"));
  EXPECT_FALSE(Exists("a.com_wbip.db"));
  EXPECT_FALSE(Exists("lover/a.com.db"));
  EXPECT_TRUE(Exists("shared.db"));  // every domain's
  EXPECT_TRUE(Exists("b.com.cfg") && Exists("b.com_wbip.db"));

  EXPECT_EQ(list.GetDomain("a.com"), nullptr);
  EXPECT_EQ(list.GetDomain("b.com"), b);
  EXPECT_EQ(list.GetDomain("c.com"), c);
  EXPECT_EQ(list.IsLocalDomain("c.com"), 7);
  // A table taken before the delete stays usable but writes no file again.
  EXPECT_EQ(a_wbip->VXInsert("k", "1", 0), 1);
  EXPECT_FALSE(a_wbip->Save());
  EXPECT_FALSE(Exists("a.com_wbip.db"));
  EXPECT_EQ(a->GetDBRAM("wbip"), nullptr);

  CLocalDomain reloaded;
  ASSERT_TRUE(reloaded.SuperLoad());
  // The saved list no longer holds a.com.
  EXPECT_EQ(Names(reloaded), (std::vector<std::string>{"b.com", "c.com"}));
}

TEST_F(LocalDomainTest, ConfigurationWithoutAValidNameTouchesNoFile) {
  CLocalDomain list;
  MakeList(list, {"a.com"});
  ASSERT_TRUE(list.SaveDomain("a.com"));
  const auto before = Snapshot(dir.Root());
  // A configuration with no name, or with a name that is not a host name, refuses Save, and
  // DeleteFile removes nothing.
  CDomainConf empty;
  EXPECT_FALSE(empty.Save());
  empty.DeleteFile();
  CDomainConf renamed;
  renamed.SetDomainName("../a.com");
  EXPECT_FALSE(renamed.Save());
  renamed.DeleteFile();
  EXPECT_EQ(Snapshot(dir.Root()), before);
}

TEST_F(LocalDomainTest, WithoutTemplateNothingLoadsAndNothingIsSaved) {
  {
    CLocalDomain list;
    MakeList(list, {"a.com", "b.com"});
  }
  fs::remove(dir.Path("app/db/local_domain_add_config.vxtemplate"));
  // The stored list is kept so the end of the block can show that no failed save rewrote it.
  const std::string saved_list = dir.Get("app/db/domain_local.db");

  CLocalDomain list;
  // Without the template the list stays empty: lookups fail, inserts are refused, deletes remove
  // nothing and SuperSave fails.
  EXPECT_FALSE(list.SuperLoad());
  EXPECT_EQ(list.IsLocalDomain("a.com"), -1);
  EXPECT_EQ(list.InsertDomain("c.com"), -1);
  EXPECT_FALSE(list.SuperSave());
  EXPECT_EQ(list.DeleteDomain("a.com"), 0);
  // A script's own insert and save on the store object.
  EXPECT_EQ(list.VXInsert("d.com", "1234", 0), 1);
  EXPECT_FALSE(list.Save());
  EXPECT_FALSE(list.SanitaryAndSave() == 1);
  EXPECT_EQ(dir.Get("app/db/domain_local.db"), saved_list);

  // Once the template is back, the list is read and saves work again.
  PutTemplate(kTemplate);
  // Loading again after the template returns reads the stored list, so b.com is back with property
  // 7.
  ASSERT_TRUE(list.SuperLoad());
  EXPECT_EQ(list.IsLocalDomain("b.com"), 7);
  EXPECT_GE(list.InsertDomain("c.com"), 0);
  EXPECT_TRUE(list.SuperSave());
}

TEST_F(LocalDomainTest, FailedSavesKeepTheOldFiles) {
  CLocalDomain list;
  MakeList(list, {"a.com", "b.com"});
  ASSERT_TRUE(list.SaveDomain("a.com"));
  const auto before = Snapshot(dir.Root());
  {
    // Within the FileSizeLimit scope, the saves in this block are expected to fail.
    FileSizeLimit limit(8);
    // The delete of a.com is undone because the list could not be saved, so 0 is returned, and
    // a.com stays local with its configuration.
    EXPECT_EQ(list.DeleteDomain("a.com"), 0);
    // The insert of c.com succeeds in memory even though the list save fails, and it is written
    // once saving works again.
    EXPECT_GE(list.InsertDomain("c.com"), 0);
    EXPECT_FALSE(list.SuperSave());
  }
  // The failed saves left every file as it was.
  EXPECT_EQ(Snapshot(dir.Root()), before);
  EXPECT_EQ(list.IsLocalDomain("a.com"), 7);
  EXPECT_NE(list.GetDomain("a.com"), nullptr);
  const std::vector<std::string> failures = {"1 local domain a.com not deleted: the list could not be saved",
                                             "0 Local domain list db/domain_local.db could not be saved"};
  std::vector<std::string> list_notes;
  for (const std::string& note : Notes(list))
    if (note.find("ocal domain") != std::string::npos) list_notes.push_back(note);
  EXPECT_EQ(list_notes, failures);
  // A domain's own save says which file it could not write.
  {
    FileSizeLimit limit(8);
    EXPECT_FALSE(list.SaveDomain("b.com"));
  }
  const std::vector<std::string> notes = Notes(list);
  // The note names the full path of the settings file that could not be written.
  const std::string not_saved = "0 Local domain b.com: " + dir.Path("app/db/b.com.cfg") + " could not be saved";
  EXPECT_NE(std::find(notes.begin(), notes.end(), not_saved), notes.end());
  // Nothing was lost: with room again both changes reach the disk.
  EXPECT_TRUE(list.SuperSave());
  // With saves working again, the delete succeeds. A fresh list then sees b.com and c.com, the
  // c.com being the insert kept from the failed attempt.
  EXPECT_EQ(list.DeleteDomain("a.com"), 1);
  CLocalDomain reloaded;
  ASSERT_TRUE(reloaded.SuperLoad());
  EXPECT_EQ(Names(reloaded), (std::vector<std::string>{"b.com", "c.com"}));
}

// The result is the base plus factor/100 times the percentage of the first recipient whose domain
// has a usable one. Zero, ±99, text, nan and non-local domains are passed over. A double blank or
// a leading blank ends the list, so the base alone is returned.
TEST_F(LocalDomainTest, ScoreFollowsTheFirstUsablePercentage) {
  PutTemplate("[ADD_VARIABLES]\nperc_user_aggre=0\n");
  CLocalDomain list;
  ASSERT_TRUE(list.SuperLoad());
  const std::map<std::string, std::string> percent = {{"zero.com", "0"},   {"forty.com", "40"}, {"minus.com", "-20"},
                                                      {"top.com", "99"},   {"low.com", "-99"},  {"edge.com", "98.5"},
                                                      {"text.com", "abc"}, {"nan.com", "nan"}};
  for (const auto& [domain, value] : percent) {
    ASSERT_GE(list.InsertDomain(domain.c_str()), 0);
    list.GetDomain(domain.c_str())->SetVar("perc_user_aggre", value.c_str());
  }
  const struct {
    const char* rcpto;
    float expected;
  } cases[] = {
      {"a@zero.com b@forty.com", 12.0f},
      {"a@forty.com b@minus.com", 12.0f},
      {"a@minus.com", 9.0f},
      {"a@top.com a@low.com b@text.com a@nan.com c@forty.com", 12.0f},
      {"a@edge.com", 10.0f + (5.0f / 100.0f) * 98.5f},
      {"a@nowhere.org b@forty.com", 12.0f},
      {"a@zero.com  b@forty.com", 10.0f},
      {" b@forty.com", 10.0f},
      {"nodomain b@FORTY.com", 12.0f},
      {"", 10.0f},
      {nullptr, 10.0f},
  };
  for (const auto& c : cases)
    EXPECT_EQ(list.RecalcolateScoreByUser(10.0f, 5.0f, c.rcpto), c.expected) << (c.rcpto ? c.rcpto : "(null)");
}

// White/black list entries in a domain's wbip table give 1 for a value starting with "1", 0 for
// "0" or a non-digit value, and -1 when no key matches. Keys are patterns matched against the
// sender address or its domain.
TEST_F(LocalDomainTest, WhiteBlackListAndSpamLovers) {
  CLocalDomain list;
  MakeList(list, {"a.com", "b.com"});
  CDB_RAM* wbip = list.GetDomain("a.com")->GetDBRAM("wbip");
  wbip->VXInsert("spammer@bad.org", "0", 0);
  wbip->VXInsert(".*@friend\\.org$", "1 trusted", 0);
  wbip->VXInsert("partner.com", "1", 0);
  wbip->VXInsert("odd.net", "x", 0);
  wbip->VXInsert("gone.net", "1", 0);
  wbip->Delete("gone.net");
  wbip->VXInsert("bank.com", "1", 0);
  list.GetDomain("b.com")->GetDBRAM("wbip")->VXInsert("late.org", "0", 0);
  const struct {
    const char* emails;
    const char* sender;
    int expected;
  } cases[] = {
      {"u@a.com", "spammer@bad.org", 0},
      {"u@a.com", "SPAMMER@Bad.org", 0},
      {"u@a.com", "x@friend.org", 1},
      {"u@a.com", "x@partner.com", 1},  // the sender's domain
      {"u@a.com", "x@odd.net", 0},      // a value that is not a digit
      {"u@a.com", "x@gone.net", -1},
      {"u@a.com", "x@bank.com.evil.org", 1},  // keys are patterns
      {"u@a.com", "nobody@else.net", -1},
      {"u@b.com v@a.com", "x@late.org", 0},
      {"u@a.com v@b.com", "x@late.org", 0},
      {"u@a.com  v@b.com", "x@late.org", -1},  // two blanks end the list
      {"u@other.com", "spammer@bad.org", -1},
      {"u@a.com", "", -1},
      {"u@a.com", nullptr, -1},
      {nullptr, "spammer@bad.org", -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(list.IsWhiteBlackList(c.emails, c.sender), c.expected)
        << (c.emails ? c.emails : "(null)") << " / " << (c.sender ? c.sender : "(null)");

  CDB_RAM* lover = list.GetDomain("a.com")->GetDBRAM("lover");
  lover->VXInsert("boss@a.com", "1", 0);
  lover->VXInsert("former@a.com", "1", 0);
  lover->Delete("former@a.com");
  const struct {
    const char* mailto;
    int expected;
  } lovers[] = {{"Boss@A.com", 1},
                {"x@b.com boss@a.com", 1},
                {"x@b.com  boss@a.com", 0},
                {"former@a.com", 0},
                {"boss@b.com", 0},
                {"other@a.com", 0},
                {"", 0},
                {nullptr, 0}};
  for (const auto& c : lovers) EXPECT_EQ(list.IsSpamLover(c.mailto), c.expected) << (c.mailto ? c.mailto : "(null)");
}

// The same thread holds a.com's session before the lookups, so the lookups must be able to enter
// that session again. Otherwise this test would block instead of failing.
TEST_F(LocalDomainTest, LookupsWorkForAThreadHoldingTheDomainLock) {
  CLocalDomain list;
  MakeList(list, {"a.com"});
  const auto a = list.GetDomain("a.com");
  a->StartSession();
  EXPECT_EQ(list.IsLocalDomain("a.com"), 7);
  EXPECT_EQ(list.IsWhiteBlackList("u@a.com", "x@y.org"), -1);
  EXPECT_EQ(list.IsSpamLover("u@a.com"), 0);
  a->EndSession();
}

}  // namespace
