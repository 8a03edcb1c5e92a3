/*
 * Tests CConfig from the file on disk to the values it publishes and back to the file it writes.
 * ConfigFile writes the given text into a scratch directory, loads that path and reads it, so each
 * test starts from a snapshot taken with Get; Saved then writes the file back and returns its
 * bytes. The tests check defaults, conversions, numbered lists and write-back form, and that a
 * file with skipped lines is backed up privately. They also check that snapshots stay valid while
 * ReadConfig, Update or Reload publish new values from other threads.
 */
#include "core/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/checksum_md5.h"
#include "base/utility.h"
#include "tests/base/file_size_limit.h"
#include "tests/base/scratch_dir.h"
#include "tests/base/tests_folder.h"

namespace {

// An empty String gives an empty std::string without calling GetData, so no comparison depends on
// what GetData returns for an empty value.
std::string Text(const String& s) { return s.IsEmpty() ? std::string() : std::string(s.GetData()); }

// The whole fixture is read as bytes; a missing fixture yields an empty text, which then fails the
// golden comparison instead of throwing.
std::string ReadFixture(const std::string& name) {
  std::ifstream in(TestsFolder() + "/core/fixtures/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The search goes on after the inserted text, so a replacement is never scanned again: "a\r\n\r\n"
// with "\r\n" to "\n" gives "a\n\n".
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A configuration loaded from a file with the given content.
class ConfigFile {
public:
  // Load only names the file; the values exist only after ReadConfig, so this order is required.
  explicit ConfigFile(const std::string& content) {
    dir.Put("brevant.conf", content);
    config.Load(dir.Path("brevant.conf").c_str());
    config.ReadConfig();
  }
  // A failed save is recorded as a test failure but the file's current bytes are still returned,
  // so the caller's own checks still run.
  std::string Saved() {
    EXPECT_TRUE(config.SaveConfig());
    return dir.Get("brevant.conf");
  }

  ScratchDir dir;
  CConfig config;
};

// ReadConfig runs again after SetAppPath, so the values derived from the application path hold the
// scratch root, which is later masked as @APP@.
TEST(Config, EmptyFileIsWrittenBackWithEveryDefaultInOrder) {
  ConfigFile file("");
  SetAppPath(file.dir.Root().c_str());
  file.config.ReadConfig();
  const std::string saved = file.Saved();

  // Every line ends in CR LF.
  size_t lf = 0;
  size_t crlf = 0;
  // A bare LF adds to lf only, so equal counts mean every line ends in CR LF.
  for (size_t i = 0; i < saved.size(); ++i) {
    if (saved[i] == '\n') {
      ++lf;
      if (i > 0 && saved[i - 1] == '\r') ++crlf;
    }
  }
  EXPECT_EQ(lf, crlf);

  // The generated administration key differs at every start: check its form,
  // then compare the rest with the expected file.
  std::smatch key;
  // Lines are turned into LF first so the key pattern can anchor on "\n"; the 32 hex digits are
  // then masked, since a new key is generated each time.
  std::string text = ReplaceAll(saved, "\r\n", "\n");
  ASSERT_TRUE(std::regex_search(text, key, std::regex("\nkey=([0-9a-f]{32})\n")));
  text = ReplaceAll(text, key[1].str(), "@KEY@");
  text = ReplaceAll(text, file.dir.Root(), "@APP@");
  EXPECT_EQ(text, ReadFixture("config_defaults.golden"));
}

TEST(Config, EmptyFileYieldsTheDefaults) {
  ConfigFile file("");
  const CConfigSnapshot v = file.config.Get();
  EXPECT_EQ(v->LogLevel, 0);
  EXPECT_EQ(Text(v->ListenPort), "25");
  EXPECT_EQ(Text(v->server_smtp_port1), "225");
  EXPECT_FLOAT_EQ(v->p_bayes_ham, -3.99f);
  EXPECT_TRUE(v->enable_dnsbl);
  EXPECT_FALSE(v->phishing_automatico);
  EXPECT_EQ(v->log_rot_type, 2);
  EXPECT_EQ(Text(v->rfc_421), "421 <%s> Service not available, closing transmission channel\r\n");
  EXPECT_EQ(Text(v->ReAdmin_password), MD5("pirql"));
  EXPECT_EQ(Text(v->ReAdmin_administrator), "root");
  ASSERT_EQ(v->vx_file_script.size(), 1);
  EXPECT_EQ(Text(v->vx_file_script[0]), "1|core.vx");
  ASSERT_EQ(v->Dnsdb.size(), 1);
  EXPECT_EQ(Text(v->Dnsdb[0]), "127.0.0.1");
  EXPECT_EQ(v->DnsBLdb.size(), 4);
  EXPECT_EQ(v->grey_ip_white.size(), 1);
  EXPECT_EQ(v->relay_ip.size(), 0);
  EXPECT_EQ(Text(v->cmy_server), "192.0.2.66");
}

// "abc" reads as 0 and "12abc" as 12, so a number is taken from its leading digits; 2 counts as
// true and is saved back as 1.
TEST(Config, ValuesAreConvertedAsTheFileHoldsThem) {
  ConfigFile file(
      "[CONFIG]\r\nloglevel=abc\r\nlisten_port=\r\nn_max_listen=12abc\r\nscore_for_spam=7.25\r\n"
      "[DNSBL]\r\nenable_dnsbl=2\r\nreject_dnsbl=0\r\n"
      "[RFC]\r\nrfc554=554 5.7.7 %s\r\n"
      "[PHISHING]\r\ntempo=5000000000\r\n"
      "[COMMUNITY]\r\ncmy_server=central.example.org\r\n");
  const CConfigSnapshot v = file.config.Get();
  EXPECT_EQ(v->LogLevel, 0);
  EXPECT_EQ(Text(v->cmy_server), "central.example.org");
  EXPECT_EQ(Text(v->ListenPort), "");  // present but empty: not the default
  EXPECT_EQ(v->MaxListen, 12);
  EXPECT_FLOAT_EQ(v->score_for_spam, 7.25f);
  EXPECT_TRUE(v->enable_dnsbl);
  EXPECT_FALSE(v->reject_dnsbl);
  EXPECT_EQ(Text(v->rfc_554), "554 5.7.7 %s\r\n");
  // 5000000000 does not fit in 32 bits, so the phishing time must be held and saved in 64 bits.
  EXPECT_EQ(v->phishing_tempoagg, 5000000000LL);

  const std::string saved = file.Saved();
  EXPECT_NE(saved.find("\r\nenable_dnsbl=1\r\n"), std::string::npos);
  EXPECT_NE(saved.find("\r\nrfc554=554 5.7.7 %s\r\n"), std::string::npos);
  EXPECT_NE(saved.find("\r\ntempo=5000000000\r\n"), std::string::npos);
  EXPECT_NE(saved.find("\r\ncmy_server=central.example.org\r\n"), std::string::npos);
  // A float is written back with six decimals, so 7.25 is saved as 7.250000.
  EXPECT_NE(saved.find("\r\nscore_for_spam=7.250000\r\n"), std::string::npos);
}

TEST(Config, SavedFileReadsBackToTheSameValues) {
  ConfigFile first(
      "[CONFIG]\r\napp_path=/srv/brevant\r\nmyname=mx.example.org\r\nlog_rot_type=5\r\n"
      "[FIREWALL]\r\nrelayip_0=10.0.0.0/8\r\nrelayip_1=192.168.1.1\r\n"
      "[READMIN]\r\nkey=0123456789abcdef0123456789abcdef\r\nip_allow_0=127.0.0.1\r\n"
      "[WEBGUI]\r\npath=/srv/brevant/www/\r\n");
  // The second configuration is loaded from the first one's written text; its own save must
  // reproduce that text byte for byte.
  ConfigFile second(first.Saved());
  const CConfigSnapshot a = first.config.Get();
  const CConfigSnapshot b = second.config.Get();
  EXPECT_EQ(second.Saved(), first.dir.Get("brevant.conf"));
  EXPECT_EQ(Text(b->myname), "mx.example.org");
  EXPECT_EQ(b->log_rot_type, 5);
  EXPECT_EQ(Text(b->ReAdmin_key), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(Text(b->app_path), "/srv/brevant");
  ASSERT_EQ(b->relay_ip.size(), 2);
  EXPECT_EQ(Text(b->relay_ip[1]), "192.168.1.1");
  EXPECT_EQ(Text(a->rfc_550), Text(b->rfc_550));
  EXPECT_EQ(Text(a->web_path), Text(b->web_path));
}

// The MTA ports are texts, as the listen port is: what the administrator
// wrote is saved back as written, never as the number its first digits make.
TEST(Config, MtaPortsAreSavedBackAsWritten) {
  // Each form here would change if turned into a number: a letter inside, surrounding spaces, a
  // service name, an empty value.
  ConfigFile file("[CONFIG]\r\nsmtp_port1=26o1\r\nsmtp_port2= 2601 \r\nsmtp_port3=smtp\r\nsmtp_port4=\r\n");
  const std::string saved = file.Saved();
  for (const char* line :
       {"\r\nsmtp_port1=26o1\r\n", "\r\nsmtp_port2= 2601 \r\n", "\r\nsmtp_port3=smtp\r\n", "\r\nsmtp_port4=\r\n"}) {
    EXPECT_NE(saved.find(line), std::string::npos) << line << saved.substr(0, 400);
  }
}

TEST(Config, NumberedListsStopAtTheFirstGapAndDropStaleKeys) {
  // The empty relayip_1 ends the list after one entry. On save, the keys up to the first missing
  // index (3) are dropped, and relayip_4 beyond it stays as it was.
  ConfigFile file("[FIREWALL]\r\nrelayip_0=a\r\nrelayip_1=\r\nrelayip_2=c\r\nrelayip_4=e\r\n");
  ASSERT_EQ(file.config.Get()->relay_ip.size(), 1);
  const std::string saved = file.Saved();
  EXPECT_NE(saved.find("relayip_0=a\r\n"), std::string::npos);
  EXPECT_EQ(saved.find("relayip_1"), std::string::npos);
  EXPECT_EQ(saved.find("relayip_2"), std::string::npos);
  EXPECT_NE(saved.find("relayip_4=e\r\n"), std::string::npos);  // past the first missing index
}

TEST(Config, DnsServersReadAllFourKeysAndKeepStaleOnes) {
  struct Case {
    const char* file;
    std::vector<std::string> servers;
  };
  const Case cases[] = {
      {"[DNS]\r\nnameserver_2=10.0.0.2\r\n", {"10.0.0.2"}},
      {"[DNS]\r\nnameserver_0=\r\nnameserver_1=10.0.0.1\r\nnameserver_3=10.0.0.3\r\n", {"10.0.0.1", "10.0.0.3"}},
      {"[DNS]\r\nnameserver_0=\r\nnameserver_4=10.0.0.4\r\n", {"127.0.0.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ConfigFile file(c.file);
    const CConfigSnapshot v = file.config.Get();
    ASSERT_EQ(v->Dnsdb.size(), static_cast<int>(c.servers.size()));
    for (size_t i = 0; i < c.servers.size(); ++i) EXPECT_EQ(Text(v->Dnsdb[static_cast<int>(i)]), c.servers[i]);
  }
  ConfigFile file("[DNS]\r\nnameserver_2=10.0.0.2\r\n");
  const std::string saved = file.Saved();
  // The saved list is renumbered from 0, while the stale nameserver_2 key is kept beside it.
  EXPECT_NE(saved.find("nameserver_0=10.0.0.2\r\n"), std::string::npos);
  EXPECT_NE(saved.find("nameserver_2=10.0.0.2\r\n"), std::string::npos);
}

TEST(Config, ScriptListIsInCaseInsensitiveTextOrder) {
  // The order is by text, not by number: '0' sorts before '|', so "10|a.vx" comes before "1|C.vx",
  // and "C" compares as "c" before "2|b.vx".
  ConfigFile file("[VX_SCRIPT]\r\nvx_0=2|b.vx\r\nvx_1=10|a.vx\r\nvx_2=1|C.vx\r\n");
  const CConfigSnapshot v = file.config.Get();
  ASSERT_EQ(v->vx_file_script.size(), 3);
  EXPECT_EQ(Text(v->vx_file_script[0]), "10|a.vx");
  EXPECT_EQ(Text(v->vx_file_script[1]), "1|C.vx");
  EXPECT_EQ(Text(v->vx_file_script[2]), "2|b.vx");
}

TEST(Config, EmptyAdminKeyIsGeneratedAndThenSaved) {
  ConfigFile file("[READMIN]\r\nkey=\r\n");
  // Two configurations loaded from the same empty key must generate different keys.
  ConfigFile other("[READMIN]\r\nkey=\r\n");
  const std::string key = Text(file.config.Get()->ReAdmin_key);
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{32}")));
  EXPECT_NE(key, Text(other.config.Get()->ReAdmin_key));
  EXPECT_NE(file.Saved().find("key=" + key + "\r\n"), std::string::npos);
}

TEST(Config, DerivedPathsDoNotGrowOverReloads) {
  ConfigFile file("[CONFIG]\r\nloglevel=1\r\n");
  SetAppPath(file.dir.Root().c_str());
  // Feeding each result back into SetAppPath checks that the trailing "/" is added once, not once
  // per reload.
  for (int i = 0; i < 3; ++i) {
    file.config.ReadConfig();
    SetAppPath(file.config.Get()->app_path.GetData());
  }
  EXPECT_EQ(Text(file.config.Get()->app_path), file.dir.Root() + "/");
  EXPECT_EQ(Text(file.config.Get()->web_path), file.dir.Root() + "//www/");
}

TEST(Config, SaveIsPrivateAndReportsFailure) {
  ConfigFile file("[CONFIG]\r\nloglevel=2\r\n");
  // The file starts out readable by others; after a save it must be 0600.
  chmod(file.dir.Path("brevant.conf").c_str(), 0644);
  file.Saved();
  struct stat st;
  ASSERT_EQ(stat(file.dir.Path("brevant.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A file that vanished and cannot be written again is not left empty.
  std::remove(file.dir.Path("brevant.conf").c_str());
  {
    // With a file size limit of 0 nothing can be written: the save fails and leaves no empty file
    // in place of the removed one.
    FileSizeLimit full_disk(0);
    EXPECT_FALSE(file.config.SaveConfig());
  }
  EXPECT_FALSE(file.dir.Exists("brevant.conf"));

  // A configuration never loaded, or one whose folder is missing, has nowhere to write, so the
  // save reports false.
  CConfig never_loaded;
  EXPECT_FALSE(never_loaded.SaveConfig());
  CConfig in_missing_folder;
  in_missing_folder.Load((file.dir.Root() + "/missing/brevant.conf").c_str());
  EXPECT_FALSE(in_missing_folder.SaveConfig());
}

// A line skipped as an unclosed header takes no key with it, and the file
// as it was is kept once, privately, before the first write-back drops it.
TEST(Config, FileWithSkippedLinesIsKeptOnceBeforeItIsWrittenBack) {
  const std::string original = "[CONFIG]\r\nloglevel=2\r\njunk [oops\r\nlisten_port=2600\r\n";
  ConfigFile file(original);
  EXPECT_EQ(file.config.SkippedLines(), std::vector<int>{3});
  EXPECT_EQ(file.config.Get()->LogLevel, 2);
  EXPECT_EQ(Text(file.config.Get()->ListenPort), "2600");
  const std::string saved = file.Saved();
  EXPECT_EQ(saved.find("oops"), std::string::npos) << saved;
  EXPECT_NE(saved.find("listen_port=2600\r\n"), std::string::npos) << saved;
  EXPECT_EQ(file.dir.Get("brevant.conf.bak"), original);
  struct stat st;
  ASSERT_EQ(stat(file.dir.Path("brevant.conf.bak").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A second save of the same loaded file keeps the first backup and makes no ".bak.2".
  file.Saved();
  EXPECT_EQ(file.dir.Get("brevant.conf.bak"), original);
  EXPECT_FALSE(file.dir.Exists("brevant.conf.bak.2"));

  // A whole file makes no copy; another with skipped lines a copy of its own.
  ASSERT_TRUE(file.config.Reload(file.dir.Path("brevant.conf").c_str()));
  file.Saved();
  EXPECT_FALSE(file.dir.Exists("brevant.conf.bak.2"));
  file.dir.Put("brevant.conf", "[CONFIG]\r\n[x\r\n");
  ASSERT_TRUE(file.config.Reload(file.dir.Path("brevant.conf").c_str()));
  file.Saved();
  EXPECT_EQ(file.dir.Get("brevant.conf.bak.2"), "[CONFIG]\r\n[x\r\n");
  EXPECT_EQ(file.dir.Get("brevant.conf.bak"), original);
}

TEST(Config, UpdatePublishesAChangedCopy) {
  ConfigFile file("[CONFIG]\r\nkrnversion=2.0\r\n");
  const CConfigSnapshot before = file.config.Get();
  // Update publishes a changed copy: the snapshot taken before keeps "2.0", and the next save
  // writes the new value.
  file.config.Update([](CConfigValues& v) { v.cversion = "3.0.1"; });
  EXPECT_EQ(Text(before->cversion), "2.0");
  EXPECT_EQ(Text(file.config.Get()->cversion), "3.0.1");
  EXPECT_NE(file.Saved().find("krnversion=3.0.1\r\n"), std::string::npos);
}

TEST(Config, ReloadRequestFlagAndLevel) {
  CConfig config;
  EXPECT_FALSE(config.IsToReboot());
  // The level starts at -1, before any reboot level is set.
  EXPECT_EQ(config.GetLevelReboot(), -1);
  config.SetLevelReboot(0);
  config.SetReboot(true);
  config.SetReboot(false);
  EXPECT_FALSE(config.IsToReboot());
  EXPECT_EQ(config.GetLevelReboot(), 0);  // clearing the flag keeps the level
}

// Readers keep using their snapshot while reloads replace the values; the
// sanitizer build catches any access to freed text.
TEST(Config, ReloadUnderConcurrentReaders) {
  ConfigFile file(
      "[CONFIG]\r\nmyname=mx.example.org\r\n[DNS]\r\nnameserver_0=10.0.0.1\r\n"
      "[VX_SCRIPT]\r\nvx_0=1|a.vx\r\nvx_1=2|b.vx\r\n");
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // Each reader walks every text and list of its snapshot, so a snapshot freed or changed under
    // it would show as a fault in the sanitizer build.
    readers.emplace_back([&] {
      while (!stop.load()) {
        const CConfigSnapshot v = file.config.Get();
        size_t total = std::strlen(v->myname.GetData()) + std::strlen(v->rfc_421.GetData());
        for (int i = 0; i < v->vx_file_script.size(); ++i) total += std::strlen(v->vx_file_script[i].GetData());
        for (int i = 0; i < v->Dnsdb.size(); ++i) total += std::strlen(v->Dnsdb[i].GetData());
        if (total > 0) reads.fetch_add(1);
      }
    });
  }
  // The name swaps between a short and a long text on every reload; the last round, i = 299, is
  // odd, so "a.example" must remain.
  for (int i = 0; i < 300; ++i) {
    file.config.WriteString("CONFIG", "myname", i % 2 ? "a.example" : "a-much-longer-name.example.org");
    file.config.ReadConfig();
    if (i % 50 == 0) file.config.SaveConfig();
  }
  while (reads.load() < 100) std::this_thread::yield();
  stop.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(Text(file.config.Get()->myname), "a.example");
}

}  // namespace

// A reload (new file, then its values) is one step: a save running at the
// same time never writes the previous values over the entries just loaded.
TEST(Config, ReloadIsNotUndoneByAConcurrentSave) {
  ConfigFile file("[CONFIG]\r\nmyname=start.example\r\n");
  std::atomic<bool> stop{false};
  std::vector<std::thread> savers;
  // Three threads save without pause while the main thread reloads.
  for (int t = 0; t < 3; ++t) {
    savers.emplace_back([&] {
      while (!stop.load()) file.config.SaveConfig();
    });
  }
  int lost = 0;
  for (int i = 0; i < 200; ++i) {
    // A new file each round, so only the reload decides what it holds.
    const std::string name = "round" + std::to_string(i) + ".conf";
    const std::string myname = "host" + std::to_string(i) + ".example";
    file.dir.Put(name, "[CONFIG]\r\nmyname=" + myname + "\r\n");
    file.config.Reload(file.dir.Path(name).c_str());
    // Any round whose published name is not the file just loaded counts as lost.
    if (Text(file.config.Get()->myname) != myname) ++lost;
  }
  stop.store(true);
  for (std::thread& saver : savers) saver.join();
  EXPECT_EQ(lost, 0);
}
