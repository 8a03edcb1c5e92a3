// Updates of the phishing database from real HTTP peers: a newer set is
// merged and saved; anything incomplete, inconsistent or unsafe is refused
// with the file left byte for byte as it was.
#include "engines/scoring/phishing_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/vx_array.h"
#include "engines/clients/http_client.h"
#include "engines/scoring/phishing.h"
#include "tests/base/file_size_limit.h"
#include "tests/base/scratch_dir.h"
#include "tests/engines/clients/http_peer.h"

namespace {

// The local set has firm 5, so a download is merged only with a higher firm; "%URL%" is replaced
// by Local with the peer's address.
const char* kLocal =
    "[DOMAIN]\r\nD0=bank.example\r\nD1=Pay.Example\r\nD2=old.example\r\ncount=3\r\n"
    "[VERIFY_TXT]\r\ncount=1\r\nR0=From:.*#D#\r\nR0n=1\r\nR0e=i\r\n"
    "[VERIFY_HTML]\r\ncount=1\r\nR0=href=\"([^\"]+)\"\r\nR0c=1\r\n"
    "[FAKE_HTML]\r\ncount=1\r\nR0=evil\r\n"
    "[FAKE_TXT]\r\ncount=1\r\nR0=local-fake\r\n"
    "[SETTING]\r\nfirm=5\r\ndate=local\r\nURL=%URL%\r\n";

// A downloaded set with firm, extra sections and a rule list for VERIFY_TXT.
std::string Download(int firm, const std::string& extra = "") {
  // Against kLocal, PAY.example matches Pay.Example without letter case, new.example is added and
  // OLD.example removes old.example; R1 has only a pattern key, and FAKE_TXT has a count of 0.
  return "[SETTING]\r\nfirm=" + std::to_string(firm) +
         "\r\ndate=remote\r\n"
         "[DOMAIN]\r\ncount=2\r\nD0=PAY.example\r\nD1=new.example\r\n"
         "[DELETE]\r\ncount=1\r\nD0=OLD.example\r\n"
         "[VERIFY_TXT]\r\ncount=2\r\nR0=Sender:.*#D#\r\nR0n=1\r\nR0e=is\r\nR1=x\r\n"
         "[FAKE_TXT]\r\ncount=0\r\n" +
         extra;
}

// dir holds the local database, served is the root the file server hands out.
class PhishingUpdateTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Both servers must be listening, otherwise every update would fail for a reason the tests do
    // not check.
    ASSERT_TRUE(files.Ready());
    ASSERT_TRUE(peer.Ready());
    std::filesystem::create_directory(dir.Path("db"));
    phishing.SetPath(dir.Root().c_str());
  }
  // Points the local set at url and loads it.
  void Local(const std::string& url) {
    std::string text = kLocal;
    // Five is the length of "%URL%".
    text.replace(text.find("%URL%"), 5, url);
    dir.Put("db/phishing.db", text);
    // The load must succeed so each case starts from the three local domains.
    ASSERT_EQ(phishing.ReloadDefaultDb(), 1);
    ASSERT_EQ(phishing.LoadDB(), 1);
  }
  std::string Domains() {
    VX_Array list;
    phishing.ViewPhishingDB(&list);
    std::string all;
    for (int i = 0; i < list.GetRecordCount(); ++i) {
      all += std::string(i ? "," : "") + list.GetS(("D" + std::to_string(i)).c_str());
    }
    return all;
  }

  ScratchDir dir;
  ScratchDir served;
  // Members are built in declaration order, so served exists before its root is handed to the file
  // server.
  http_test::FileServer files{served.Root()};
  // Answers with whatever bytes a test gives it through Answer or SetMode.
  http_test::ScriptedPeer peer;
  Cphishing phishing;
};

TEST_F(PhishingUpdateTest, NewerSetIsMerged) {
  served.Put("set.txt", Download(6));
  Local(files.Url("/set.txt"));
  // Merged list: bank.example stays, Pay.Example keeps its local spelling, old.example goes and
  // new.example is appended.
  ASSERT_EQ(phishing.UpdateDB(), 1);
  // DELETE and DOMAIN compare without letter case; order is kept.
  EXPECT_EQ(Domains(), "bank.example,Pay.Example,new.example");
  EXPECT_STREQ(phishing.GetDBDate(), "remote");
  const std::shared_ptr<const Cphishing::Set> set = phishing.CurrentSet();
  ASSERT_EQ(set->verify_txt.size(), 2u);
  EXPECT_STREQ(set->verify_txt[0].name.GetData(), "Sender:.*#D#");
  // The letters "is" give the option mask 5.
  EXPECT_EQ(set->verify_txt[0].e, 5);
  ASSERT_EQ(set->fake_txt.size(), 1u);  // a count of 0 leaves the list
  // The local FAKE_TXT rule is still there.
  EXPECT_STREQ(set->fake_txt[0].name.GetData(), "local-fake");
  // Saved: a fresh engine reads the same; the same firm again changes nothing.
  const std::string saved = dir.Get("db/phishing.db");
  EXPECT_NE(saved.find("firm=6"), std::string::npos);
  // The saved firm is now 6, equal to the download's, so the same set is refused and the file is
  // not rewritten.
  EXPECT_EQ(phishing.UpdateDB(), 0);
  EXPECT_EQ(dir.Get("db/phishing.db"), saved);
}

