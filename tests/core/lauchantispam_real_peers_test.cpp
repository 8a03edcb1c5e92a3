// The worker between real SMTP programs: swaks, openssl or a raw socket as
// the client, smtp-sink or an MTA of our own as the MTA.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/base/scratch_dir.h"
#include "tests/core/smtp_peers.h"
#include "tests/core/smtp_session.h"

using smtp_peers::LenientMta;
using smtp_peers::SmtpSink;
using smtp_session::Session;

namespace {

// A listening socket the client program connects to; Accept hands over the
// connection.
struct Front {
  CSocketComm listener;
  CSocketComm accepted;
  Front() { listener.CreateSocket("0", "127.0.0.1", AF_INET, SOCK_STREAM, SO_REUSEADDR); }
  std::string Port() { return loopback::LocalPort(listener); }
  CSocketComm* Accept() {
    accepted.SetHandle(CSocketComm::WaitForConnection(listener.GetSocket()));
    return &accepted;
  }
};

TEST(WorkerRealPeers, SwaksThroughTheWorkerDeliversTheMarkedMessage) {
  SmtpSink sink;
  Session s;
  s.events().On("OnDoneAntispamFilter", [&s](const std::vector<std::string>&) {
    s.worker().WriteHeaderMessages("X-Checked: yes");
    s.worker().ModifyHeaderSubject("[TAG]");
    return 0;
  });
  Front front;
  const pid_t swaks = smtp_peers::Spawn({"/usr/bin/swaks", "--server", "127.0.0.1:" + front.Port(), "--from",
                                         "alice@a.example", "--to", "bob@b.example", "--header", "Subject: hello",
                                         "--body", "line one\nline two", "--pipeline", "--timeout", "60"});
  ASSERT_GT(swaks, 0);
  s.StartWith(front.Accept(), sink.Port());
  EXPECT_EQ(smtp_peers::Wait(swaks), 0);
  ASSERT_TRUE(sink.DumpHolds("line two"));
  const std::string dump = sink.Dump();
  EXPECT_NE(dump.find("Subject: [TAG]  hello"), std::string::npos) << dump;
  EXPECT_NE(dump.find("X-Checked: yes"), std::string::npos) << dump;
  EXPECT_LT(dump.find("X-Checked: yes"), dump.find("line one")) << dump;
  EXPECT_EQ(s.events().Calls("OnMailFrom"), std::vector<std::string>{"alice@a.example"});
  EXPECT_EQ(s.events().Calls("OnRcptTo"), std::vector<std::string>{"bob@b.example"});
}

TEST(WorkerRealPeers, SmugglingFormsNeverMakeASecondMessageAtTheMta) {
  for (const std::string smuggled : {"\n.\n", "\r\n.\n", "\n.\r\n"}) {
    SmtpSink sink;
    Session s;
    Front front;
    CSocketComm client;
    ASSERT_TRUE(client.ConnectTo("127.0.0.1", front.Port().c_str()));
    s.StartWith(front.Accept(), sink.Port());
    std::string got;
    auto expect = [&](const std::string& code) {
      loopback::WaitFor([&] {
        std::string more = loopback::Drain(client, 20);
        got += more;
        return got.find("\n" + code) != std::string::npos || got.rfind(code, 0) == 0;
      });
    };
    expect("220 ");
    Session::Write(client, "HELO c.example\r\n");
    expect("250 ");
    got.clear();
    Session::Write(client, "MAIL FROM:<a@a.example>\r\n");
    expect("250 ");
    got.clear();
    Session::Write(client, "RCPT TO:<b@b.example>\r\n");
    expect("250 ");
    got.clear();
    Session::Write(client, "DATA\r\n");
    expect("354 ");
    Session::Write(client, "Subject: one\r\n\r\nfirst" + smuggled +
                               "MAIL FROM:<evil@e.example>\r\nRCPT TO:<victim@b.example>\r\nDATA\r\n"
                               "Subject: smuggled\r\n\r\nsmuggled body\r\n.\r\nQUIT\r\n");
    ASSERT_TRUE(s.Ended());
    // A control message straight to the sink: once it is in the dump, so is
    // everything of the earlier, closed session.
    CSocketComm direct;
    ASSERT_TRUE(direct.ConnectTo("127.0.0.1", sink.Port().c_str()));
    Session::Write(direct,
                   "HELO c\r\nMAIL FROM:<c@c.example>\r\nRCPT TO:<d@d.example>\r\nDATA\r\n"
                   "Subject: control\r\n\r\ncontrol\r\n.\r\nQUIT\r\n");
    ASSERT_TRUE(sink.DumpHolds("Subject: control"));
    std::string dump = sink.Dump();
    EXPECT_EQ(dump.find("smuggled"), std::string::npos) << ::testing::PrintToString(smuggled) << dump;
    EXPECT_EQ(dump.find("evil@e.example"), std::string::npos) << dump;
  }
}

// A raw client of the worker: each step sends a line and waits for a reply
// with the given start.
class RawClient {
public:
  explicit RawClient(const std::string& port) { client_.ConnectTo("127.0.0.1", port.c_str()); }
  CSocketComm& Socket() { return client_; }
  // Waits for a reply line starting with `code`; everything read up to it.
  std::string Expect(const std::string& code) {
    std::string got;
    loopback::WaitFor([&] {
      got += loopback::Drain(client_, 20);
      return got.rfind(code, 0) == 0 || got.find("\n" + code) != std::string::npos;
    });
    return got;
  }
  std::string Say(const std::string& line, const std::string& code) {
    Session::Write(client_, line);
    return Expect(code);
  }

private:
  CSocketComm client_;
};

// XCLIENT and XFORWARD stay between the client and the gateway, whether the
// MTA would take them or not; an MTA that would is not offered to the client.
TEST(WorkerRealPeers, XclientAndXforwardNeverReachAnMta) {
  for (const bool lenient : {true, false}) {
    SCOPED_TRACE(lenient ? "lenient MTA" : "smtp-sink");
    LenientMta lenient_mta;
    SmtpSink sink;
    Session s;
    Front front;
    RawClient client(front.Port());
    s.StartWith(front.Accept(), lenient ? lenient_mta.Port() : sink.Port());
    client.Expect("220 ");
    const std::string ehlo = client.Say("EHLO c.example\r\n", "250 ");
    EXPECT_EQ(ehlo.find("XCLIENT"), std::string::npos) << ehlo;
    EXPECT_EQ(ehlo.find("XFORWARD"), std::string::npos) << ehlo;
    for (const std::string command : {"XCLIENT ADDR=192.0.2.7 NAME=trusted.example\r\n", "XFORWARD ADDR=192.0.2.7\r\n"})
      EXPECT_EQ(client.Say(command, "5"), "550 5.7.0 Command refused\r\n") << command;
    EXPECT_EQ(client.Say("QUIT\r\n", "221").substr(0, 3), "221");
    // The session ends before the client socket it uses goes away.
    ASSERT_TRUE(s.Ended());
    if (lenient) {
      const std::string transcript = lenient_mta.Transcript();
      EXPECT_EQ(transcript.find("XCLIENT"), std::string::npos) << transcript;
      EXPECT_EQ(transcript.find("XFORWARD"), std::string::npos) << transcript;
      EXPECT_NE(transcript.find("QUIT"), std::string::npos) << transcript;
    }
  }
}

// A client that starts TLS when it can (openssl) and an MTA that offers it:
// through the relay the offer is gone and STARTTLS gets its refusal at once,
// where a handshake run into the line relay would hang until the MTA gave up.
TEST(WorkerRealPeers, StartTlsThroughTheWorkerIsRefusedPromptly) {
  LenientMta mta;
  ScratchDir dir;
  Session s;
  Front front;
  const pid_t openssl = smtp_peers::Spawn(
      {"/usr/bin/openssl", "s_client", "-starttls", "smtp", "-connect", "127.0.0.1:" + front.Port(), "-debug"},
      dir.Path("openssl"));
  ASSERT_GT(openssl, 0);
  s.StartWith(front.Accept(), mta.Port());
  // -debug shows what openssl reads, sixteen characters a line.
  const bool refused =
      loopback::WaitFor([&dir] { return dir.Get("openssl").find("454 4.7.0 TLS no") != std::string::npos; });
  kill(openssl, SIGTERM);
  smtp_peers::Wait(openssl);
  const std::string output = dir.Get("openssl");
  EXPECT_TRUE(refused) << output;
  EXPECT_NE(output.find("Didn't find STARTTLS"), std::string::npos) << output;
  ASSERT_TRUE(s.Ended());
  const std::string transcript = mta.Transcript();
  EXPECT_NE(transcript.find("EHLO"), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("STARTTLS"), std::string::npos) << transcript;
}

// An MTA that takes a tab before DATA for DATA: the message is held and
// judged all the same; a dropped one never reaches the MTA.
TEST(WorkerRealPeers, AMessageAfterADataTheProxyDidNotRecogniseIsStillJudged) {
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropped" : "passed");
    LenientMta mta;
    Session s;
    if (drop) {
      s.events().On("OnDoneAntispamFilter", [&s](const std::vector<std::string>&) {
        s.worker().DropBufferToMTA();
        return 0;
      });
    }
    Front front;
    RawClient client(front.Port());
    s.StartWith(front.Accept(), mta.Port());
    client.Expect("220 ");
    client.Say("HELO c.example\r\n", "250 ");
    client.Say("MAIL FROM:<a@a.example>\r\n", "250 ");
    client.Say("RCPT TO:<b@b.example>\r\n", "250 ");
    client.Say("\tDATA\r\n", "354 ");
    const std::string answer = client.Say("Subject: hidden\r\n\r\nbuy now\r\n.\r\n", drop ? "554 " : "250 ");
    EXPECT_EQ(answer.substr(0, 4), drop ? "554 " : "250 ") << answer;
    EXPECT_EQ(s.events().Calls("OnDoneAntispamFilter").size(), 1u);
    if (!drop) {
      client.Say("QUIT\r\n", "221 ");
      EXPECT_TRUE(loopback::WaitFor([&mta] { return mta.Transcript().find("QUIT") != std::string::npos; }));
    }
    ASSERT_TRUE(s.Ended());
    const std::string transcript = mta.Transcript();
    EXPECT_EQ(transcript.find("MESSAGE Subject: hidden") != std::string::npos, !drop) << transcript;
    EXPECT_EQ(transcript.find("buy now") != std::string::npos, !drop) << transcript;
  }
}

}  // namespace
