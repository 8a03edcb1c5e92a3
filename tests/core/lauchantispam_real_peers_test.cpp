// The worker between real SMTP programs: swaks or a raw socket as the
// client, smtp-sink as the MTA.
#include <gtest/gtest.h>

#include "core/smtp_peers.h"
#include "core/smtp_session.h"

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
    Session::Write(direct, "HELO c\r\nMAIL FROM:<c@c.example>\r\nRCPT TO:<d@d.example>\r\nDATA\r\n"
                           "Subject: control\r\n\r\ncontrol\r\n.\r\nQUIT\r\n");
    ASSERT_TRUE(sink.DumpHolds("Subject: control"));
    std::string dump = sink.Dump();
    EXPECT_EQ(dump.find("smuggled"), std::string::npos) << ::testing::PrintToString(smuggled) << dump;
    EXPECT_EQ(dump.find("evil@e.example"), std::string::npos) << dump;
  }
}

}  // namespace
