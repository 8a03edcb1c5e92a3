// Whole sessions through the worker, byte by byte on both sides.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/ipsession.h"
#include "core/smtpbilancimento.h"
#include "engines/stats/statistics_brevant.h"
#include "engines/stores/ipnet.h"
#include "tests/core/smtp_session.h"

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

// The worker's log items, one message a line.
std::string LogOf(CLauchAntispam& worker) {
  std::string log;
  for (int i = 0; i < worker.m_log.m_logs.GetSize(); ++i)
    log += worker.m_log.m_logs.GetAt(i).message.GetData() + std::string("\n");
  return log;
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

TEST(WorkerDialogue, AMessageSentAheadOfARefusedDataIsDiscardedAndCommandsGoOn) {
  // The client does not wait for the 354: the whole message is held (and
  // analysed) before the MTA refuses the DATA.
  Session s;
  s.Start();
  Greet(s);
  Step(s.client, "DATA\r\nSubject: x\r\n\r\nbody\r\n.\r\nRSET\r\n", s.mta, "DATA\r\n");
  ASSERT_TRUE(loopback::WaitFor([&s] { return s.events().Calls("OnDoneAntispamFilter").size() == 1; }));
  Step(s.mta, "554 5.5.1 no valid recipients\r\n", s.client, "554 5.5.1 no valid recipients\r\n");
  // Nothing of the message, the RSET next.
  EXPECT_EQ(Session::Expect(s.mta, "RSET\r\n"), "RSET\r\n");
  Step(s.mta, "250 ok\r\n", s.client, "250 ok\r\n");
  Step(s.client, "QUIT\r\n", s.mta, "QUIT\r\n");
}

TEST(WorkerDialogue, AnEarlierBdatDoesNotShrinkWhatADataMessageHasAnalysed) {
  Session s;
  s.Start();
  Greet(s);
  Step(s.client, "BDAT 0\r\n", s.mta, "BDAT 0\r\n");
  Step(s.mta, "503 5.5.1 need MAIL\r\n", s.client, "503 5.5.1 need MAIL\r\n");
  std::string analysed;
  s.events().On("OnEmailMessagesToAnalyzer", [&s, &analysed](const std::vector<std::string>&) {
    analysed.assign(s.worker().Friend.datastore.GetData(), s.worker().Friend.datastore.size());
    return 0;
  });
  Step(s.client, "MAIL FROM:<a@a.example>\r\n", s.mta, "MAIL FROM:<a@a.example>\r\n");
  Step(s.mta, "250 ok\r\n", s.client, "250 ok\r\n");
  Step(s.client, "DATA\r\n", s.mta, "DATA\r\n");
  Step(s.mta, "354 go\r\n", s.client, "354 go\r\n");
  // The message comes in two pieces: the analysis must still see all of it.
  Session::Write(s.client, "Subject: x\r\n");
  ASSERT_TRUE(loopback::WaitFor([&s] { return s.events().Calls("OnAllDataMessage").size() == 1; }));
  Session::Write(s.client, "\r\nbuy now\r\n.\r\n");
  EXPECT_EQ(Session::Expect(s.mta, "Subject: x\r\n\r\nbuy now\r\n.\r\n"), "Subject: x\r\n\r\nbuy now\r\n.\r\n");
  EXPECT_EQ(analysed, "Subject: x\r\n\r\nbuy now\r\n.\r\n");
  EXPECT_EQ(s.events().Calls("OnCommandData"), (std::vector<std::string>{"-1", "30720"}));
}

// Up to the MTA's 354 for a message from a@a.example to b@b.example.
void OpenData(Session& s) {
  Greet(s);
  Step(s.client, "MAIL FROM:<a@a.example>\r\n", s.mta, "MAIL FROM:<a@a.example>\r\n");
  Step(s.mta, "250 ok\r\n", s.client, "250 ok\r\n");
  Step(s.client, "DATA\r\n", s.mta, "DATA\r\n");
  Step(s.mta, "354 go\r\n", s.client, "354 go\r\n");
}

TEST(WorkerDialogue, BareLineEndDotLinesNeverReachTheMta) {
  for (const std::string smuggled : {"\n.\n", "\r\n.\n", "\n.\r\n"}) {
    Session s;
    s.Start();
    OpenData(s);
    const std::string reply = "554 5.6.0 Bare CR or LF next to a dot line, message refused\r\n";
    Step(s.client,
         "Subject: x\r\n\r\nhello" + smuggled + "MAIL FROM:<evil@e.example>\r\nRCPT TO:<v@b.example>\r\n" +
             "DATA\r\nsmuggled\r\n.\r\n",
         s.client, reply);
    ASSERT_TRUE(s.Ended());
    // The MTA saw the DATA command and then its connection closed: its
    // unfinished transaction is discarded, nothing more arrived.
    EXPECT_EQ(loopback::Drain(s.mta), "") << ::testing::PrintToString(smuggled);
    EXPECT_TRUE(s.events().Calls("OnMailFrom").size() == 1);
  }
}

// A client that ends its message with a bare-LF dot line waits for the
// answer: it must come without any further byte.
TEST(WorkerDialogue, AnAllBareLfMessageIsRefusedAtItsDotLine) {
  Session s;
  s.Start();
  OpenData(s);
  Step(s.client, "Subject: x\n\nhello\n.\n", s.client,
       "554 5.6.0 Bare CR or LF next to a dot line, message refused\r\n");
  ASSERT_TRUE(s.Ended());
  EXPECT_EQ(loopback::Drain(s.mta), "");
}

// A line the MTA took for DATA though the proxy did not: the message is
// held and analysed as for DATA, then passed on.
TEST(WorkerDialogue, TheMtaStartsTheDataPhaseForALineNotTakenForData) {
  for (const bool pipelined : {false, true}) {
    SCOPED_TRACE(pipelined ? "message sent with the command" : "message after the 354");
    Session s;
    s.Start();
    Greet(s);
    const std::string fixed = "Subject: tab\r\n\r\nbody\r\n.\r\n";
    Session::Write(s.client, pipelined ? "\tDATA\r\n" + fixed : "\tDATA\r\n");
    EXPECT_EQ(Session::Expect(s.mta, "\tDATA\r\n"), "\tDATA\r\n");
    Step(s.mta, "354 go\r\n", s.client, "354 go\r\n");
    if (!pipelined) Session::Write(s.client, fixed);
    EXPECT_EQ(Session::Expect(s.mta, fixed), fixed);
    Step(s.mta, "250 queued\r\n", s.client, "250 queued\r\n");
    Step(s.client, "QUIT\r\n", s.mta, "QUIT\r\n");
    EXPECT_EQ(s.events().Calls("OnCommandData"), std::vector<std::string>{"30720"});
    EXPECT_EQ(s.events().Calls("OnDoneAntispamFilter").size(), 1u);
    EXPECT_EQ(s.events().Calls("OnAllDataMessage"), std::vector<std::string>{fixed + "|1"});
  }
}

// A script that drops the message of such a line: the MTA, already in its
// data phase, never gets a byte of it.
TEST(WorkerDialogue, ADroppedMessageAfterAnUnrecognisedDataNeverReachesTheMta) {
  for (const std::string judged_in : {"OnCommandData", "OnDoneAntispamFilter"}) {
    SCOPED_TRACE(judged_in);
    Session s;
    s.events().On(judged_in, [&s](const std::vector<std::string>&) {
      s.worker().DropBufferToMTA();
      return 0;
    });
    s.Start();
    Greet(s);
    Step(s.client, "\tDATA\r\n", s.mta, "\tDATA\r\n");
    Step(s.mta, "354 go\r\n", s.client, "354 go\r\n");
    Step(s.client, "Subject: spam\r\n\r\nbuy\r\n.\r\n", s.client, "554 5.7.1 Message refused\r\n");
    ASSERT_TRUE(s.Ended());
    EXPECT_EQ(loopback::Drain(s.mta), "");
  }
}

// Commands that would let the client speak for the gateway never reach the MTA.
TEST(WorkerDialogue, XclientAndXforwardAreRefusedAndNotRelayed) {
  Session s;
  s.Start();
  Greet(s);
  for (const std::string command :
       {"XCLIENT ADDR=192.0.2.7\r\n", "xforward NAME=spoofed.example\r\n", " XCLIENT NAME=x\r\n", "XCLIENT\r\n"}) {
    Step(s.client, command, s.client, "550 5.7.0 Command refused\r\n");
    EXPECT_EQ(loopback::Drain(s.mta), "") << command;
  }
  // Other commands go on as before.
  Step(s.client, "XCLIENTS\r\n", s.mta, "XCLIENTS\r\n");
  Step(s.mta, "502 no\r\n", s.client, "502 no\r\n");
  s.worker().Stop();
  EXPECT_NE(LogOf(s.worker()).find("Command refused: XCLIENT ADDR=192.0.2.7\n"), std::string::npos)
      << LogOf(s.worker());
}

// The relay reads lines: a TLS handshake could not pass it. STARTTLS is not
// offered, and a client that tries it anyway is told so at once and goes on
// in the clear.
TEST(WorkerDialogue, StartTlsIsNotOfferedAndIsAnsweredByTheGateway) {
  Session s;
  s.Start();
  Session::Write(s.mta, "220 mta.example ESMTP\r\n");
  Session::Expect(s.client, "220 mta.example ESMTP\r\n");
  Step(s.client, "EHLO client.example\r\n", s.mta, "EHLO client.example\r\n");
  Step(s.mta, "250-mta.example\r\n250-PIPELINING\r\n250 STARTTLS\r\n", s.client,
       "250-mta.example\r\n250 PIPELINING\r\n");
  for (const std::string command : {"STARTTLS\r\n", "starttls\n", " \tStartTLS \r\n"}) {
    Step(s.client, command, s.client, "454 4.7.0 TLS not available\r\n");
    EXPECT_EQ(loopback::Drain(s.mta), "") << command;
  }
  Step(s.client, "STARTTLSX\r\n", s.mta, "STARTTLSX\r\n");
  Step(s.mta, "502 no\r\n", s.client, "502 no\r\n");
  Step(s.client, "MAIL FROM:<a@a.example>\r\n", s.mta, "MAIL FROM:<a@a.example>\r\n");
  Step(s.mta, "250 ok\r\n", s.client, "250 ok\r\n");
  s.worker().Stop();
  EXPECT_EQ(s.events().Calls("OnMailFrom"), std::vector<std::string>{"a@a.example"});
  EXPECT_EQ(s.events().Calls("OnAllClientData")[1], "STARTTLS");
  EXPECT_NE(LogOf(s.worker()).find("Command refused: STARTTLS\n"), std::string::npos) << LogOf(s.worker());
}

TEST(WorkerDialogue, DroppedMessageIsDiscardedToItsEndAndTheSessionEndsAfterTheReply) {
  Session s;
  s.Start();
  // The scripts judge at the first chunk already and answer themselves.
  s.events().On("OnAllDataMessage", [&s](const std::vector<std::string>&) {
    s.worker().DropBufferToMTA();
    s.worker().SendToClient("550 5.7.1 spam\r\n");
    return 0;
  });
  OpenData(s);
  Session::Write(s.client, "Subject: buy\r\n\r\nfirst part\r\n");
  // The rest of the message, with lines that look like commands: discarded.
  Session::Write(s.client, "RSET\r\nMAIL FROM:<x@x.example>\r\n.\r\nQUIT\r\n");
  EXPECT_EQ(Session::Expect(s.client, "550 5.7.1 spam\r\n"), "550 5.7.1 spam\r\n");
  ASSERT_TRUE(s.Ended());
  EXPECT_EQ(loopback::Drain(s.mta), "");
  EXPECT_TRUE(s.events().Calls("OnCommandRSET").empty());
  EXPECT_EQ(s.events().Calls("OnMailFrom").size(), 1u);
}

TEST(WorkerDialogue, DropAfterTheAnalysisWithoutAReplyGetsTheDefaultRefusal) {
  Session s;
  s.Start();
  s.events().On("OnDoneAntispamFilter", [&s](const std::vector<std::string>&) {
    s.worker().DropBufferToMTA();
    return 0;
  });
  OpenData(s);
  Step(s.client, "Subject: x\r\n\r\nbody\r\n.\r\n", s.client, "554 5.7.1 Message refused\r\n");
  ASSERT_TRUE(s.Ended());
  EXPECT_EQ(loopback::Drain(s.mta), "");
}

TEST(WorkerDialogue, MarkingEditsTheHeaderBeforeTheMessageGoes) {
  Session s;
  s.Start();
  s.events().On("OnDoneAntispamFilter", [&s](const std::vector<std::string>&) {
    s.worker().WriteHeaderMessages("X-Spam: yes");
    s.worker().ModifyHeaderSubject("[SPAM]");
    return 0;
  });
  OpenData(s);
  Step(s.client, "From: a@a.example\r\nSubject: cheap\r\n\r\nSubject: cheap\r\n.\r\n", s.mta,
       "From: a@a.example\r\nSubject: [SPAM]  cheap\r\nX-Spam: yes\r\n\r\nSubject: cheap\r\n.\r\n");
}

TEST(WorkerDialogue, LargeMessageArrivesByteIdenticalAndIsAnalysedOnceAtTheThreshold) {
  Session s;
  s.Start();
  OpenData(s);
  std::string message = "Subject: big\r\n\r\n";
  for (int line = 0; message.size() < 10u * 1024 * 1024; ++line)
    message += (line % 7 == 0 ? ".." : "") + std::to_string(line) + " abcdefghijklmnopqrstuvwxyz0123456789\r\n";
  message += ".\r\n";
  std::string got;
  std::thread reader([&] { loopback::ReadUntil(s.mta, got, message.size()); });
  Session::Write(s.client, message);
  reader.join();
  EXPECT_TRUE(got == message) << "sizes " << got.size() << " " << message.size();
  Step(s.mta, "250 ok\r\n", s.client, "250 ok\r\n");
  EXPECT_EQ(s.events().Calls("OnEmailMessagesToAnalyzer").size(), 1u);
  // Back in the command phase.
  Step(s.client, "QUIT\r\n", s.mta, "QUIT\r\n");
}

// Data segments the socket has received so far.
uint32_t DataSegmentsIn(const CSocketComm& side) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(side.GetSocket(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
  return info.tcpi_data_segs_in;
}

// The analysed message goes to the MTA in one write, not a write per chunk
// (4096 bytes here): each segment would cost the MTA a wake-up of its own.
TEST(WorkerDialogue, TheHeldMessageReachesTheMtaInOneSegment) {
  Session s;
  s.Start();
  OpenData(s);
  std::string message = "Subject: whole\r\n\r\n";
  while (message.size() < 5 * 4096) message += std::string(76, 'x') + "\r\n";
  message += ".\r\n";
  const uint32_t before = DataSegmentsIn(s.mta);
  Step(s.client, message, s.mta, message);
  EXPECT_EQ(DataSegmentsIn(s.mta) - before, 1u);
  Step(s.mta, "250 ok\r\n", s.client, "250 ok\r\n");
}

TEST(WorkerDialogue, CommandsPipelinedAfterTheMessageWaitForTheMtasAnswerToIt) {
  // If the 354 still counted as an answer, the next line would go out ahead
  // of the answer to the message and every later reply would release one
  // line too early: the proxy would then take a refused RCPT for a refused
  // DATA while the MTA is reading message text.
  Session s;
  s.Start();
  OpenData(s);
  const std::string message = "Subject: x\r\n\r\nbody\r\n.\r\n";
  Session::Write(s.client, message + "MAIL FROM:<c@a.example>\r\nRCPT TO:<d@b.example>\r\n");
  EXPECT_EQ(Session::Expect(s.mta, message), message);
  EXPECT_EQ(loopback::Drain(s.mta, 300), "");
  Step(s.mta, "250 queued\r\n", s.client, "250 queued\r\n");
  EXPECT_EQ(Session::Expect(s.mta, "MAIL FROM:<c@a.example>\r\n"), "MAIL FROM:<c@a.example>\r\n");
  EXPECT_EQ(loopback::Drain(s.mta, 300), "");
  Step(s.mta, "250 ok\r\n", s.client, "250 ok\r\n");
  EXPECT_EQ(Session::Expect(s.mta, "RCPT TO:<d@b.example>\r\n"), "RCPT TO:<d@b.example>\r\n");
}

TEST(WorkerDialogue, StoppingAWorkingSessionSendsTheClosingReply) {
  Session s;
  s.Start();
  Greet(s);
  s.worker().Stop();
  EXPECT_EQ(Session::Expect(s.client, "421 Service not available, closing transmission channel\r\n"),
            "421 Service not available, closing transmission channel\r\n");
  EXPECT_FALSE(s.worker().IsLavorando());
}

TEST(WorkerDialogue, AStoppedWorkerTakesNoConnection) {
  // No thread would serve it: the connection would never be answered nor closed.
  Session s;
  ASSERT_TRUE(s.worker().Start());
  ASSERT_TRUE(loopback::WaitFor([&s] { return s.worker().IsPause(); }));
  ASSERT_TRUE(s.worker().Stop());
  loopback::Pair pair;
  CListenBrevant::conn record{9, &pair.server};
  EXPECT_FALSE(s.worker().Add(&record));
  EXPECT_FALSE(s.worker().IsLavorando());
}

TEST(WorkerDialogue, ACommandBufferBeyondItsCapEndsTheSession) {
  Session s;
  s.Start();
  Greet(s);
  Session::Write(s.client, std::string(CLauchAntispam::kMaxCommandBuffer + 10, 'A'));
  const std::string reply = "500 5.5.6 Command buffer overflow, closing connection\r\n";
  EXPECT_EQ(Session::Expect(s.client, reply), reply);
  ASSERT_TRUE(s.Ended());
}

TEST(WorkerDialogue, AuthCredentialsStayOutOfTheTrafficLog) {
  Session s;
  s.Start();
  Greet(s);
  Step(s.client, "AUTH LOGIN\r\n", s.mta, "AUTH LOGIN\r\n");
  Step(s.mta, "334 VXNlcm5hbWU6\r\n", s.client, "334 VXNlcm5hbWU6\r\n");
  Step(s.client, "dXNlcg==\r\n", s.mta, "dXNlcg==\r\n");
  Step(s.mta, "334 UGFzc3dvcmQ6\r\n", s.client, "334 UGFzc3dvcmQ6\r\n");
  Step(s.client, "c2VjcmV0\r\n", s.mta, "c2VjcmV0\r\n");
  Step(s.mta, "235 ok\r\n", s.client, "235 ok\r\n");
  Step(s.client, "AUTH PLAIN AHVzZXIAc2VjcmV0\r\n", s.mta, "AUTH PLAIN AHVzZXIAc2VjcmV0\r\n");
  s.worker().Stop();
  std::string log;
  for (int i = 0; i < s.worker().m_log.m_logs.GetSize(); ++i)
    log += s.worker().m_log.m_logs.GetAt(i).message.GetData() + std::string("\n");
  EXPECT_EQ(log.find("dXNlcg=="), std::string::npos) << log;
  EXPECT_EQ(log.find("c2VjcmV0"), std::string::npos) << log;
  EXPECT_EQ(log.find("AHVzZXIAc2VjcmV0"), std::string::npos) << log;
  EXPECT_NE(log.find("AUTH PLAIN ****"), std::string::npos) << log;
  EXPECT_EQ(s.events().Calls("OnAuthenticatedToMTA").size(), 1u);
}

TEST(WorkerDialogue, TooManyErrorRepliesEndTheSessionWithoutForwardingTheLast) {
  CStatitiche_Brevant stats;
  Session s([](CConfigValues& values) { values.error_max = 2; });
  s.core().m_stats = &stats;
  s.Start();
  Greet(s);
  for (const std::string reply : {"500 bad\r\n", "550 not counted\r\n", "503 bad\r\n"}) {
    Step(s.client, "XYZ\r\n", s.mta, "XYZ\r\n");
    Step(s.mta, reply, s.client, reply);
  }
  Step(s.client, "XYZ\r\n", s.mta, "XYZ\r\n");
  Session::Write(s.mta, "501 bad\r\n");
  ASSERT_TRUE(s.Ended());
  EXPECT_EQ(loopback::Drain(s.client), "");
  EXPECT_EQ(s.events().Calls("OverWriteCommandError"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(stats.m_day.GetValueByName("f3fw_max_errore"), 1.0f);
  s.core().m_stats = nullptr;
}

TEST(WorkerDialogue, QueuedEhloEditsApplyToTheFirstEhloReplyOnly) {
  Session s;
  s.Start();
  s.events().On("OnHelo", [&s](const std::vector<std::string>&) {
    s.worker().InjectionExtensionMTA("250-XEXTRA\r\n");
    s.worker().DropExtensionMTA("250-dsn\r");
    return 0;
  });
  Step(s.mta, "220 mta\r\n", s.client, "220 mta\r\n");
  Step(s.client, "EHLO c.example\r\n", s.mta, "EHLO c.example\r\n");
  Step(s.mta, "250-mta\r\n250-DSN\r\n250 SIZE\r\n", s.client, "250-mta\r\n250-XEXTRA\r\n250 SIZE\r\n");
  s.events().On("OnHelo", nullptr);
  Step(s.client, "EHLO c.example\r\n", s.mta, "EHLO c.example\r\n");
  Step(s.mta, "250-mta\r\n250-DSN\r\n250 SIZE\r\n", s.client, "250-mta\r\n250-DSN\r\n250 SIZE\r\n");
}

TEST(WorkerDialogue, AnIdleClientGetsTheTimeoutReply) {
  CStatitiche_Brevant stats;
  Session s([](CConfigValues& values) { values.timeout_client = 1; });
  s.core().m_stats = &stats;
  s.Start();
  Step(s.mta, "220 mta\r\n", s.client, "220 mta\r\n");
  EXPECT_EQ(Session::Expect(s.client, "451 Connection timeout, try later\r\n"),
            "451 Connection timeout, try later\r\n");
  ASSERT_TRUE(s.Ended());
  EXPECT_EQ(s.events().Calls("OnClientTimeOut").size(), 1u);
  EXPECT_EQ(stats.m_day.GetValueByName("f3fw_timeout"), 1.0f);
  s.core().m_stats = nullptr;
}

// The names and values of the day's statistics, "name=value" a line.
std::string StatisticsOf(CStatitiche_Brevant& stats) {
  std::string items;
  for (int i = 0; i < stats.m_day.GetCount(); ++i)
    items +=
        stats.m_day.GetItem(i).name.GetData() + std::string("=") + std::to_string(stats.m_day.GetItem(i).value) + "\n";
  return items;
}

TEST(WorkerDialogue, DefaultMtaIsTheFirstOfTheBalancerThatAccepts) {
  Session s;
  CStatitiche_Brevant stats;
  loopback::ReservedPort down;
  CSmtpBilancimento balancer;
  balancer.SetType(2);
  balancer.AddSmtpServer("127.0.0.1", std::stoi(down.Port()), "first.example");
  balancer.AddSmtpServer("127.0.0.1", std::stoi(s.MtaPort()), "second.example");
  s.core().m_vx_server_smtp = &balancer;
  s.core().m_stats = &stats;
  s.events().On("OnStartClientConnection",
                [&s](const std::vector<std::string>&) { return s.worker().ConnectToDefaultMTA() == 1 ? 0 : 1; });
  s.Start();
  Step(s.mta, "220 mta\r\n", s.client, "220 mta\r\n");
  EXPECT_STREQ(s.worker().MtaReplaceName(), "second.example");
  s.worker().Stop();
  s.core().m_vx_server_smtp = nullptr;
  s.core().m_stats = nullptr;
  // Each line and each counter stands alone: nothing of an earlier one.
  const std::string log = "\n" + LogOf(s.worker());
  EXPECT_NE(log.find("\nFAILED to Connect a: 127.0.0.1 port: " + down.Port() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\nO.K. Connect To: 127.0.0.1 port: " + s.MtaPort() + "\n"), std::string::npos) << log;
  EXPECT_EQ(StatisticsOf(stats), "f2cooperative_fail_[127.0.0.1]=1.000000\nf2cooperative_[127.0.0.1]=1.000000\n");
}

// A listener that never accepts and whose queue is full: the kernel drops
// further connection attempts, which time out as on a host that does not
// answer.
class FullListener {
public:
  FullListener() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 0);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = std::to_string(ntohs(address.sin_port));
    // Fill the queue: the first attempts complete into it, the rest wait.
    for (int& filler : fillers_) {
      filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~FullListener() {
    for (int filler : fillers_) close(filler);
    close(listener_);
  }
  const std::string& Port() const { return port_; }

private:
  int listener_ = -1;
  int fillers_[3] = {-1, -1, -1};
  std::string port_;
};

// With no MTA to reach, the client hears the busy reply instead of a close.
TEST(WorkerDialogue, NoReachableMtaGivesTheBusyReply) {
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent port" : "closed port");
    Session s([](CConfigValues& values) {
      values.myname = "gw.example";
      values.rfc_421 = "421 4.3.0 <%s> Service not available\r\n";
    });
    FullListener full;
    loopback::ReservedPort down;
    const std::string port = silent ? full.Port() : down.Port();
    CSmtpBilancimento balancer;
    balancer.SetType(2);
    balancer.AddSmtpServer("127.0.0.1", std::stoi(port), "");
    s.core().m_vx_server_smtp = &balancer;
    s.worker().SetConnectTimeout(300);
    s.events().On("OnStartClientConnection",
                  [&s](const std::vector<std::string>&) { return s.worker().ConnectToDefaultMTA() == 1 ? 0 : 1; });
    s.Start(false);
    EXPECT_EQ(Session::Expect(s.client, "421 4.3.0 <gw.example> Service not available\r\n"),
              "421 4.3.0 <gw.example> Service not available\r\n");
    ASSERT_TRUE(s.Ended());
    EXPECT_EQ(loopback::Drain(s.client), "");
    s.core().m_vx_server_smtp = nullptr;
  }
}

// Everything the client hears until the session closes it (or until it was
// quiet for `wait_ms`), and how long that took in ms.
std::string HeardUntilClosed(Session& s, long& elapsed_ms, int wait_ms = 5000) {
  const auto start = std::chrono::steady_clock::now();
  std::string heard;
  loopback::ReadUntil(s.client, heard, std::string::npos, wait_ms);
  elapsed_ms = loopback::ElapsedMs(start);
  return heard;
}

constexpr const char* kBusyReply = "421 4.3.0 <gw.example> Service not available\r\n";

void BusyReplyConfig(CConfigValues& values) {
  values.myname = "gw.example";
  values.rfc_421 = "421 4.3.0 <%s> Service not available\r\n";
}

// After the start events, a session without an MTA whose client has heard
// nothing gets the busy reply at once (not the idle time-out); a script that
// answered the client, or closed it, keeps the session as it left it.
TEST(WorkerDialogue, ASessionNoScriptConnectsHearsTheBusyReplyUnlessAScriptAnswered) {
  struct Case {
    const char* name;
    std::function<void(CLauchAntispam&)> start;  // the start event's work
    std::string heard;                           // all the client hears
    bool ends;                                   // the session ends by itself
  };
  for (const Case& c : {
           Case{"nothing done", [](CLauchAntispam&) {}, kBusyReply, true},
           Case{"own refusal and close",
                [](CLauchAntispam& w) {
                  w.SendToClient("554 5.7.1 go away\r\n");
                  w.CloseAfterSendingQueue();
                },
                "554 5.7.1 go away\r\n", true},
           Case{"own greeting", [](CLauchAntispam& w) { w.SendToClient("220 script.example\r\n"); },
                "220 script.example\r\n", false},
           Case{"client closed", [](CLauchAntispam& w) { w.CloseClientConnection(); }, "", true},
       }) {
    SCOPED_TRACE(c.name);
    Session s(BusyReplyConfig);
    s.events().On("OnStartClientConnection", [&s, &c](const std::vector<std::string>&) {
      c.start(s.worker());
      return 0;
    });
    s.Start(false);
    if (c.ends) {
      long elapsed = 0;
      EXPECT_EQ(HeardUntilClosed(s, elapsed), c.heard);
      EXPECT_LT(elapsed, 2000);
      ASSERT_TRUE(s.Ended());
    } else {
      EXPECT_EQ(Session::Expect(s.client, c.heard), c.heard);
      EXPECT_EQ(loopback::Drain(s.client, 300), "");
      EXPECT_TRUE(s.worker().IsLavorando());
      s.worker().Stop();
    }
    const bool told = LogOf(s.worker()).find("No script connected the MTA, close connection\n") != std::string::npos;
    EXPECT_EQ(told, c.heard == kBusyReply);
  }
}

// An MTA that is gone before the client heard its greeting leaves the client
// the busy reply, as an MTA that cannot be reached does; once the MTA has
// greeted, its close ends the session without a word.
TEST(WorkerDialogue, AnMtaGoneBeforeItsGreetingGivesTheBusyReply) {
  struct Case {
    const char* name;
    std::function<void(Session&)> mta;  // what the MTA does once connected
    std::string heard;                  // all the client hears from then on
  };
  for (const Case& c : {
           Case{"closes at once", [](Session& s) { s.mta.CloseComm(); }, kBusyReply},
           Case{"closes after a pause",
                [](Session& s) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(300));
                  s.mta.CloseComm();
                },
                kBusyReply},
           Case{"closes within its greeting",
                [](Session& s) {
                  Session::Write(s.mta, "220 mta.exa");
                  s.mta.CloseComm();
                },
                kBusyReply},
           Case{"greets, then closes",
                [](Session& s) {
                  Session::Write(s.mta, "220 mta\r\n");
                  s.mta.CloseComm();
                },
                "220 mta\r\n"},
           Case{"closes after the dialogue began",
                [](Session& s) {
                  Greet(s);
                  s.mta.CloseComm();
                },
                ""},
       }) {
    SCOPED_TRACE(c.name);
    Session s(BusyReplyConfig);
    s.Start();
    c.mta(s);
    long elapsed = 0;
    EXPECT_EQ(HeardUntilClosed(s, elapsed), c.heard);
    EXPECT_LT(elapsed, 2000);
    ASSERT_TRUE(s.Ended());
    EXPECT_NE(LogOf(s.worker()).find("Connection is closed from Friend\n"), std::string::npos);
  }
  // A script's own connection that failed: no MTA ever answers.
  Session s(BusyReplyConfig);
  loopback::ReservedPort down;
  s.events().On("OnStartClientConnection", [&s, &down](const std::vector<std::string>&) {
    s.worker().ConnectFriend("127.0.0.1", down.Port().c_str());
    return 0;
  });
  s.Start(false);
  long elapsed = 0;
  EXPECT_EQ(HeardUntilClosed(s, elapsed), kBusyReply);
  ASSERT_TRUE(s.Ended());
}

// A refusing MTA's greeting reaches the client as it is.
TEST(WorkerDialogue, RefusingGreetingsReachTheClient) {
  for (const std::string greeting : {"421 4.3.2 mta.example busy\r\n", "554 5.3.2 mta.example no service\r\n"}) {
    Session s;
    s.Start();
    Session::Write(s.mta, greeting);
    s.mta.CloseComm();
    EXPECT_EQ(Session::Expect(s.client, greeting), greeting);
    ASSERT_TRUE(s.Ended());
  }
}

TEST(WorkerDialogue, TheEndOfASessionRemovesExactlyTheSessionsItRegistered) {
  CIP_Session sessions;
  sessions.AddSession("127.0.0.1");  // another session from the same address
  Session s;
  s.core().m_session = &sessions;
  s.events().On("OnHelo", [&s](const std::vector<std::string>&) {
    s.worker().RegisterSessionIp("127.0.0.1");
    s.worker().RegisterSessionIp("192.0.2.9");
    return 0;
  });
  s.Start();
  Greet(s);
  EXPECT_EQ(sessions.GetSessionIP("127.0.0.1"), 2);
  s.mta.CloseComm();
  ASSERT_TRUE(s.Ended());
  EXPECT_EQ(sessions.GetSessionIP("127.0.0.1"), 1);
  EXPECT_EQ(sessions.GetSessionIP("192.0.2.9"), 0);
  s.core().m_session = nullptr;
}

// A registration past the limit ends the session as the core's own check
// would; the relay ranges, and a gateway without the compiled refusals, are
// not limited.
TEST(WorkerDialogue, ARegistrationPastTheSessionLimitEndsTheSessionWithTheBusyReply) {
  struct Case {
    const char* name;
    bool refusals_on;
    bool relay;
    bool refused;
  };
  for (const Case& c : {Case{"limited", true, false, true}, Case{"relay range", true, true, false},
                        Case{"refusals off", false, false, false}}) {
    SCOPED_TRACE(c.name);
    CStatitiche_Brevant stats;
    CIP_Session sessions;
    sessions.SetMaxSessionFromIP(1);
    sessions.AddSession("127.0.0.1");  // the address's one allowed session
    CIPNET relay(nullptr);
    relay.AddRange("127.0.0.1", "127.0.0.1");
    Session s([&c](CConfigValues& values) {
      values.vx_enable = c.refusals_on;
      values.myname = "gw.example";
      values.rfc_421 = "421 <%s> Service not available, closing transmission channel\r\n";
    });
    s.core().m_session = &sessions;
    s.core().m_stats = &stats;
    if (c.relay) s.core().m_ip_relay = &relay;
    s.events().On("OnStartClientConnection", [&s](const std::vector<std::string>&) {
      s.worker().RegisterSessionIp("127.0.0.1");
      return s.worker().ConnectFriend("127.0.0.1", s.MtaPort().c_str()) ? 0 : 1;
    });
    s.Start(!c.refused);
    if (c.refused) {
      const std::string busy = "421 <gw.example> Service not available, closing transmission channel\r\n";
      EXPECT_EQ(Session::Expect(s.client, busy), busy);
      ASSERT_TRUE(s.Ended());
      EXPECT_EQ(stats.m_day.GetValueByName("f3fw_session_max_ip"), 1.0f);
      EXPECT_NE(LogOf(s.worker()).find("-COMPILED- Max Session from IP: 127.0.0.1\n"), std::string::npos);
    } else {
      Step(s.mta, "220 mta\r\n", s.client, "220 mta\r\n");
      EXPECT_EQ(sessions.GetSessionIP("127.0.0.1"), 2);
      s.mta.CloseComm();
      ASSERT_TRUE(s.Ended());
    }
    EXPECT_EQ(sessions.GetSessionIP("127.0.0.1"), 1);
    s.core().m_session = nullptr;
    s.core().m_stats = nullptr;
    s.core().m_ip_relay = nullptr;
  }
}

TEST(WorkerDialogue, AScriptAnswersARecipientItselfAndTheNextCommandGoesOn) {
  Session s;
  s.Start();
  s.events().On("OnRcptTo", [&s](const std::vector<std::string>&) {
    s.worker().SendToClient("550 5.1.1 no such user\r\n");
    s.worker().DropBufferToMTA();
    return 0;
  });
  Greet(s);
  Session::Write(s.client, "RCPT TO:<nobody@b.example>\r\nNOOP\r\n");
  EXPECT_EQ(Session::Expect(s.client, "550 5.1.1 no such user\r\n"), "550 5.1.1 no such user\r\n");
  // The MTA never saw the recipient; the next line went on at once.
  EXPECT_EQ(Session::Expect(s.mta, "NOOP\r\n"), "NOOP\r\n");
}

TEST(WorkerDialogue, AScriptCanReplaceAnMtaReplyOrEndTheSessionOnOne) {
  Session s;
  s.Start();
  s.events().On("OnReplyMTA", [&s](const std::vector<std::string>& args) {
    if (args[0].rfind("220", 0) == 0) {
      s.worker().DropBufferToClient();
      s.worker().SendToClient("220 gateway ready\r\n");
      return 0;
    }
    return args[0].rfind("421", 0) == 0 ? 1 : 0;
  });
  Step(s.mta, "220 internal.mta.example\r\n", s.client, "220 gateway ready\r\n");
  Session::Write(s.mta, "421 going down\r\n");
  ASSERT_TRUE(s.Ended());
  EXPECT_EQ(loopback::Drain(s.client), "");
}

TEST(WorkerDialogue, AFailedMtaConnectionEndsTheSessionAtTheFirstPass) {
  Session s;
  loopback::ReservedPort down;
  s.events().On("OnStartClientConnection", [&s, &down](const std::vector<std::string>&) {
    EXPECT_FALSE(s.worker().ConnectFriend("127.0.0.1", down.Port().c_str()));
    return 0;
  });
  s.Start(false);
  ASSERT_TRUE(s.Ended());
  EXPECT_EQ(loopback::Drain(s.client), "");
  bool logged = false;
  for (int i = 0; i < s.worker().m_log.m_logs.GetSize(); ++i)
    logged |= s.worker().m_log.m_logs.GetAt(i).message == "Connection is closed from Friend";
  EXPECT_TRUE(logged);
}

TEST(WorkerDialogue, EachMessageIsParsedFromAnEmptyStateAndOnlyItsFirst30720Bytes) {
  Session s;
  s.Start();
  std::vector<std::string> seen;  // subject and length of each analysed message
  s.events().On("OnEmailMessagesToAnalyzer", [&s, &seen](const std::vector<std::string>&) {
    seen.push_back(std::string(s.worker().Mail().GetSubject()) + "|" + std::to_string(s.worker().Mail().GetLen()));
    return 0;
  });
  OpenData(s);
  const std::string first = "Subject: one\r\n\r\nbody\r\n.\r\n";
  Step(s.client, first, s.mta, first);
  Step(s.mta, "250 ok\r\n", s.client, "250 ok\r\n");
  Step(s.client, "DATA\r\n", s.mta, "DATA\r\n");
  Step(s.mta, "354 go\r\n", s.client, "354 go\r\n");
  const std::string second = "X-Other: 1\r\n\r\n" + std::string(40000, 'b') + "\r\n.\r\n";
  Step(s.client, second, s.mta, second);
  EXPECT_EQ(seen, (std::vector<std::string>{"one|" + std::to_string(first.size()), "|30720"}));
}

TEST(WorkerDialogue, AClientInTheRelayRangeIsTrustedAndNeverTimedOut) {
  CIPNET relay(nullptr);
  relay.AddRange("127.0.0.1", "127.0.0.1");
  Session s([](CConfigValues& values) { values.timeout_client = 1; });
  s.core().m_ip_relay = &relay;
  s.Start();
  Greet(s);
  // A source route from a trusted client is a recipient, not an error.
  Step(s.client, "RCPT TO:<@r.example:b@c.example>\r\n", s.mta, "RCPT TO:<@r.example:b@c.example>\r\n");
  EXPECT_EQ(s.events().Calls("OnRcptTo"), std::vector<std::string>{"@r.example:b@c.example"});
  // Silent for longer than the time-out: still served.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  Step(s.mta, "250 ok\r\n", s.client, "250 ok\r\n");
  s.worker().Stop();
  s.core().m_ip_relay = nullptr;
}

TEST(WorkerDialogue, ReplyTextTheClientHasNotReadYetIsNeverOverwritten) {
  Session s;
  s.Start();
  // Far more than the sockets buffer: the worker sends part of it, and more
  // MTA text arrives while the rest is still in flight.
  std::string replies;
  for (int line = 0; replies.size() < 6u * 1024 * 1024; ++line) replies += "250-line " + std::to_string(line) + "\r\n";
  replies += "250 end\r\n220 second reply\r\n";
  std::thread mta([&] { Session::Write(s.mta, replies); });
  // The client starts reading late, so the worker's sends stay partial for a while.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string got;
  loopback::ReadUntil(s.client, got, replies.size());
  mta.join();
  EXPECT_TRUE(got == replies) << got.size() << " of " << replies.size();
}

}  // namespace
