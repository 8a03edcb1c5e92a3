// The phishing database: the check, the option letters and "#D#", the GUI
// edits, reloads, verified updates from real HTTP peers, and checks running
// while everything changes.
#include "engines/scoring/phishing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/fileini.h"
#include "base/vx_array.h"
#include "engines/mail/parsemail.h"
#include "tests/base/file_size_limit.h"
#include "tests/base/scratch_dir.h"
#include "tests/engines/clients/http_peer.h"

namespace {

std::string Rules(const std::string& verify_txt_n = "1") {
  return "[VERIFY_TXT]\r\ncount=1\r\nR0=From:[^\\r\\n]*@#D#\r\nR0n=" + verify_txt_n +
         "\r\nR0e=i\r\n"
         "[VERIFY_HTML]\r\ncount=1\r\nR0=<a href=\"([^\"]+)\">[^<]*#D#\r\nR0c=1\r\nR0n=1\r\nR0e=is\r\n"
         "[FAKE_HTML]\r\ncount=1\r\nR0=^http://(?!www\\.#D#)\r\nR0n=1\r\nR0e=i\r\n"
         "[FAKE_TXT]\r\ncount=1\r\nR0=login-#D#-now\r\nR0n=1\r\nR0e=i\r\n";
}

std::string Db(const std::string& domains, int firm, const std::string& url = "") {
  std::string text = "[DOMAIN]\r\n";
  int n = 0;
  for (size_t at = 0; at < domains.size();) {
    const size_t comma = domains.find(',', at);
    const std::string d = domains.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    text += "D" + std::to_string(n++) + "=" + d + "\r\n";
    at = comma == std::string::npos ? domains.size() : comma + 1;
  }
  text += "count=" + std::to_string(n) + "\r\n" + Rules() + "[SETTING]\r\nfirm=" + std::to_string(firm) +
          "\r\ndate=day" + std::to_string(firm) + "\r\nURL=" + url + "\r\n";
  return text;
}

std::string Message(const std::string& from, const std::string& body) {
  return "From: " + from + "\r\nSubject: account\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + body + "\r\n";
}

class PhishingTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directory(dir.Path("db"));
    phishing.SetPath(dir.Root().c_str());
    Write(Db("bank.example,pay.example", 5));
  }
  void Write(const std::string& text) {
    dir.Put("db/phishing.db", text);
    ASSERT_EQ(phishing.ReloadDefaultDb(), 1);
    ASSERT_EQ(phishing.LoadDB(), 1);
  }
  // The verdict and fake domain for a raw message.
  std::pair<int, std::string> Check(const std::string& raw, int spf = 4, const char* sender = nullptr) {
    CParseMail mail;
    mail.LoadMail(raw.c_str());
    mail.Parse();
    String fake;
    const int verdict = phishing.IsPhishing(&mail, fake, spf, sender);
    return {verdict, fake.IsEmpty() ? "" : fake.GetData()};
  }
  std::string Domains() {
    VX_Array list;
    phishing.ViewPhishingDB(&list);
    std::string all;
    for (int i = 0; i < list.GetRecordCount(); ++i)
      all += std::string(i ? "," : "") + list.GetS(("D" + std::to_string(i)).c_str());
    return all;
  }

  ScratchDir dir;
  Cphishing phishing;
};

