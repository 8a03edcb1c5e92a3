// The session's message as the client meant it, for its quarantine copies:
// the stuffing undone and the end line left out, whatever the reads' cuts.
#include "core/client_message.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "base/checksum_md5.h"
#include "base/utility.h"
#include "engines/scoring/bayes.h"
#include "tests/base/scratch_dir.h"

namespace {

class ClientMessageTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetAppPath(dir.Root().c_str());
    mkdir(dir.Path("db").c_str(), 0755);
    bayes.SuperLoad();
  }

  std::unique_ptr<CQuarantineCopy> Copy(const std::string& name) {
    bool already = false;
    return bayes.StartQuarantine(MD5(name.c_str()), 1, "f", "t", "s", nullptr, &already);
  }
  std::string Kept(const std::string& name) {
    return dir.Get("quarantine/spam/" + std::string(MD5(name.c_str())) + ".eml");
  }

  // The data phase's bytes in reads cut after each of `cuts` bytes; the
  // copy begins after `begin_after` reads (the analysis). What was kept.
  std::string Through(const std::string& data, const std::vector<size_t>& cuts, size_t begin_after) {
    CClientMessage message;
    message.Begin();
    std::vector<std::string> reads;
    size_t from = 0;
    for (size_t cut : cuts) {
      reads.push_back(data.substr(from, cut - from));
      from = cut;
    }
    reads.push_back(data.substr(from));
    const std::string name = "message " + std::to_string(++m_messages);
    for (size_t i = 0; i < reads.size(); ++i) {
      if (i == begin_after) {
        message.AnalysisBegins();
        EXPECT_TRUE(message.Keep(Copy(name)));
        message.StopHolding();
      }
      message.Take(reads[i].data(), static_cast<int>(reads[i].size()), i + 1 == reads.size());
    }
    if (begin_after >= reads.size()) {
      message.AnalysisBegins();
      message.StopHolding();
      EXPECT_TRUE(message.Keep(Copy(name)));
    }
    return Kept(name);
  }

  ScratchDir dir;
  CBayes bayes;
  int m_messages = 0;
};

TEST_F(ClientMessageTest, StuffingAndTheEndLineAreUndoneWhereverTheReadsAreCut) {
  const std::string meant = "Subject: dots\r\n\r\n.hidden\r\n..two\r\n.\r\nx.y\r\nlast\r\n";
  const std::string sent = "Subject: dots\r\n\r\n..hidden\r\n...two\r\n..\r\nx.y\r\nlast\r\n.\r\n";
  const struct {
    const char* what;
    std::vector<size_t> cuts;
  } cases[] = {
      {"one read", {}},
      {"cut before a stuffing dot", {17}},
      {"cut after a stuffing dot", {18}},
      {"cut inside the end line's CR LF before the dot", {sent.size() - 4}},
      {"cut right before the end line's dot", {sent.size() - 3}},
      {"cut between the end line's dot and CR", {sent.size() - 2}},
      {"cut before the last LF", {sent.size() - 1}},
      {"a read per byte", {}},
  };
  for (const auto& c : cases) {
    std::vector<size_t> cuts = c.cuts;
    if (std::string(c.what) == "a read per byte")
      for (size_t i = 1; i < sent.size(); ++i) cuts.push_back(i);
    for (size_t begin_after = 1; begin_after <= cuts.size() + 1; ++begin_after) {
      EXPECT_EQ(Through(sent, cuts, begin_after), meant) << c.what << ", copy begun after read " << begin_after;
    }
  }
  EXPECT_EQ(Through(".\r\n", {}, 1), "");  // the empty message
}

// A copy begins only from the analysis until the end of a message held from
// its start: not before the analysis (the parsed copy is another message's),
// not once a message that went on unheld is gone, not after an abandon.
TEST_F(ClientMessageTest, ACopyBeginsOnlyForAHeldAnalysedMessage) {
  CClientMessage message;
  EXPECT_FALSE(message.CanCopy());
  message.Begin();
  EXPECT_FALSE(message.CanCopy());
  message.Take("a\r\n", 3, false);
  message.AnalysisBegins();
  EXPECT_TRUE(message.CanCopy());
  message.StopHolding();
  EXPECT_FALSE(message.CanCopy());
  EXPECT_FALSE(message.Keep(Copy("gone")));

  message.Begin();
  message.Take("b\r\n.\r\n", 6, true);
  message.AnalysisBegins();
  message.StopHolding();
  EXPECT_TRUE(message.Keep(Copy("ended")));  // ended while held: kept after
  EXPECT_EQ(Kept("ended"), "b\r\n");
  message.Abandon();
  EXPECT_FALSE(message.CanCopy());

  // A copy under way when the message is abandoned is not put in place.
  message.Begin();
  message.Take("c\r\n", 3, false);
  message.AnalysisBegins();
  EXPECT_TRUE(message.Keep(Copy("abandoned")));
  message.Abandon();
  EXPECT_EQ(Kept("abandoned"), "");
  EXPECT_EQ(bayes.m_quarantena_spam.GetRecordCount(), 1);
}

}  // namespace
