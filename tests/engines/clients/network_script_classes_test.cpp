// Scripts that import VX_Dns and VX_Socket: look-ups through the shared
// resolver against a scripted loopback name server, and TCP and UDP
// exchanges with loopback peers.
#include "engines/clients/network_script_classes.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "engines/dns/vx_dns.h"
#include "tests/base/loopback.h"
#include "tests/bindings/script_host.h"
#include "tests/engines/dns/zone_resolver.h"
#include "tests/engines/udp_peer.h"

namespace {

// Loads the script and runs its main: what it reported, or the failure.
std::string RunScript(const std::string& text) {
  // Registers the network classes on every call, before the script that imports them is loaded.
  AddNetworkScriptClasses();
  ScratchDir dir;
  ScriptHost host;
  const std::string failed = host.Load(dir, text);
  // An empty result from Load means success. Otherwise the failure text is returned in place of
  // the output.
  return failed.empty() ? host.Run("main") : failed;
}

// ZoneResolver supplies zone, server, dns and delay_ms. SetUp installs dns as the resolver that
// scripts use; TearDown removes it so no later test reaches it.
class DnsScript : public ::testing::Test, protected ZoneResolver {
protected:
  void SetUp() override { SetVX_Dns(dns.get()); }
  void TearDown() override { SetVX_Dns(nullptr); }
};

TEST_F(DnsScript, LooksUpEachRecordType) {
  // Keys are a name and a DNS record type (1 A, 15 MX, 12 PTR, 16 TXT). The handler writes the
  // answer for that query.
  zone["host.example.org 1"] = [](Wire& w) {
    w.A(60, {192, 0, 2, 1}).A(60, {192, 0, 2, 2});
    Answers(w, 2);
  };
  zone["www.example.org 1"] = [](Wire& w) {
    // www gets only an alias to host, yet its look-up prints host's address, so the script follows
    // the alias.
    w.NameAnswer(5, "host.example.org");
    Answers(w, 1);
  };
  zone["example.org 15"] = [](Wire& w) {
    w.Mx(10, "mx1.example.org").Mx(20, "mx2.example.org");
    Answers(w, 2);
  };
  zone["1.0.0.127.in-addr.arpa 12"] = [](Wire& w) {
    w.NameAnswer(12, "localhost");
    Answers(w, 1);
  };
  zone["example.org 16"] = [](Wire& w) {
    w.Txt({"v=spf1 -all"}).Txt({"other"});
    Answers(w, 2);
  };
  // DNS_Resolve gives only the first of host's two addresses. MX names are joined by ';'. NS and
  // the unknown name have no zone entry, so they print empty.
  EXPECT_EQ(RunScript("#import(class, VX_Dns)\n"
                      "int main() {\n"
                      "  VX_Dns d = new VX_Dns();\n"
                      "  Out(\"[\" + d.DNS_Resolve(\"host.example.org\") + \"]\");\n"
                      "  Out(\"[\" + d.DNS_Resolve(\"www.example.org\") + \"]\");\n"
                      "  Out(\"[\" + d.DNS_MX(\"example.org\") + \"]\");\n"
                      "  Out(\"[\" + d.DNS_Reverse(\"127.0.0.1\") + \"]\");\n"
                      "  Out(\"[\" + d.DNS_TXT(\"example.org\") + \"]\");\n"
                      "  Out(\"[\" + d.DNS_NS(\"example.org\") + \"]\");\n"
                      "  Out(\"[\" + d.DNS_MX(\"nothing.example.org\") + \"]\");\n"
                      "  return 0;\n"
                      "}\n"),
            "[192.0.2.1]|[192.0.2.1]|[mx1.example.org;mx2.example.org]|[localhost]|[v=spf1 -all]|[]|[]");
  bool asked_reverse = false;
  // The reverse look-up must ask for the PTR record of the reversed in-addr.arpa name.
  for (const SeenQuery& q : server.Seen()) asked_reverse |= q.name == "1.0.0.127.in-addr.arpa" && q.type == 12;
  EXPECT_TRUE(asked_reverse);
}

TEST_F(DnsScript, OwnWaitAndAddedServer) {
  zone["slow.example.org 1"] = [](Wire& w) {
    w.A(60, {192, 0, 2, 9});
    Answers(w, 1);
  };
  // Same answer under a second name, for the look-up after the wait is raised.
  zone["slow2.example.org 1"] = zone["slow.example.org 1"];
  delay_ms = 300;
  // With a 300 ms delay and a 100 ms wait, the first look-up prints empty.
  dns->SetTimeOut(100);
  EXPECT_EQ(RunScript("#import(class, VX_Dns)\n"
                      "int main() {\n"
                      "  VX_Dns d = new VX_Dns();\n"
                      "  Out(\"[\" + d.DNS_Resolve(\"slow.example.org\") + \"]\");\n"
                      "  d.SetTimeOut(10000);\n"
                      "  Out(\"[\" + d.DNS_Resolve(\"slow2.example.org\") + \"]\");\n"
                      "  d.AddNameServerDNS(\"10.9.9.9\");\n"
                      "  return 0;\n"
                      "}\n"),
            "[]|[192.0.2.9]");
  // The script's SetTimeOut(10000) let its second look-up through but left the shared resolver at
  // 100. AddNameServerDNS did reach it, raising the count from 1 to 2.
  EXPECT_EQ(dns->GetTimeOut(), 100);
  EXPECT_EQ(dns->GetServerCount(), 2);
}

TEST_F(DnsScript, WithoutResolverEveryQueryIsEmpty) {
  // With no resolver set, dns still exists, so the test can check below that nothing reached it.
  SetVX_Dns(nullptr);
  zone["host.example.org 1"] = [](Wire& w) {
    w.A(60, {192, 0, 2, 1});
    Answers(w, 1);
  };
  EXPECT_EQ(
      RunScript("#import(class, VX_Dns)\n"
                "int main() {\n"
                "  VX_Dns d = new VX_Dns();\n"
                "  d.AddNameServerDNS(\"10.9.9.9\");\n"
                "  Out(\"[\" + d.DNS_Resolve(\"host.example.org\") + d.DNS_Reverse(\"127.0.0.1\")\n"
                "      + d.DNS_MX(\"example.org\") + d.DNS_NS(\"example.org\") + d.DNS_TXT(\"example.org\") + \"]\");\n"
                "  return 0;\n"
                "}\n"),
      "[]");
  // No query reached the name server, and the added server never reached dns.
  EXPECT_EQ(server.Count(), 0);
  EXPECT_EQ(dns->GetServerCount(), 1);
}

// Puts the port into a script text in place of PORT.
std::string WithPort(std::string text, const std::string& port) {
  // Replaces every occurrence. Each replacement is 4 characters long.
  for (size_t at; (at = text.find("PORT")) != std::string::npos;) text.replace(at, 4, port);
  return text;
}

TEST(SocketScript, TcpExchange) {
  CSocketComm listener;
  // Port "0" lets the system pick a free port, which LocalPort reads back for the script.
  ASSERT_TRUE(listener.CreateSocket("0", "127.0.0.1", AF_INET, SOCK_STREAM, SO_REUSEADDR));
  std::string heard;
  std::thread peer([&] {
    CSocketComm conn;
    conn.SetHandle(CSocketComm::WaitForConnection(listener.GetSocket()));
    char buf[64];
    const int n = conn.Riceve(buf, 5, 20000);
    heard.assign(buf, n > 0 ? n : 0);
    conn.Send("welcome", 7, 1000);
    // Waits until the script closes, so the script's IsOpen still sees an open socket.
    conn.Riceve(buf, sizeof buf, 20000);  // until the script closes
  });
  // A socket made without argument is TCP; ConnectTo's adapter may be left out.
  EXPECT_EQ(RunScript(WithPort("#import(class, VX_Socket)\n#import(class, VX_Buffer)\n"
                               "int main() {\n"
                               "  VX_Socket s = new VX_Socket();\n"
                               "  VX_Buffer b = new VX_Buffer();\n"
                               "  b.Allocate(100);\n"
                               "  OutI(s.Send(\"hello\", 5, 1000));\n"
                               "  OutI(s.ConnectTo(\"127.0.0.1\", \"PORT\"));\n"
                               "  OutI(s.IsOpen());\n"
                               "  OutI(s.Send(\"hello\", 10, 1000));\n"
                               "  OutI(s.Send(\"hello\", 5, 1000));\n"
                               "  OutI(s.Riceve(b, 20000));\n"
                               "  Out(b.ToString());\n"
                               "  OutI(b.GetLen());\n"
                               "  s.Close();\n"
                               "  OutI(s.IsOpen());\n"
                               "  return 0;\n"
                               "}\n",
                               loopback::LocalPort(listener))),
            "-1|1|1|0|5|7|welcome|7|0");
  peer.join();
  EXPECT_EQ(heard, "hello");
}

TEST(SocketScript, SendBNeverReadsPastTheBuffer) {
  CSocketComm listener;
  ASSERT_TRUE(listener.CreateSocket("0", "127.0.0.1", AF_INET, SOCK_STREAM, SO_REUSEADDR));
  std::string heard;
  std::thread peer([&] {
    CSocketComm conn;
    conn.SetHandle(CSocketComm::WaitForConnection(listener.GetSocket()));
    char buf[4096];
    // Gathers everything the script sends, until the socket closes or a read fails.
    for (int n; (n = conn.Riceve(buf, sizeof buf, 20000)) > 0;) heard.append(buf, n);
  });
  // The buffer object itself is no byte pointer it handed out: nothing goes.
  // A count far past the buffer is held to the bytes behind its pointer.
  const std::string out =
      RunScript(WithPort("#import(class, VX_Socket)\n#import(class, VX_Buffer)\n"
                         "int main() {\n"
                         "  VX_Socket s = new VX_Socket(0);\n"
                         "  VX_Buffer b = new VX_Buffer();\n"
                         "  b.Write(\"abc\", 3);\n"
                         "  OutI(s.ConnectTo(\"127.0.0.1\", \"PORT\", \"127.0.0.1\"));\n"
                         "  OutI(s.SendB(b.GetPointer(), 3, 1000));\n"
                         "  OutI(s.SendB(b, 50, 1000));\n"
                         "  OutI(s.SendB(b.GetPointer(), 1000000, 1000));\n"
                         "  s.Close();\n"
                         "  return 0;\n"
                         "}\n",
                         loopback::LocalPort(listener)));
  peer.join();
  // ConnectTo gives 1, the first SendB sends 3, and the buffer object sends 0. The last number is
  // the clamped count.
  ASSERT_EQ(out.rfind("1|3|0|", 0), 0u) << out;
  // "1|3|0|" is 6 characters long, so the clamped count starts there.
  const int clamped = std::stoi(out.substr(6));
  EXPECT_GE(clamped, 3);
  // At least the 3 written bytes, and below 64, the bound this test sets on the room behind a
  // 3-byte buffer's pointer.
  EXPECT_LT(clamped, 64);
  // Everything heard is the first 3 bytes plus the clamped send, so the buffer-object SendB put
  // nothing on the wire.
  ASSERT_EQ(heard.size(), 3u + clamped);
  // The first send's "abc", then the start of the clamped send, which begins with the same bytes.
  EXPECT_EQ(heard.substr(0, 6), "abcabc");
}

TEST(SocketScript, UdpExchangeWithTheNamedPeer) {
  UdpPeer peer, stranger;
  std::string heard;
  std::thread responder([&] {
    // Filled with the port the script's datagram came from.
    uint16_t from = 0;
    heard = peer.Receive(&from);
    // The stranger answers first from another port. The script must never see "forged" from a peer
    // it did not connect to.
    stranger.SendTo(from, "forged");
    peer.SendTo(from, "reply");
  });
  // Over UDP the whole text goes, whatever the length says.
  EXPECT_EQ(RunScript(WithPort("#import(class, VX_Socket)\n#import(class, VX_Buffer)\n"
                               "int main() {\n"
                               "  VX_Socket u = new VX_Socket(1);\n"
                               "  VX_Buffer b = new VX_Buffer();\n"
                               "  VX_Buffer tiny = new VX_Buffer();\n"
                               "  b.Allocate(100);\n"
                               "  tiny.Allocate(1);\n"
                               "  OutI(u.IsOpen());\n"
                               "  OutI(u.ConnectTo(\"127.0.0.1\", \"PORT\"));\n"
                               "  OutI(u.Send(\"hello\", 2, 1000));\n"
                               "  OutI(u.Riceve(tiny, 100));\n"
                               "  OutI(u.Riceve(b, 20000));\n"
                               "  Out(b.ToString());\n"
                               "  OutI(u.Riceve(b, 100));\n"
                               "  return 0;\n"
                               "}\n",
                               std::to_string(peer.port))),
            "1|1|1|-1|5|reply|0");
  responder.join();
  EXPECT_EQ(heard, "hello");
}

}  // namespace