TEST_F(PhishingTest, Verdicts) {
  struct Case {
    std::string raw;
    int spf;
    const char* sender;
    bool heuristic;
    int verdict;
    const char* fake;
  };
  const std::string claim = "support@bank.example";
  const Case cases[] = {
      // Only VERIFY_TXT: the first link without the domain decides.
      {Message(claim, "see http://www.bank.example/a then http://evil.example/x now"), 4, nullptr, true, 1,
       "bank.example"},
      {Message(claim, "see http://www.bank.example/a and http://BANK.example/b end"), 4, nullptr, true, 0, ""},
      // A sender the SPF check passed at the claimed domain clears it.
      {Message(claim, "see http://evil.example/x now"), 0, "Someone@Bank.Example", true, 0, ""},
      {Message(claim, "see http://evil.example/x now"), 0, "someone@other.example", true, 1, "bank.example"},
      {Message(claim, "see http://evil.example/x now"), 4, "someone@bank.example", true, 1, "bank.example"},
      // Mixed-case schemes and a link without a following space are not scanned.
      {Message(claim, "see Http://evil.example/x now"), 4, nullptr, true, 0, ""},
      {Message(claim, "see http://evil.example/x"), 4, nullptr, true, 0, ""},
      // A captured href that FAKE_HTML flags, heuristic off.
      {Message(claim, "<a href=\"http://evil.example/\">www.bank.example</a>"), 4, nullptr, false, 1, "bank.example"},
      {Message(claim, "<a href=\"http://www.bank.example/\">www.bank.example</a>"), 4, nullptr, false, 0,
       "bank.example"},
      // FAKE_TXT on the raw text when no VERIFY_HTML rule matches.
      {Message(claim, "go to login-bank.example-now"), 4, nullptr, false, 1, "bank.example"},
      {Message(claim, "nothing to see"), 4, nullptr, false, 0, "bank.example"},
      {Message("a@elsewhere.example", "see http://evil.example/x now"), 4, nullptr, true, 0, ""},
      {Message("a@pay.example", "see http://evil.example/x now"), 4, nullptr, true, 1, "pay.example"},
  };
  for (const Case& c : cases) {
    phishing.SetEuristica(c.heuristic);
    const auto [verdict, fake] = Check(c.raw, c.spf, c.sender);
    EXPECT_EQ(verdict, c.verdict) << c.raw;
    EXPECT_EQ(fake, c.fake) << c.raw;
  }
  CParseMail empty;
  String fake;
  EXPECT_EQ(phishing.IsPhishing(&empty, fake, 4, nullptr), 0);
  EXPECT_EQ(phishing.IsPhishing(nullptr, fake, 4, nullptr), 0);
}

TEST_F(PhishingTest, OptionLettersAndDomainEscaping) {
  EXPECT_EQ(Cphishing::OptionMask("is"), 5);
  EXPECT_EQ(Cphishing::OptionMask("imsx"), 15);
  EXPECT_EQ(Cphishing::OptionMask("ii"), 1);
  EXPECT_EQ(Cphishing::OptionMask("qz"), 0);
  EXPECT_EQ(Cphishing::OptionMask(nullptr), 0);
  // With the points escaped a look-alike does not claim the domain; without, it does.
  phishing.SetEuristica(false);
  const std::string lookalike = Message("x@bankXexample", "text");
  EXPECT_EQ(Check(lookalike).second, "");
  Write(Db("bank.example", 5).replace(Db("bank.example", 5).find("R0n=1"), 5, "R0n=0"));
  EXPECT_EQ(Check(lookalike).second, "bank.example");
}

TEST_F(PhishingTest, LoadKeepsListsWhenTheFileNamesNoDomain) {
  Write(Db("one.example", 6));
  EXPECT_EQ(Domains(), "one.example");
  dir.Put("db/phishing.db", Db("", 7));
  ASSERT_EQ(phishing.ReloadDefaultDb(), 1);
  EXPECT_EQ(phishing.LoadDB(), 0);
  EXPECT_EQ(Domains(), "one.example");
  EXPECT_STREQ(phishing.GetDBDate(), "day7");
  std::filesystem::remove(dir.Path("db/phishing.db"));
  EXPECT_EQ(phishing.ReloadDefaultDb(), 0);
  EXPECT_STREQ(phishing.GetDBDate(), "day7");
}

