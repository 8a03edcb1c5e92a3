// The resolver against a real name server (dnsmasq) started on a loopback
// address of its own, with its records given on the command line.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/scratch_dir.h"
#include "engines/dns.h"
#include "free_udp_port.h"
#include "base/utility.h"

// Passed to posix_spawn so dnsmasq inherits this process's environment.
extern char** environ;

namespace {

constexpr const char* kDnsmasq = "/usr/sbin/dnsmasq";
constexpr const char* kAddress = "127.0.0.53";
// No server is started on this address, so queries sent to it get no answer.
constexpr const char* kSilentAddress = "127.0.0.54";

// A String without data becomes an empty std::string rather than a null pointer.
std::string Str(const String& s) { return s.GetData() ? std::string(s.GetData()) : std::string(); }

class RealServer : public ::testing::Test {
protected:
  // Without an executable dnsmasq no server is started, s_pid stays 0 and SetUp skips every test
  // of the suite.
  static void SetUpTestSuite() {
    if (access(kDnsmasq, X_OK) == 0) StartServer();
  }

  static void StartServer() {
    // The port was free a moment ago but may be taken before dnsmasq binds it; SetUp notices
    // dnsmasq ending and calls this again with a new port.
    s_port = FreeUdpPort(kAddress);
    const std::vector<std::string> args = {
        kDnsmasq,
        "--keep-in-foreground",
        "--conf-file=/dev/null",
        "--no-resolv",
        "--no-hosts",
        "--pid-file=",
        "--user=root",
        "--bind-interfaces",
        std::string("--listen-address=") + kAddress,
        "--port=" + std::to_string(s_port),
        "--local=/example.test/",
        "--local=/2.0.192.in-addr.arpa/",
        "--host-record=mail.example.test,192.0.2.10",
        "--host-record=mx2.example.test,192.0.2.20",
        "--mx-host=example.test,mail.example.test,10",
        "--mx-host=example.test,mx2.example.test,20",
        "--txt-record=example.test,v=spf1 ip4:192.0.2.0/24 -all,second",
        "--txt-record=long.example.test," + std::string(192, 's'),
        "--cname=www.example.test,mail.example.test",
    };
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A failed spawn leaves s_pid at 0, which makes SetUp skip the tests.
    if (posix_spawn(&s_pid, kDnsmasq, nullptr, nullptr, argv.data(), environ) != 0) s_pid = 0;
  }

  static void TearDownTestSuite() { StopServer(); }

  // SIGTERM, then waitpid to reap the child; resetting s_pid makes a second call, such as
  // TearDownTestSuite after a test already stopped it, do nothing.
  static void StopServer() {
    if (s_pid <= 0) return;
    kill(s_pid, SIGTERM);
    waitpid(s_pid, nullptr, 0);
    s_pid = 0;
  }

