// Whole sessions through the worker, byte by byte on both sides.
#include <gtest/gtest.h>

#include "core/smtp_session.h"

using smtp_session::Session;

namespace {

// Client and MTA lines of the start of a session: greeting and EHLO.
void Greet(Session& s) {
  Session::Write(s.mta, "220 mta.example ESMTP\r\n");
  ASSERT_EQ(Session::Expect(s.client, "220 mta.example ESMTP\r\n"), "220 mta.example ESMTP\r\n");
  Session::Write(s.client, "EHLO client.example\r\n");
  ASSERT_EQ(Session::Expect(s.mta, "EHLO client.example\r\n"), "EHLO client.example\r\n");
  Session::Write(s.mta, "250-mta.example\r\n250 8BITMIME\r\n");
  ASSERT_EQ(Session::Expect(s.client, "250-mta.example\r\n250 8BITMIME\r\n"), "250-mta.example\r\n250 8BITMIME\r\n");
}

// One exchange: `from` sends, `to` must receive exactly `expected`.
void Step(CSocketComm& from, const std::string& sent, CSocketComm& to, const std::string& expected) {
  Session::Write(from, sent);
  EXPECT_EQ(Session::Expect(to, expected), expected) << "after sending " << sent;
}

TEST(WorkerDialogue, PlainTransactionIsRelayedByteForByteWithItsEvents) {
  Session s;
  s.Start();
  Greet(s);
  Step(s.client, "MAIL FROM:<alice@a.example> SIZE=100\r\n", s.mta, "MAIL FROM:<alice@a.example> SIZE=100\r\n");
  Step(s.mta, "250 2.1.0 Ok\r\n", s.client, "250 2.1.0 Ok\r\n");
  Step(s.client, "RCPT TO:<bob@b.example>\r\n", s.mta, "RCPT TO:<bob@b.example>\r\n");
  Step(s.mta, "250 2.1.5 Ok\r\n", s.client, "250 2.1.5 Ok\r\n");
  Step(s.client, "DATA\r\n", s.mta, "DATA\r\n");
  Step(s.mta, "354 go ahead\r\n", s.client, "354 go ahead\r\n");
  const std::string message = "Subject: hi\r\n\r\nline one\r\n..dot stuffed\r\n.\r\n";
  Step(s.client, message, s.mta, message);
  Step(s.mta, "250 2.0.0 queued\r\n", s.client, "250 2.0.0 queued\r\n");
  Step(s.client, "QUIT\r\n", s.mta, "QUIT\r\n");
  Step(s.mta, "221 bye\r\n", s.client, "221 bye\r\n");
  s.mta.CloseComm();
  ASSERT_TRUE(s.Ended());

  auto& e = s.events();
  EXPECT_EQ(e.Calls("OnStartClientConnection"), std::vector<std::string>{"7"});
  EXPECT_EQ(e.Calls("OnHelo"), std::vector<std::string>{"client.example|EHLO"});
  EXPECT_EQ(e.Calls("OnMailFrom"), std::vector<std::string>{"alice@a.example"});
  EXPECT_EQ(e.Calls("OnRcptTo"), std::vector<std::string>{"bob@b.example"});
  EXPECT_EQ(e.Calls("OnCommandData"), std::vector<std::string>{"30720"});
  EXPECT_EQ(e.Calls("OnAllDataMessage"), std::vector<std::string>{message + "|1"});
  EXPECT_EQ(e.Calls("OnEmailMessagesToAnalyzer").size(), 1u);
  EXPECT_EQ(e.Calls("OnDoneAntispamFilter").size(), 1u);
  EXPECT_EQ(e.Calls("OnAllClientData"),
            (std::vector<std::string>{"EHLO client.example", "MAIL FROM:<alice@a.example> SIZE=100",
                                      "RCPT TO:<bob@b.example>", "DATA", "QUIT"}));
  EXPECT_EQ(e.ended(), 1);
}

TEST(WorkerDialogue, PipelinedCommandsGoOneAtATimeAfterEachAnswer) {
  Session s;
  s.Start();
  Greet(s);
  Session::Write(s.client, "MAIL FROM:<a@a.example>\r\nRCPT TO:<b@b.example>\r\nRCPT TO:<c@b.example>\r\n");
  EXPECT_EQ(Session::Expect(s.mta, "MAIL FROM:<a@a.example>\r\n"), "MAIL FROM:<a@a.example>\r\n");
  // Nothing further goes before the MTA has answered.
  EXPECT_EQ(loopback::Drain(s.mta, 100), "");
  Session::Write(s.mta, "250 ok\r\n");
  EXPECT_EQ(Session::Expect(s.mta, "RCPT TO:<b@b.example>\r\n"), "RCPT TO:<b@b.example>\r\n");
  Session::Write(s.mta, "250 ok\r\n");
  EXPECT_EQ(Session::Expect(s.mta, "RCPT TO:<c@b.example>\r\n"), "RCPT TO:<c@b.example>\r\n");
  Session::Write(s.mta, "250 ok\r\n");
  EXPECT_EQ(Session::Expect(s.client, "250 ok\r\n250 ok\r\n250 ok\r\n"), "250 ok\r\n250 ok\r\n250 ok\r\n");
}

TEST(WorkerDialogue, MultiLineReplySplitAcrossReadsReachesTheClientWhole) {
  Session s;
  s.Start();
  Session::Write(s.mta, "220 mta\r\n");
  Session::Expect(s.client, "220 mta\r\n");
  Session::Write(s.client, "EHLO c.example\r\nMAIL FROM:<a@a.example>\r\n");
  Session::Expect(s.mta, "EHLO c.example\r\n");
  Session::Write(s.mta, "250-mta\r\n250-PIPEL");
  // The reply is not complete: the next line waits.
  EXPECT_EQ(loopback::Drain(s.mta, 100), "");
  Session::Write(s.mta, "INING\r\n250-CHUNKING\r\n250 BINARYMIME\r\n");
  // The proxy has no BDAT framing: clients never see CHUNKING.
  EXPECT_EQ(Session::Expect(s.client, "250-mta\r\n250 PIPELINING\r\n"), "250-mta\r\n250 PIPELINING\r\n");
  EXPECT_EQ(Session::Expect(s.mta, "MAIL FROM:<a@a.example>\r\n"), "MAIL FROM:<a@a.example>\r\n");
}

TEST(WorkerDialogue, RefusedDataReturnsToCommands) {
  for (const std::string refusal : {"554 5.5.1 no valid recipients\r\n", "451 4.3.0 try later\r\n"}) {
    Session s;
    s.Start();
    Greet(s);
    Step(s.client, "DATA\r\n", s.mta, "DATA\r\n");
    Step(s.mta, refusal, s.client, refusal);
    // The next command is a command again, not message text.
    Step(s.client, "RSET\r\n", s.mta, "RSET\r\n");
    Step(s.mta, "250 ok\r\n", s.client, "250 ok\r\n");
    EXPECT_EQ(s.events().Calls("OnCommandRSET").size(), 1u) << refusal;
    EXPECT_TRUE(s.events().Calls("OnAllDataMessage").empty()) << refusal;
  }
}

}  // namespace
