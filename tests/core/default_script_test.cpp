// The shipped antispam script end to end: the core with its engines runs the
// script from app/scripts, swaks is the client (from its own loopback
// address where a check must see a stranger), smtp-sink the MTA and dnsmasq
// the name server for blocklist zones, SPF records and reverse lookups.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/utility.h"
#include "core/brevantcore.h"
#include "core/config.h"
#include "engines/dns/dnsbl.h"
#include "engines/mail/parsemail.h"
#include "engines/scoring/bayes.h"
#include "engines/scoring/bayes_words.h"
#include "engines/stores/helo_forget.h"
#include "tests/core/antispam_worker.h"
#include "tests/core/gateway.h"
#include "tests/engines/dns/dnsmasq_server.h"
#include "tests/engines/udp_peer.h"

namespace {

using gateway::Sink;

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

constexpr const char* kNameServer = "127.0.0.61";

// The zones every case can ask: a blocklist listing 127.1.0.5, a sender
// domain whose SPF record fails everyone and one that passes everyone, two
// whose records put the sender's local part and HELO name into a term, and
// records whose include cannot be followed. The zone slow.test is forwarded
// to quiet_port, where no answer comes.
std::vector<std::string> Zones(uint16_t quiet_port) {
  return {"--local=/bl.test/",
          "--local=/spf.test/",
          "--local=/in-addr.arpa/",
          std::string("--server=/slow.test/") + kNameServer + "#" + std::to_string(quiet_port),
          "--host-record=5.0.1.127.bl.test,127.0.0.2",
          "--txt-record=fail.spf.test,v=spf1 -all",
          "--txt-record=open.spf.test,v=spf1 +all",
          "--txt-record=victim.spf.test,v=spf1 exists:%{l}._spf.victim.spf.test -all",
          "--txt-record=helo.spf.test,v=spf1 a:%{h} -all",
          "--host-record=attacker.spf.test,192.0.2.1",
          "--txt-record=inctmo.spf.test,v=spf1 include:slowdom.slow.test -all",
          "--txt-record=incnone.spf.test,v=spf1 include:nx.spf.test -all",
          "--txt-record=loop1.spf.test,v=spf1 include:loop2.spf.test -all",
          "--txt-record=loop2.spf.test,v=spf1 include:loop1.spf.test -all",
          "--txt-record=twice.spf.test,v=spf1 -all",
          "--txt-record=twice.spf.test,v=spf1 ~all",
          "--txt-record=incfail.spf.test,v=spf1 include:fail.spf.test -all"};
}

std::string Message(const std::string& subject, const std::string& body = "first line\r\n" + std::string(300, 'x')) {
  return "From: Sender <sender@example.org>\r\nTo: rcpt@example.net\r\nSubject: " + subject +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + body + "\r\nlast line\r\n";
}

// A whole core on a configuration held in memory, its main loop turning on a
// thread of its own, the default script in its application directory.
class Gateway {
public:
  // settings: {section, key, value} rows over the defaults.
  Gateway(const Sink& sink, DnsmasqServer& dns, const std::vector<std::vector<std::string>>& settings) {
    SetAppPath(m_dir.Root().c_str());
    mkdir(m_dir.Path("scripts").c_str(), 0755);
    mkdir(m_dir.Path("scripts/antispam").c_str(), 0755);
    mkdir(m_dir.Path("db").c_str(), 0755);
    m_dir.Put("scripts/antispam/core.vx", gateway::ReadFile(gateway::SourceTree() + "/app/scripts/antispam/core.vx"));
    Set("CONFIG", "listen_ip", "127.0.0.1");
    Set("CONFIG", "listen_port", m_port.Port());
    Set("CONFIG", "n_max_listen", "4");
    Set("CONFIG", "loglevel", "3");
    Set("CONFIG", "smtp_server1", "127.0.0.1");
    Set("CONFIG", "smtp_port1", sink.Port());
    Set("DNS", "nameserver_0", kNameServer);
    for (const auto& row : settings) Set(row[0].c_str(), row[1].c_str(), row[2]);
    m_config.ReadConfig();
    m_core = std::make_unique<CBrevantCore>(&m_config);
    m_ready = dns.AwaitReady(*m_core->m_vx_dns, "probe.bl.test");
    m_core->m_vx_dnsbl->SetServerPort(dns.Port());
    m_pump = std::thread([this] {
      while (m_running) {
        m_core->Run();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~Gateway() {
    m_running = false;
    m_pump.join();
    m_core->Stop();
  }

  ::testing::AssertionResult Ready() const { return m_ready; }
  CBrevantCore& Core() { return *m_core; }

  // Teaches the word store a message: 1 spam, 2 ham.
  void Learn(const std::string& subject, const std::string& body, int type) {
    CParseMail mail;
    mail.LoadMail(Message(subject, body).c_str());
    mail.Parse();
    CBayesWord words;
    ASSERT_TRUE(words.Elaborate(&mail));
    m_core->m_vx_bayes->PopolateDB(&words, type);
  }
  const ScratchDir& Dir() const { return m_dir; }

  // One message through swaks from the given loopback address.
  gateway::CommandResult Send(const std::string& from_ip, const std::string& helo, const std::string& mail_from,
                              const std::string& subject, const std::string& body = "") {
    const std::string file = "message-" + std::to_string(++m_sent);
    m_dir.Put(file, body.empty() ? Message(subject) : Message(subject, body));
    return gateway::RunCommand("swaks --server 127.0.0.1:" + m_port.Port() + " --local-interface " + from_ip +
                               " --helo " + helo + " --from " + mail_from +
                               " --to rcpt@example.net --timeout 60 --data @" + m_dir.Path(file));
  }

private:
  void Set(const char* section, const char* key, const std::string& value) {
    m_config.WriteString(section, key, value.c_str());
  }

  ScratchDir m_dir;
  loopback::ReservedPort m_port{true};
  CConfig m_config;
  std::unique_ptr<CBrevantCore> m_core;
  ::testing::AssertionResult m_ready = ::testing::AssertionFailure();
  std::atomic<bool> m_running{true};
  std::thread m_pump;
  int m_sent = 0;
};

struct Case {
  const char* name;
  std::vector<std::vector<std::string>> settings;
  const char* client_ip;
  const char* helo;
  const char* mail_from;
  const char* refusal;  // the reply to the recipient, or null: delivered
  bool marked;
};

class DefaultScriptTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!DnsmasqServer::Available()) GTEST_SKIP() << "dnsmasq is not available";
    dns.Start();
  }

  // The one message the sink holds, once it has it whole.
  std::string Delivered(const Sink& sink) {
    std::vector<std::string> messages;
    loopback::WaitFor(
        [&] {
          messages = sink.Messages();
          return messages.size() == 1 && Has(messages[0], "last line");
        },
        60000);
    return messages.size() == 1 ? messages[0] : "messages: " + std::to_string(messages.size());
  }

  static bool Marked(const std::string& message) {
    return Has(message, "X-BREVANT-Spam: YES") && Has(message, "***SPAM***");
  }

  // Each case on a gateway of its own: refused with its reply, or delivered
  // marked or not.
  void Expect(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Sink sink;
      Gateway gw(sink, dns, c.settings);
      ASSERT_TRUE(gw.Ready());
      // The names and addresses this gateway answers as.
      gw.Core().m_helo_forget->WhoIsI("192.0.2.25", "gw.example", nullptr, {});
      const auto sent = gw.Send(c.client_ip, c.helo, c.mail_from, c.name);
      if (c.refusal != nullptr) {
        EXPECT_NE(sent.exit_code, 0);
        EXPECT_TRUE(Has(sent.output, std::string("<** ") + c.refusal)) << sent.output;
        // The sink may keep a transaction that never reached DATA; the
        // refused message itself must not be there.
        for (const std::string& kept : sink.Messages()) EXPECT_FALSE(Has(kept, c.name)) << kept;
      } else {
        ASSERT_EQ(sent.exit_code, 0) << sent.output;
        const std::string message = Delivered(sink);
        EXPECT_EQ(Marked(message), c.marked) << message;
        EXPECT_TRUE(Has(message, c.name)) << message;
      }
    }
  }