// The domain section is read in one walk; the list must be what reading
// D0, D1, ... one key at a time gives: key order, not file order; the first
// of two entries of a key; only keys below count, written as "%d" writes
// them; empty values left out; more sections of the same name seen.
TEST_F(PhishingTest, DomainSectionReadsAsKeyByKey) {
  const struct {
    const char* section;
    const char* domains;
  } cases[] = {
      {"D1=b.example\r\nD0=a.example\r\ncount=2\r\n", "a.example,b.example"},
      {"D0=first.example\r\nD0=second.example\r\nD1=c.example\r\ncount=2\r\n", "first.example,c.example"},
      {"D0=a.example\r\nD2=c.example\r\nD1=\r\ncount=3\r\n", "a.example,c.example"},
      {"D00=zero.example\r\nD01=one.example\r\nD1=b.example\r\nD-1=m.example\r\nD+0=p.example\r\n"
       "d0=lower.example\r\ncount=2\r\n",
       "b.example"},
      {"D0=a.example\r\nD1=b.example\r\nD2=beyond.example\r\ncount=2\r\n", "a.example,b.example"},
      {"D0=a.example\r\ncount=1000000\r\nD999999=last.example\r\nD4294967296=wrap.example\r\n",
       "a.example,last.example"},
      {"D1=b.example\r\ncount=3\r\n[OTHER]\r\nD0=other.example\r\n[DOMAIN]\r\nD0=a.example\r\nD1=late.example\r\n"
       "D2=c.example\r\n",
       "a.example,b.example,c.example"},
  };
  for (const auto& c : cases) {
    dir.Put("db/phishing.db", std::string("[DOMAIN]\r\n") + c.section + Rules());
    ASSERT_EQ(phishing.ReloadDefaultDb(), 1);
    ASSERT_EQ(phishing.LoadDB(), 1) << c.section;
    EXPECT_EQ(Domains(), c.domains) << c.section;
    // The same as reading key by key.
    CFileINI ini;
    ASSERT_TRUE(ini.Load(dir.Path("db/phishing.db").c_str()));
    std::string by_key;
    String value;
    for (int i = 0; i < ini.GetInt("DOMAIN", "count", 0); ++i) {
      ini.GetString(value, "DOMAIN", ("D" + std::to_string(i)).c_str(), "");
      if (!value.IsEmpty()) by_key += (by_key.empty() ? "" : ",") + std::string(value.GetData());
    }
    EXPECT_EQ(by_key, c.domains) << c.section;
  }
}

