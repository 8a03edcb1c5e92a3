// The script DNS class over a resolver that asks a scripted loopback server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/scratch_dir.h"
#include "fake_dns_server.h"
#include "utility.h"
#include "vx_dns.h"

namespace {

using Datagram = FakeDnsServer::Datagram;

// One zone: per question "name type", the answers to give.
using Zone = std::map<std::string, std::function<void(Wire&)>>;

// The resolver asks only the fake server on loopback with a 1000 ms wait. The server answers each
// question from zone by "name type", returns rcode 3 for a question not in zone, and delays each
// reply by delay_ms. SetVX_Dns hands the resolver to VX_Dns objects, and TearDown withdraws it
// before dns is destroyed.
class VxDns : public ::testing::Test {
protected:
  void SetUp() override {
    SetAppPath(dir.Root().c_str());
    mkdir(dir.Path("db").c_str(), 0700);
    dns = std::make_unique<CDns>();
    dns->SetServerPort(server.Port());
    dns->SetTimeOut(1000);
    dns->AddNameServerDNS("127.0.0.1");
    server.Respond([this](const SeenQuery& q) {
      const std::string key = q.name + " " + std::to_string(q.type);
      const auto found = zone.find(key);
      Wire w = Wire::ReplyTo(q.id, q.name, q.type, 0, found == zone.end() ? 3 : 0);
      if (found != zone.end()) found->second(w);
      // delay_ms is read on the server's thread while tests change it, which is why it is atomic.
      return std::vector<Datagram>{{w.bytes, FakeDnsServer::kServer, delay_ms.load()}};
    });
    SetVX_Dns(dns.get());
  }
  void TearDown() override { SetVX_Dns(nullptr); }

  // Answers appended to w; the answer count is patched.
  static void Answers(Wire& w, int count) { w.bytes[7] = static_cast<uint8_t>(count); }

  // The zone outlives the server, whose thread may still be answering.
  Zone zone;
  std::atomic<int> delay_ms{0};
  ScratchDir dir;
  // Port 0 lets the system choose a free port, which SetUp passes to the resolver.
  FakeDnsServer server{"127.0.0.1", 0};
  // This member is declared last, so the resolver is destroyed first, while the server it asks
  // still exists.
  std::unique_ptr<CDns> dns;
};

TEST_F(VxDns, EachQueryMethod) {
  // The keys use the DNS record type numbers: 15 for MX, 2 for NS, 16 for TXT, 12 for PTR and 1
  // for A.
  zone["example.org 15"] = [](Wire& w) {
    w.Mx(10, "mx1.example.org").Mx(20, "mx2.example.org");
    Answers(w, 2);
  };
  zone["example.org 2"] = [](Wire& w) {
    w.NameAnswer(2, "ns1.example.net").NameAnswer(2, "ns2.example.net");
    Answers(w, 2);
  };
  zone["example.org 16"] = [](Wire& w) {
    w.Txt({"v=spf1", "-all"}).Txt({"other"});
    Answers(w, 2);
  };
  zone["1.0.0.127.in-addr.arpa 12"] = [](Wire& w) {
    w.NameAnswer(12, "localhost");
    Answers(w, 1);
  };
  zone["host.example.org 1"] = [](Wire& w) {
    w.A(60, {192, 0, 2, 1}).A(60, {192, 0, 2, 2});
    Answers(w, 2);
  };
  VX_Dns vx;
  EXPECT_STREQ(vx.DNS_MX("example.org"), "mx1.example.org;mx2.example.org");
  EXPECT_STREQ(vx.DNS_NS("example.org"), "ns1.example.net;ns2.example.net");
  // The two strings of the first TXT record are joined with a dot, and the second record is absent
  // from the result.
  EXPECT_STREQ(vx.DNS_TXT("example.org"), "v=spf1.-all");
  EXPECT_STREQ(vx.DNS_Reverse("127.0.0.1"), "localhost");
  // Only the first of the two addresses is returned.
  EXPECT_STREQ(vx.DNS_Resolve("host.example.org"), "192.0.2.1");
  // A name that is not in zone gets rcode 3, which gives an empty string, as a null argument does.
  EXPECT_STREQ(vx.DNS_MX("nomx.example.org"), "");
  EXPECT_STREQ(vx.DNS_Resolve(nullptr), "");
  EXPECT_STREQ(vx.DNS_MX(nullptr), "");
}

TEST_F(VxDns, AliasesAreFollowedAndLoopsEnd) {
  // Type 5 answers are aliases: www goes to web, then to srv, and srv has the address.
  zone["www.example.org 1"] = [](Wire& w) {
    w.NameAnswer(5, "web.example.org");
    Answers(w, 1);
  };
  zone["web.example.org 1"] = [](Wire& w) {
    w.NameAnswer(5, "srv.example.org");
    Answers(w, 1);
  };
  zone["srv.example.org 1"] = [](Wire& w) {
    w.A(60, {198, 51, 100, 7});
    Answers(w, 1);
  };
  zone["loop1.example.org 1"] = [](Wire& w) {
    w.NameAnswer(5, "loop2.example.org");
    Answers(w, 1);
  };
  zone["loop2.example.org 1"] = [](Wire& w) {
    w.NameAnswer(5, "loop1.example.org");
    Answers(w, 1);
  };
  VX_Dns vx;
  EXPECT_STREQ(vx.DNS_Resolve("www.example.org"), "198.51.100.7");
  const int before = server.Count();
  EXPECT_STREQ(vx.DNS_Resolve("loop1.example.org"), "");
  EXPECT_EQ(server.Count() - before, 2);  // the rest of the loop came from the cache
}

// Each reply comes 400 ms late. The patient object waits 3000 ms and gets the address, while the
// hurried one uses the resolver's 100 ms and gets nothing. The resolver's own wait stays at 100.
TEST_F(VxDns, OwnWaitLeavesTheResolversAlone) {
  zone["slow.example.org 1"] = [](Wire& w) {
    w.A(60, {192, 0, 2, 9});
    Answers(w, 1);
  };
  zone["slow2.example.org 1"] = zone["slow.example.org 1"];
  delay_ms = 400;
  dns->SetTimeOut(100);
  VX_Dns patient;
  patient.SetTimeOut(3000);
  std::string other;
  std::thread meanwhile([&other] {
    VX_Dns hurried;  // takes the resolver's wait
    other = hurried.DNS_Resolve("slow2.example.org");
  });
  EXPECT_STREQ(patient.DNS_Resolve("slow.example.org"), "192.0.2.9");
  meanwhile.join();
  EXPECT_EQ(other, "");
  EXPECT_EQ(dns->GetTimeOut(), 100);
}

TEST_F(VxDns, WithoutResolverEverythingIsEmpty) {
  SetVX_Dns(nullptr);
  VX_Dns vx;
  EXPECT_STREQ(vx.DNS_Resolve("host.example.org"), "");
  EXPECT_STREQ(vx.DNS_Reverse("127.0.0.1"), "");
  EXPECT_STREQ(vx.DNS_TXT("example.org"), "");
  // With no resolver installed, adding a server sends nothing to the fake server.
  vx.AddNameServerDNS("10.0.0.1");
  EXPECT_EQ(server.Count(), 0);
}

TEST_F(VxDns, AddedServerServesTheWholeDaemon) {
  VX_Dns vx;
  vx.AddNameServerDNS(nullptr);
  vx.AddNameServerDNS("10.9.9.9");
  EXPECT_EQ(dns->GetServerCount(), 2);
  String second;
  EXPECT_STREQ(dns->GetNameSeverDNS(second, 1), "10.9.9.9");
}

}  // namespace