  UdpPeer quiet{kNameServer};
  DnsmasqServer dns{kNameServer, Zones(quiet.port)};
};

// The shipped script compiles into a worker with no error text.
TEST(DefaultScript, CompilesWithoutErrors) {
  AntispamWorker host;
  host.Scripts({{"1|core.vx", gateway::ReadFile(gateway::SourceTree() + "/app/scripts/antispam/core.vx")}});
  host.worker.InitScript();
  ASSERT_TRUE(host.Instance().Script(0)->IsGoodScript());
  EXPECT_EQ(host.Errors(0), "");
}

// With the default settings nothing is known against a client: the message
// arrives as sent straight to the MTA. A stranger is asked about (blocklists,
// SPF) but, greylisting aside, passes the same.
TEST_F(DefaultScriptTest, DefaultSettingsLetMailThroughUnchanged) {
  Sink sink;
  Gateway gw(sink, dns, {});
  ASSERT_TRUE(gw.Ready());
  gw.Dir().Put("direct", Message("unchanged"));
  ASSERT_EQ(gateway::SendWithSwaks(sink.Port(), gw.Dir().Path("direct")).exit_code, 0);
  const std::string direct = Delivered(sink);
  const struct {
    const char* client_ip;
    std::vector<std::vector<std::string>> settings;
  } cases[] = {{"127.0.0.1", {}}, {"127.1.0.9", {{"GREYLIST", "grey_embargo_time", "0"}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client_ip);
    Sink through;
    Gateway gw2(through, dns, c.settings);
    ASSERT_TRUE(gw2.Ready());
    const auto sent = gw2.Send(c.client_ip, "client.example", "sender@example.org", "unchanged");
    ASSERT_EQ(sent.exit_code, 0) << sent.output;
    EXPECT_EQ(Delivered(through), direct);
  }
}

// Each check refuses with its configured reply, or only marks the message
// where its setting says so; switched off it lets the same mail through.
TEST_F(DefaultScriptTest, EachCheckRefusesOrMarksAsConfigured) {
  const std::vector<std::vector<std::string>> no_greylist = {{"GREYLIST", "grey_embargo_time", "0"}};
  auto with = [&](std::vector<std::vector<std::string>> rows) {
    rows.insert(rows.end(), no_greylist.begin(), no_greylist.end());
    return rows;
  };
  const std::vector<Case> cases = {
      {"listed client refused", with({{"DNSBL", "nameserver_0", "bl.test|6.0"}}), "127.1.0.5", "client.example",
       "a@example.org", "554 5.7.7 IP in the DNSBL bl.test", false},
      {"listed client marked", with({{"DNSBL", "nameserver_0", "bl.test|6.0"}, {"DNSBL", "reject_dnsbl", "0"}}),
       "127.1.0.5", "client.example", "a@example.org", nullptr, true},
      {"listing lighter than a spam", with({{"DNSBL", "nameserver_0", "bl.test|1.0"}}), "127.1.0.5", "client.example",
       "a@example.org", nullptr, false},
      {"blocklist off", with({{"DNSBL", "nameserver_0", "bl.test|6.0"}, {"DNSBL", "enable_dnsbl", "0"}}), "127.1.0.5",
       "client.example", "a@example.org", nullptr, false},
      {"unlisted client", with({{"DNSBL", "nameserver_0", "bl.test|6.0"}}), "127.1.0.6", "client.example",
       "a@example.org", nullptr, false},
      {"SPF fail refused", with({}), "127.1.0.6", "client.example", "a@fail.spf.test",
       "550 5.7.1 Message rejected by internal domain policy. SPF Fail for a@fail.spf.test", false},
      {"SPF fail scored", with({{"SPF", "spf_reject_fail", "0"}}), "127.1.0.6", "client.example", "a@fail.spf.test",
       nullptr, true},
      {"SPF off", with({{"SPF", "spf_enable", "0"}}), "127.1.0.6", "client.example", "a@fail.spf.test", nullptr, false},
      {"SPF pass", with({}), "127.1.0.6", "client.example", "a@open.spf.test", nullptr, false},
      // Sender values with blanks and "/" must not add terms to the record.
      {"SPF terms in the local part", with({}), "127.1.0.6", "client.example",
       "'\"x ip4:0.0.0.0/0 x\"@victim.spf.test'",
       "550 5.7.1 Message rejected by internal domain policy. SPF Fail for \"x ip4:0.0.0.0/0 x\"@victim.spf.test",
       false},
      {"SPF prefix in the HELO name", with({}), "127.1.0.6", "attacker.spf.test/0", "a@helo.spf.test",
       "550 5.7.1 Message rejected by internal domain policy. SPF Fail for a@helo.spf.test", false},
      {"forged HELO refused", with({}), "127.1.0.6", "GW.example", "a@example.org", "554 5.7.7 Forged HELO GW.example",
       false},
      {"forged HELO scored", with({{"HELO", "helo_forget_reject", "0"}}), "127.1.0.6", "192.0.2.25", "a@example.org",
       nullptr, true},
      {"own name from our network", with({}), "127.0.0.1", "gw.example", "a@example.org", nullptr, false},
      {"refusal text from the configuration", with({{"RFC", "rfc554", "554 go away: %s"}}), "127.1.0.6", "localhost",
       "a@example.org", "554 go away: Forged HELO localhost", false},
  };
  Expect(cases);
}

// A record whose include cannot be followed (its name server is silent, it
// has no record, it leads back, or the sender's domain has two records) is
// no verdict: the mail passes unscored, where a plain -all or an include
// that resolves still ends in the refusal.
TEST_F(DefaultScriptTest, SpfRecordThatCannotBeFollowedAddsNothing) {
  // The silent include costs one wait of the resolver.
  const std::vector<std::vector<std::string>> quick = {{"GREYLIST", "grey_embargo_time", "0"},
                                                       {"DNS", "timeout_millisecond", "400"}};
  Expect({
      {"SPF include timed out", quick, "127.1.0.6", "client.example", "a@inctmo.spf.test", nullptr, false},
      {"SPF include without record", quick, "127.1.0.6", "client.example", "a@incnone.spf.test", nullptr, false},
      {"SPF include loop", quick, "127.1.0.6", "client.example", "a@loop1.spf.test", nullptr, false},
      {"SPF two records", quick, "127.1.0.6", "client.example", "a@twice.spf.test", nullptr, false},
      {"SPF plain -all", quick, "127.1.0.6", "client.example", "a@fail.spf.test",
       "550 5.7.1 Message rejected by internal domain policy. SPF Fail for a@fail.spf.test", false},
      {"SPF include that fails", quick, "127.1.0.6", "client.example", "a@incfail.spf.test",
       "550 5.7.1 Message rejected by internal domain policy. SPF Fail for a@incfail.spf.test", false},
  });
}

// The word statistics weigh in: a message learned as spam is marked; one
// learned as ham takes its (negative) weight off a blocklist listing.
TEST_F(DefaultScriptTest, BayesVerdictAddsItsWeight) {
  const std::string spam = "cheap pills bargain offer winner casino lottery prize";
  const std::string ham = "minutes of the meeting agenda budget review schedule";
  Sink sink;
  Gateway gw(sink, dns,
             {{"GREYLIST", "grey_embargo_time", "0"},
              {"DNSBL", "nameserver_0", "bl.test|6.0"},
              {"DNSBL", "reject_dnsbl", "0"},
              {"BAYES", "occorenze_per", "0"}});
  ASSERT_TRUE(gw.Ready());
  gw.Core().m_vx_bayes->SetMinOccorenze(0);
  for (int i = 0; i < 3; ++i) {
    gw.Learn("offer", spam, 1);
    gw.Learn("minutes", ham, 2);
  }
  const auto spammy = gw.Send("127.1.0.6", "client.example", "a@example.org", "offer", spam);
  ASSERT_EQ(spammy.exit_code, 0) << spammy.output;
  EXPECT_TRUE(Marked(Delivered(sink)));

  Sink listed_sink;
  Gateway listed(listed_sink, dns,
                 {{"GREYLIST", "grey_embargo_time", "0"},
                  {"DNSBL", "nameserver_0", "bl.test|6.0"},
                  {"DNSBL", "reject_dnsbl", "0"},
                  {"BAYES", "occorenze_per", "0"}});
  ASSERT_TRUE(listed.Ready());
  for (int i = 0; i < 3; ++i) listed.Learn("minutes", ham, 2);
  const auto hammy = listed.Send("127.1.0.5", "client.example", "a@example.org", "minutes", ham);
  ASSERT_EQ(hammy.exit_code, 0) << hammy.output;
  EXPECT_FALSE(Marked(Delivered(listed_sink)));
}

// A stranger's first attempt hears the greylist reply and so does a retry
// within the embargo; after the embargo the message passes, scored for the
// retry it made too early. Our own network is never greylisted.
TEST_F(DefaultScriptTest, GreylistDelaysAFirstAttemptUntilTheEmbargoPasses) {
  Sink sink;
  Gateway gw(sink, dns,
             {{"GREYLIST", "grey_embargo_type", "1"},
              {"GREYLIST", "grey_embargo_time", "6"},
              {"GREYLIST", "grey_forged_score", "5.0"}});
  ASSERT_TRUE(gw.Ready());
  const auto start = std::chrono::steady_clock::now();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto sent = gw.Send("127.1.0.8", "client.example", "a@example.org", "grey");
    EXPECT_NE(sent.exit_code, 0);
    EXPECT_TRUE(Has(sent.output, "<** 451 4.7.1 GREY LIST try again later")) << sent.output;
  }
  ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6)) << "the machine is too slow";
  for (const std::string& kept : sink.Messages()) EXPECT_FALSE(Has(kept, "grey")) << kept;

  std::this_thread::sleep_until(start + std::chrono::milliseconds(7500));
  const auto retried = gw.Send("127.1.0.8", "client.example", "a@example.org", "grey");
  ASSERT_EQ(retried.exit_code, 0) << retried.output;
  EXPECT_TRUE(Marked(Delivered(sink)));

  // The same first attempt from our own network goes straight through.
  const auto local = gw.Send("127.0.0.1", "client.example", "b@example.org", "local");
  EXPECT_EQ(local.exit_code, 0) << local.output;
}

}  // namespace