  void SetUp() override {
    if (s_pid <= 0) GTEST_SKIP() << "dnsmasq is not available";
    // Each test gets its own scratch folder as application path with a db folder in it, and a new
    // resolver.
    SetAppPath(dir.Root().c_str());
    mkdir(dir.Path("db").c_str(), 0700);
    dns = std::make_unique<CDns>();
    dns->SetServerPort(s_port);
    dns->SetTimeOut(1000);
    dns->AddNameServerDNS(kAddress);
    // The server may still be starting, or may have ended because another
    // socket took its port between the choice and its bind: wait until it
    // answers, starting it again on another port when it has ended.
    CDnsRES_RECORD rec(512);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // QueryDns returns 1 for any answer, including one without records (as nothing.example.test
    // shows below), so the loop ends once dnsmasq replies at all, within 100 ms per try.
    while (dns->QueryDns("ready.example.test", &rec, DNS_A, 100) != 1) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "dnsmasq does not answer";
      // WNOHANG returns the pid only when dnsmasq has already exited; it is reaped and started
      // again, and the resolver is pointed at the new port.
      if (waitpid(s_pid, nullptr, WNOHANG) == s_pid) {
        s_pid = 0;
        StartServer();
        ASSERT_GT(s_pid, 0);
        dns->SetServerPort(s_port);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Returns the RData of each record, only when QueryDns returned 1; *ok receives that raw result.
  std::vector<std::string> Ask(const char* name, int type, int* ok = nullptr) {
    CDnsRES_RECORD rec(512);
    const int r = dns->QueryDns(name, &rec, type);
    if (ok != nullptr) *ok = r;
    std::vector<std::string> values;
    for (int i = 0; r == 1 && i < rec.ListDnsRR.GetSize(); ++i) values.push_back(Str(rec.ListDnsRR.GetAt(i).RData));
    return values;
  }

  static pid_t s_pid;
  static uint16_t s_port;
  ScratchDir dir;
  std::unique_ptr<CDns> dns;
};

pid_t RealServer::s_pid = 0;
uint16_t RealServer::s_port = 0;

using Values = std::vector<std::string>;

// Names match regardless of case, a PTR question is given as a dotted address, TXT strings are
// joined by '.', a CNAME yields its target before the address, and a name without records still
// gives 1 with no values.
TEST_F(RealServer, RecordsOfEachType) {
  const struct {
    const char* name;
    int type;
    Values values;
  } cases[] = {
      {"mail.example.test", DNS_A, {"192.0.2.10"}},
      {"MAIL.Example.Test", DNS_A, {"192.0.2.10"}},
      {"example.test", DNS_MX, {"mail.example.test", "mx2.example.test"}},
      {"192.0.2.10", DNS_PTR, {"mail.example.test"}},
      {"example.test", DNS_TXT, {"v=spf1 ip4:192.0.2.0/24 -all.second"}},
      {"long.example.test", DNS_TXT, {std::string(192, 's')}},
      {"www.example.test", DNS_A, {"mail.example.test", "192.0.2.10"}},
      {"nothing.example.test", DNS_A, {}},
  };
  for (const auto& c : cases) {
    int ok = -1;
    Values got = Ask(c.name, c.type, &ok);
    if (c.type == DNS_MX) std::sort(got.begin(), got.end());  // the server picks the order
    EXPECT_EQ(got, c.values) << c.name << " " << c.type;
    EXPECT_EQ(ok, 1) << c.name;
  }
}

TEST_F(RealServer, MxPreferencesAndTxtStrings) {
  CDnsRES_RECORD mx(512);
  // Besides RData, each MX record carries its preference, and each TXT record keeps its strings
  // apart in Strings.
  ASSERT_EQ(dns->QueryDns("example.test", &mx, DNS_MX), 1);
  ASSERT_EQ(mx.ListDnsRR.GetSize(), 2);
  for (int i = 0; i < 2; ++i) {
    const auto& rr = mx.ListDnsRR.GetAt(i);
    // The order of the two MX records is not fixed, so each preference is checked against its
    // host.
    EXPECT_EQ(rr.Mxpref, Str(rr.RData) == "mail.example.test" ? 10 : 20) << Str(rr.RData);
  }
  CDnsRES_RECORD txt(512);
  ASSERT_EQ(dns->QueryDns("example.test", &txt, DNS_TXT), 1);
  ASSERT_EQ(txt.ListDnsRR.GetSize(), 1);
  const auto& strings = txt.ListDnsRR.GetAt(0).Strings;
  ASSERT_EQ(strings.size(), 2);
  EXPECT_EQ(Str(strings[0]), "v=spf1 ip4:192.0.2.0/24 -all");
  EXPECT_EQ(Str(strings[1]), "second");
}

TEST_F(RealServer, SilentFirstServerThenAnswersAndTheCacheOutlivesTheServer) {
  // The silent address is asked first; after its wait runs out the resolver turns to kAddress.
  dns->ResetServerDNS();
  dns->AddNameServerDNS(kSilentAddress);
  dns->AddNameServerDNS(kAddress);
  dns->SetTimeOut(1000);  // the wait on the silent one, and the time the real one has to answer
  EXPECT_EQ(Ask("mail.example.test", DNS_A), Values{"192.0.2.10"});
  EXPECT_EQ(Ask("example.test", DNS_MX).size(), 2u);
  EXPECT_EQ(Ask("nothing.example.test", DNS_A), Values{});
  String top;
  // The server that answered is now at the top of the list.
  EXPECT_STREQ(dns->GetTopServerDNS(top), kAddress);
  // From here on no server answers at all, so results can only come from the cache.
  StopServer();
  int ok = -1;
  EXPECT_EQ(Ask("mail.example.test", DNS_A, &ok), Values{"192.0.2.10"});
  EXPECT_EQ(Ask("nothing.example.test", DNS_A, &ok), Values{});
  EXPECT_EQ(ok, 1);  // the negative answer came from the cache too
  Ask("never.example.test", DNS_A, &ok);
  // A name never asked before is not in the cache and no server answers, so QueryDns returns 0.
  EXPECT_EQ(ok, 0);
}

}  // namespace