// A file whose counts name entries it does not hold, or whose patterns do
// not compile: the absent entries are skipped (an empty pattern would match
// every message), the rest is read as before, and each problem is told with
// its section and keys.
TEST_F(PhishingTest, EntriesACountNamesButTheFileLacksAreSkippedAndTold) {
  const auto with = [](std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const std::string db = Db("bank.example", 5);
  const std::string ordinary = Message("friend@elsewhere.example", "see http://news.example/today now");
  const std::string claim = Message("support@bank.example", "nothing to see");
  const std::string phish = Message("support@bank.example", "go to login-bank.example-now");
  const struct {
    std::string file;
    int loaded;
    std::string told;  // the notes after the file's path, "|" between them
  } cases[] = {
      {db, 1, ""},
      {with(db, "[VERIFY_TXT]\r\ncount=1", "[VERIFY_TXT]\r\ncount=3"), 1,
       "[VERIFY_TXT] count=3 names 2 entries that are not there (R1, R2): they are skipped"},
      {with(db, "[FAKE_TXT]\r\ncount=1", "[FAKE_TXT]\r\ncount=1000000"), 1,
       "[FAKE_TXT] count=1000000 names 999999 entries that are not there (R1, R2, R3, ...): they are skipped"},
      {with(db, "[FAKE_TXT]\r\ncount=1\r\nR0=", "[FAKE_TXT]\r\ncount=3\r\nR2=(unclosed\r\nR0="), 1,
       "[FAKE_TXT] count=3 names 1 entry that is not there (R1): it is skipped|"
       "[FAKE_TXT] R2 does not compile (missing closing parenthesis): it never matches"},
      {with(db, "count=1\r\n[VERIFY_TXT]", "count=3\r\n[VERIFY_TXT]"), 1,
       "[DOMAIN] count=3 names 2 entries that are not there (D1, D2): they are skipped"},
      // A negative count reads as no entry, as it always did: without
      // VERIFY_HTML rules no message is phishing, without domains the file
      // is not loaded.
      {with(db, "[VERIFY_HTML]\r\ncount=1", "[VERIFY_HTML]\r\ncount=-2"), 1,
       "[VERIFY_HTML] count=-2 is negative: no entry of the section is read"},
      {with(db, "count=1\r\n[VERIFY_TXT]", "count=-1\r\n[VERIFY_TXT]"), 0,
       "[DOMAIN] count=-1 is negative: no entry of the section is read"},
  };
  const std::string prefix = "Phishing database " + dir.Path("db/phishing.db") + ": ";
  for (const auto& c : cases) {
    phishing.SetEuristica(true);
    Write(Db("bank.example", 5));
    phishing.GetLog()->m_logs.RemoveAll();
    dir.Put("db/phishing.db", c.file);
    ASSERT_EQ(phishing.ReloadDefaultDb(), 1);
    EXPECT_EQ(phishing.LoadDB(), c.loaded) << c.file;
    std::string told;
    for (int i = 0; i < phishing.GetLog()->m_logs.GetSize(); ++i) {
      const CLogSimple::LogSimple_item& item = phishing.GetLog()->m_logs.GetAt(i);
      EXPECT_EQ(item.loglevel, 0);
      std::string message = item.message.GetData();
      if (message.rfind(prefix, 0) == 0) message = message.substr(prefix.size());
      told += (told.empty() ? "" : "|") + message;
    }
    EXPECT_EQ(told, c.told) << c.file;
    // No message is flagged for entries that are not there.
    EXPECT_EQ(Check(ordinary).first, 0) << c.file;
    phishing.SetEuristica(false);
    EXPECT_EQ(Check(claim).first, 0) << c.file;
    // What the file does hold still flags phishing (none without
    // VERIFY_HTML rules, as before).
    EXPECT_EQ(Check(phish).first, c.file.find("count=-2") == std::string::npos ? 1 : 0) << c.file;
  }
}

TEST_F(PhishingTest, GuiEdits) {
  EXPECT_EQ(phishing.AddDomainFromGui("bank.example"), 0);
  EXPECT_EQ(phishing.AddDomainFromGui("Bank.Example"), 1);  // case-sensitive here
  EXPECT_EQ(phishing.AddDomainFromGui("bad domain"), 0);
  EXPECT_EQ(phishing.AddDomainFromGui("a.(b|c)"), 0);
  EXPECT_EQ(phishing.AddDomainFromGui(nullptr), 0);
  EXPECT_EQ(Domains(), "bank.example,pay.example,Bank.Example");
  EXPECT_EQ(phishing.DeleteFromGui("pay.example"), 1);
  EXPECT_EQ(phishing.DeleteFromGui("absent.example"), 1);
  EXPECT_EQ(phishing.UpDateFromGui("bank.example", "new.example"), 1);
  EXPECT_EQ(phishing.UpDateFromGui("absent.example", "x.example"), 1);
  EXPECT_EQ(phishing.UpDateFromGui("Bank.Example", "bad|name"), 0);
  EXPECT_EQ(Domains(), "Bank.Example,new.example");
  // What was saved reads back; keys above the count stay and are not read.
  Cphishing again;
  again.SetPath(dir.Root().c_str());
  ASSERT_EQ(again.ReloadDefaultDb(), 1);
  ASSERT_EQ(again.LoadDB(), 1);
  VX_Array list;
  again.ViewPhishingDB(&list);
  EXPECT_EQ(list.GetRecordCount(), 2);
  EXPECT_STREQ(list.GetS("D1"), "new.example");
  EXPECT_NE(dir.Get("db/phishing.db").find("D2=Bank.Example"), std::string::npos);

  // A save that fails changes nothing.
  const std::string before = dir.Get("db/phishing.db");
  {
    FileSizeLimit full(16);
    EXPECT_EQ(phishing.AddDomainFromGui("more.example"), 0);
    EXPECT_EQ(phishing.DeleteFromGui("new.example"), 0);
  }
  EXPECT_EQ(Domains(), "Bank.Example,new.example");
  EXPECT_EQ(dir.Get("db/phishing.db"), before);
}

TEST_F(PhishingTest, ChecksWhileEverythingChanges) {
  const std::string raw = Message("support@bank.example", "see http://evil.example/x now");
  std::atomic<bool> run{true};
  std::atomic<int> wrong{0};
  std::vector<std::thread> checkers;
  for (int t = 0; t < 8; ++t) {
    checkers.emplace_back([&] {
      CParseMail mail;
      mail.LoadMail(raw.c_str());
      mail.Parse();
      while (run) {
        String fake;
        const int verdict = phishing.IsPhishing(&mail, fake, 4, nullptr);
        if (verdict != 1 || !(fake == "bank.example")) ++wrong;
      }
    });
  }
  for (int i = 0; i < 40; ++i) {
    phishing.AddDomainFromGui(("d" + std::to_string(i) + ".example").c_str());
    phishing.UpDateFromGui(("d" + std::to_string(i) + ".example").c_str(), "moved.example");
    phishing.DeleteFromGui("moved.example");
    phishing.ReloadDefaultDb();
    phishing.LoadDB();
  }
  run = false;
  for (std::thread& t : checkers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