TEST_F(PhishingUpdateTest, RefusedDownloadsLeaveEverythingAsItWas) {
  struct Case {
    const char* what;
    std::string body;  // served as a file
  };
  // Each body is refused as a whole; "count beyond keys" names R2 that is missing, which a local
  // load would only skip.
  const Case files_cases[] = {
      {"same firm", Download(5)},
      {"older firm", Download(4)},
      {"no firm", "[DOMAIN]\r\ncount=1\r\nD0=a.example\r\n"},
      {"bad pattern", Download(9, "[FAKE_HTML]\r\ncount=1\r\nR0=(unclosed\r\n")},
      {"bad domain", "[SETTING]\r\nfirm=9\r\n[DOMAIN]\r\ncount=1\r\nD0=new example\r\n"},
      {"empty domain", "[SETTING]\r\nfirm=9\r\n[DELETE]\r\ncount=1\r\nD0=\r\n"},
      {"count beyond keys", Download(9, "[FAKE_HTML]\r\ncount=3\r\nR0=a\r\nR1=b\r\n")},
      {"huge count", Download(9, "[FAKE_HTML]\r\ncount=2000000\r\n")},
      {"domain as pattern", "[SETTING]\r\nfirm=9\r\n[DOMAIN]\r\ncount=1\r\nD0=a.(b|c)\r\n"},
  };
  // Local rewrites the file every round, and before is taken after it, so each case is compared
  // with a fresh copy.
  for (const Case& c : files_cases) {
    served.Put("set.txt", c.body);
    Local(files.Url("/set.txt"));
    const std::string before = dir.Get("db/phishing.db");
    EXPECT_EQ(phishing.UpdateDB(), 0) << c.what;
    EXPECT_EQ(dir.Get("db/phishing.db"), before) << c.what;
    EXPECT_EQ(Domains(), "bank.example,Pay.Example,old.example") << c.what;
  }
  Local(files.Url("/absent.txt"));
  EXPECT_EQ(phishing.UpdateDB(), 0);

  const std::string good = Download(9);
  const struct {
    const char* what;
    std::string answer;
  } peer_cases[] = {
      {"truncated", "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(good.size() + 10) + "\r\n\r\n" + good},
      {"lying length", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n" + good},
      {"redirect", "HTTP/1.0 302 Found\r\nLocation: " + files.Url("/set.txt") + "\r\n\r\n" + good},
      {"NUL in text", "HTTP/1.0 200 OK\r\n\r\n" + good + std::string(1, '\0') + "[X]\r\n"},
      {"no blank line", "HTTP/1.0 200 OK\r\n" + good},
  };
  // The same good firm-9 body is refused each time because of how the head or the bytes around it
  // are framed.
  for (const auto& c : peer_cases) {
    peer.Answer(c.answer);
    Local(peer.Url("/set"));
    const std::string before = dir.Get("db/phishing.db");
    EXPECT_EQ(phishing.UpdateDB(), 0) << c.what;
    EXPECT_EQ(dir.Get("db/phishing.db"), before) << c.what;
  }
  // A stalled peer ends with the time-out.
  peer.SetMode("silence");
  // Local still has to succeed here; only the update times out.
  Local(peer.Url("/set"));
  EXPECT_EQ(phishing.UpdateDB(), 0);
  // With the lying length fixed the same bytes are merged.
  peer.Answer("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(good.size()) + "\r\n\r\n" + good);
  // The peer URL from the silence case is still in place and the file is unchanged, so firm 9
  // beats 5 and the update succeeds.
  EXPECT_EQ(phishing.UpdateDB(), 1);
}

// While the FileSizeLimit is in scope the save fails, and neither the file nor the loaded domains
// may change.
TEST_F(PhishingUpdateTest, FailedSaveKeepsFileAndLists) {
  served.Put("set.txt", Download(6));
  Local(files.Url("/set.txt"));
  const std::string before = dir.Get("db/phishing.db");
  {
    FileSizeLimit full(16);
    EXPECT_EQ(phishing.UpdateDB(), 0);
  }
  EXPECT_EQ(dir.Get("db/phishing.db"), before);
  EXPECT_EQ(Domains(), "bank.example,Pay.Example,old.example");
  // Once the limit is gone the same firm-6 download merges, so the failed attempt left nothing
  // behind marking it as taken.
  EXPECT_EQ(phishing.UpdateDB(), 1);
}

// An empty pattern compiles; an unclosed group or bracket, next to "#D#" or not, does not.
TEST(PhishingUpdatePatterns, CompileCheck) {
  EXPECT_TRUE(phishing_update::PatternCompiles("From:.*#D#", 1));
  EXPECT_TRUE(phishing_update::PatternCompiles("", 0));
  EXPECT_FALSE(phishing_update::PatternCompiles("(a", 0));
  EXPECT_FALSE(phishing_update::PatternCompiles("#D#[", 0));
}

}  // namespace
