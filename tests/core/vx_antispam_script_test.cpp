// The host functions of the antispam script class, called from scripts the
// way a worker runs them: Format, GetConfig, WriteLog, Exit, Print, the DNS
// functions and the persistent objects.
#include "core/vx_antispam_script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/checksum_md5.h"
#include "bindings/persistent.h"
#include "engines/dns/community.h"
#include "engines/dns/dnsbl.h"
#include "engines/mail/parsemail_script_class.h"
#include "engines/scoring/bayes.h"
#include "engines/scoring/phishing.h"
#include "engines/scoring/rules.h"
#include "engines/scoring/rules_script_classes.h"
#include "engines/spf/spf.h"
#include "engines/stats/statistics_brevant.h"
#include "engines/stores/autolightwhitelist.h"
#include "engines/stores/domain_script_class.h"
#include "engines/stores/greylist.h"
#include "engines/stores/helo_forget.h"
#include "engines/stores/ip_imbargo.h"
#include "engines/stores/ipnet.h"
#include "engines/stores/localdomain.h"
#include "engines/stores/spam_trap.h"
#include "script/extern_class.h"
#include "tests/core/antispam_worker.h"
#include "tests/core/worker_probe.h"
#include "tests/engines/dns/zone_resolver.h"

namespace {

// A worker with one script whose OnCommandNOOP runs `body` with the object
// `as`; each out(text) becomes one item of the worker's log.
class HostFunctions : public ::testing::Test, protected AntispamWorker {
protected:
  // Compiles the script; "" or the script's error text.
  std::string Load(const std::string& body, const std::string& imports = "", const std::string& extra_ini = "") {
    // The imports go first so that any #import lines come before the script uses those classes.
    // The object `as` is built from $_this, so its calls reach this worker. out() logs at level 1
    // with a null type, so each call adds exactly one log item for Run to collect.
    Scripts({{"1|host.vx", imports +
                               "VX_ANTISPAM_SCRIPT as = new VX_ANTISPAM_SCRIPT($_this);\n"
                               "int out(string text) { as.WriteLog(1, text, 0); return 0; }\n"
                               "int OnCommandNOOP() {\n" +
                               body + "\nreturn 0; }\n"}},
            extra_ini);
    // The old instance is dropped and the pointer cleared, so InitScript builds a new one from the
    // scripts just set. A later delete of a cleared pointer does nothing.
    delete worker.m_instance;
    worker.m_instance = nullptr;
    worker.InitScript();
    // This is the error text of script 0 after compiling. The callers assert it is "" before
    // running anything.
    return Errors(0);
  }

  // Runs the event; the texts it logged, "|"-separated.
  std::string Run() {
    // The log is emptied first so the result holds only this run's texts. Items from an earlier
    // Load or Run would otherwise come before them.
    worker.m_log.m_logs.RemoveAll();
    Instance().run("OnCommandNOOP");
    // Items are joined with "|" only between them, and a null message counts as empty. For
    // example, items "a", null and "b" give "a||b".
    std::string all;
    for (int i = 0; i < worker.m_log.m_logs.GetSize(); ++i) {
      const char* message = worker.m_log.m_logs.GetAt(i).message.GetData();
      all += (i ? "|" : "") + std::string(message != nullptr ? message : "");
    }
    return all;
  }
};

// Each row is loaded and run on its own. Errors(0) is read after the run because a bad conversion
// is reported as script error text while Format still returns what it built.
TEST_F(HostFunctions, FormatConversions) {
  // For example, "%#x %05d %+d" gives "0xff 00042 d": the unknown "%+" writes nothing and logs an
  // error. The "d" after it stays as plain text, and the value 1 is never printed.
  const struct {
    const char* call;  // the arguments of as.Format(...)
    std::string text;
    const char* logged;  // part of the script's error text; "" for none
  } cases[] = {
      {"\"%5.2f\", 3.14159", " 3.14", ""},
      {"\"%-4d|\", 7", "7   |", ""},
      {"\"%5s|\", \"ab\"", "ab|", ""},  // texts are copied without a width
      {"\"100%%\"", "100%", ""},
      {"\"%d %i %c %o %u %x %X\", 42, -3, 65, 8, 5, 255, 255", "42 -3 A 10 5 ff FF", ""},
      {"\"%#x %05d %+d\", 255, 42, 1", "0xff 00042 d", "unknown format \"%+\""},
      {"\"%e|%g|%G|%.1E\", 1.5, 0.5, 2.0, 1.0", "1.500000e+00|0.5|2|1.0E+00", ""},
      {"\"<%s>\", 0", "<>", ""},  // an int 0 passes as a null text
      {"\"a%yb\", 5", "ab", "unknown format \"%y\" in \"a%yb\""},
      {"\"end%\"", "end", "bad format \"%\" in \"end%\""},
      {"\"%d and %d!\", 1", "1 and ", "bad format \"%d\""},  // fewer values than conversions
      {"\"x%dy\", 1, 2, 3", "x1y", ""},                      // further values are dropped
      {"\"%n%d\", 4", "4", "unknown format \"%n\""},         // never writes through an argument
      {"\"%ld\", 4", "d", "unknown format \"%l\""},
      {"\"%1.2.3d\", 4", "", "bad format \"%1.2.3d\""},
      {"\"plain\"", "plain", ""},
      {"0", "", ""},
  };
  // Load must succeed for each row, so any error text seen after Run came from that row's Format
  // call.
  for (const auto& c : cases) {
    ASSERT_EQ(Load(std::string("out(as.Format(") + c.call + "));"), "") << c.call;
    EXPECT_EQ(Run(), c.text) << c.call;
    const std::string errors = Errors(0);
    // An empty expected text means the run must log no error. Otherwise only a substring is
    // matched, so the full message may quote more of the format.
    if (c.logged[0] == '\0')
      EXPECT_EQ(errors, "") << c.call;
    else
      EXPECT_NE(errors.find(c.logged), std::string::npos) << c.call << ": " << errors;
  }
}

// Widths and precisions far beyond a piece are cut to one piece; a run of
// flags and digits longer than a piece empties the whole result.
TEST_F(HostFunctions, FormatHostileWidthsStayBounded) {
  // This script makes three out calls carrying hostile formats. The third builds "a%" followed by
  // 1100 digits and then "db". The last out shows the script keeps running after all of them.
  ASSERT_EQ(Load("out(as.Format(\"%99999d|%.99999f|%999999999999999999999s\", 1, 1.0, \"t\"));"
                 "out(as.Format(\"%2147483648d\", 7));"
                 "string f = \"a%\"; int i = 0; while (i < 1100) { f = f + \"1\"; i = i + 1; }"
                 "out(as.Format(f + \"db\", 1));"
                 "out(\"after\");"),
            "");
  // The split sees both the bars inside the first Format's text and the bars Run puts between
  // items. That gives three pieces from the first call plus three further items.
  const std::string text = Run();
  std::vector<std::string> parts;
  for (size_t start = 0, bar;; start = bar + 1) {
    bar = text.find('|', start);
    parts.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
  }
  // Six parts in total: the three conversions of the first call, the 2147483648 width, the
  // over-long digit run, and "after".
  ASSERT_EQ(parts.size(), 6u) << text.substr(0, 80);
  // A width of 99999 is cut to 1023 characters, and the right-aligned value still ends the piece.
  EXPECT_EQ(parts[0].size(), 1023u);
  EXPECT_EQ(parts[0].back(), '1');
  EXPECT_EQ(parts[1].size(), 1023u);
  EXPECT_EQ(parts[1].substr(0, 2), "1.");
  // Texts take no width, so "%999999999999999999999s" gives just the text.
  EXPECT_EQ(parts[2], "t");
  EXPECT_EQ(parts[3].size(), 1023u);
  // The digit run is longer than a piece, so the whole result is empty. Even the "a" before the
  // "%" is lost.
  EXPECT_EQ(parts[4], "");
  EXPECT_EQ(parts[5], "after");
  // None of these hostile formats logs an error.
  EXPECT_EQ(Errors(0), "");
}

// With only a key, GetConfig returns the first match in any section, here [OTHER] listen_port=1.
// With a section it reads only that section. A missing key, a null key or a missing section all
// give "".
TEST_F(HostFunctions, GetConfigBySectionOrFirstOfAny) {
  ASSERT_EQ(Load("out(as.GetConfig(\"listen_port\")); out(as.GetConfig(\"listen_port\", \"CONFIG\"));"
                 "out(\"[\" + as.GetConfig(\"nowhere\") + \"]\"); out(\"[\" + as.GetConfig(0) + \"]\");"
                 "out(\"[\" + as.GetConfig(\"listen_port\", \"NOSECTION\") + \"]\");",
                 "", "[OTHER]\nlisten_port=1\n[CONFIG]\nlisten_port=2525\n"),
            "");
  // Traced: 1 from [OTHER], 2525 from [CONFIG], then three empty bracketed results.
  EXPECT_EQ(Run(), "1|2525|[]|[]|[]");
}

TEST_F(HostFunctions, WriteLogExitAndPrint) {
  // The probe sets the connection id that WriteLog copies into each log item.
  CLauchAntispamProbe(worker).id_conn() = 42;
  // WriteLog with a null text adds no item, and Print goes to stdout rather than the log. Exit
  // stops the event, so "not reached" is never logged.
  ASSERT_EQ(Load("as.WriteLog(3, \"message\", \"FAMILY\"); as.WriteLog(1, 0, 0); as.Print(\"printed\");"
                 " as.Exit(); out(\"not reached\");"),
            "");
  // Stdout must be captured before Run, because Print writes during the event.
  testing::internal::CaptureStdout();
  EXPECT_EQ(Run(), "message");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "printed");
  // Item 0 is the level-3 call, since the null-text WriteLog added nothing.
  const auto& item = worker.m_log.m_logs.GetAt(0);
  EXPECT_EQ(item.loglevel, 3);
  EXPECT_STREQ(item.type.GetData(), "FAMILY");
  // The item records the script's file as the host names it, not the text passed in.
  EXPECT_STREQ(item.filename.GetData(), "/scripts/antispam/host.vx");
  EXPECT_EQ(item.id_connection, 42);
  // Exit marks the worker as closing, besides ending the script.
  EXPECT_TRUE(CLauchAntispamProbe(worker).closing());
  EXPECT_EQ(Errors(0), "");  // the script stopped itself: not a failure
  EXPECT_TRUE(Instance().Script(0)->IsGoodScript());
}

// A script object built from 0 has no worker behind it. Each call below then returns "", 0 or
// nothing, and logs no error.
TEST_F(HostFunctions, WithoutAnInstanceEveryFunctionIsNeutral) {
  ASSERT_EQ(Load("VX_ANTISPAM_SCRIPT none = new VX_ANTISPAM_SCRIPT(0);\n"
                 "out(\"[\" + none.Format(\"%d\", 1) + none.GetConfig(\"listen_port\") + none.DNS_MX(\"x\") + \"]\");"
                 "none.WriteLog(1, \"lost\", 0); none.SetGlobalVariable(\"a\", \"b\"); none.Exit();"
                 "if (none.GetDomain(\"example.org\") == 0) out(\"no domain\");"
                 "if (none.CreatePersistentOBJ(\"p\", \"VX_Flag\") == 0) out(\"no object\");"),
            "");
  // The bracketed line holds three empty results. The lost WriteLog adds no item, and both object
  // lookups give 0.
  EXPECT_EQ(Run(), "[]|no domain|no object");
  EXPECT_EQ(Errors(0), "");
}

// The same getters are read before and after a message is parsed into the worker's mail.
TEST_F(HostFunctions, SessionMessageGetters) {
  ASSERT_EQ(Load("out(as.GetEmailSubject() + \"|\" + as.GetEmailMailFrom() + as.GetEmailMailTo() + \"|\" +"
                 " as.GetEmailContentType());"
                 "out(as.IntToChar(as.GetEmailAttachmentCount()) + \" \" + as.IntToChar(as.GetEmailLen()));"
                 "out(as.GetEmailAttachmentContentType(1) + \"=\" + as.GetEmailAttachmentBuffer(1));"
                 "out(\"[\" + as.GetEmailAttachmentBuffer(2) + as.GetEmailAttachmentContentType(-1) + \"]\");"
                 "out(as.GetEmailHeader()); out(as.GetEmailBody()); out(as.GetEmailRaw());"),
            "");
  // Traced: "" + "|" + "" + "|" + "" gives "||", the counts give "0 0", then "=", "[]" and three
  // empty texts.
  EXPECT_EQ(Run(), "|||0 0|=|[]|||");  // no message analysed yet
  // The header ends without the blank line, and the body starts with it. So GetEmailHeader and
  // GetEmailBody return these halves exactly, and GetEmailRaw returns their concatenation.
  const std::string header = "From: a@x\nTo: b@y\nSubject: Hi\nContent-Type: multipart/mixed; boundary=\"S\"";
  const std::string body = "\n\n--S\nContent-Type: text/plain;\n\none\n--S\nContent-Type: image/gif;\n\nGIF\n--S--\n";
  worker.Mail().LoadMail((header + body).c_str());
  ASSERT_TRUE(worker.Mail().Parse());
  // Two parts count as attachments. Index 1 is the second one, the image, whose buffer keeps its
  // trailing newline. Index 2 and index -1 are out of range and give "". The length is that of the
  // whole text.
  EXPECT_EQ(Run(), "Hi|a@xb@y|multipart/mixed|2 " + std::to_string(header.size() + body.size()) +
                       "|image/gif=GIF\n|[]|" + header + "|" + body + "|" + header + body);
  // Without an instance the message getters give "" and counts of 0, even though the worker now
  // holds a parsed mail.
  ASSERT_EQ(Load("VX_ANTISPAM_SCRIPT none = new VX_ANTISPAM_SCRIPT(0);"
                 "out(\"[\" + none.GetEmailBody() + none.GetEmailRaw() + none.GetEmailAttachmentBuffer(0) + \"]\");"
                 "out(as.IntToChar(none.GetEmailAttachmentCount() + none.GetEmailLen()));"),
            "");
  EXPECT_EQ(Run(), "[]|0");
}

// The kernel registry holds objects by name, apart from any script instance. So a script loaded
// later finds what an earlier one created.
TEST_F(HostFunctions, PersistentObjectsOutliveTheScripts) {
  VX_Brevant_kernel kernel;
  core.m_kernel_objects = &kernel;
  const std::string imports = "#import(class, VX_Flag)\n";
  ASSERT_EQ(Load("VX_Flag f; f = as.CreatePersistentOBJ(\"shared\", \"VX_Flag\"); f.SetInt(f.GetInt() + 1);"
                 "out(as.IntToChar(f.GetInt()));"
                 "VX_Flag g; g = as.GetPersistentOBJ(\"shared\", \"VX_Flag\"); out(as.IntToChar(g.GetInt()));"
                 "if (as.GetPersistentOBJ(\"shared\", \"CDB_Ram\") == 0) out(\"other type: none\");"
                 "if (as.CreatePersistentOBJ(\"x\", \"NoSuchType\") == 0) out(\"unknown type: none\");",
                 imports),
            "");
  // Traced: f is created at 0 and set to 1, and g is the same object, so it reads 1. Asking for
  // the name under another type, or for an unknown type, gives 0.
  EXPECT_EQ(Run(), "1|1|other type: none|unknown type: none");
  // This Load deletes the first instance but not the registry. CreatePersistentOBJ returns the
  // existing "shared" object, which reads 1, so 1 + 1 gives 2.
  ASSERT_EQ(Load("VX_Flag f; f = as.CreatePersistentOBJ(\"shared\", \"VX_Flag\"); f.SetInt(f.GetInt() + 1);"
                 "out(as.IntToChar(f.GetInt())); as.DeletePersistentOBJ(\"shared\");"
                 "if (as.GetPersistentOBJ(\"shared\", \"VX_Flag\") == 0) out(\"deleted\");",
                 imports),
            "");
  EXPECT_EQ(Run(), "2|deleted");  // a new worker script sees the first one's object
  EXPECT_EQ(Errors(0), "");
  delete worker.m_instance;  // the scripts let go before the registry
  worker.m_instance = nullptr;
  // The core must not keep pointing at this test's local kernel after the test returns.
  core.m_kernel_objects = nullptr;
}

// The core's three range sets and today's statistics, reached by scripts;
// an engine the core has not built answers 0 and counts nothing.
TEST_F(HostFunctions, RangeSetsAndStatistics) {
  // Each range is written as "first|last", both ends included. A one-address range uses the same
  // address twice.
  CIPNET relay(nullptr);
  CIPNET dnsbl_white(nullptr);
  CIPNET grey_white(nullptr);
  relay.AddRange("10.0.0.0|10.0.255.255");
  dnsbl_white.AddRange("192.0.2.1|192.0.2.9");
  grey_white.AddRange("198.51.100.7|198.51.100.7");
  CStatitiche_Brevant stats;
  // "f20_mine" adds its two values, 2.5 + 1 = 3.5. "f20_kept" keeps its first 7 and not the later
  // 9. A null name records nothing, so the day holds two entries.
  std::string body =
      "as.StatisticValue(\"f20_mine\", 20, 3, 2.5, 4); as.StatisticValue(\"f20_mine\", 20, 3, 1, 4);"
      "as.StatisticValue(\"f20_kept\", 20, 0, 7, 3); as.StatisticValue(\"f20_kept\", 20, 0, 9, 7);"
      "as.StatisticValue(0, 20, 0, 1, 1);";
  // Each line gives three digits for one address: relay, blocklist white list, then greylist white
  // list. The last line passes a null address.
  for (const char* ip : {"\"10.0.3.4\"", "\"192.0.2.5\"", "\"198.51.100.7\"", "0"})
    body += std::string("out(as.IntToChar(as.IsRelayIp(") + ip + ")) + as.IntToChar(as.IsIpWhiteList(" + ip +
            ")) + as.IntToChar(as.IsWhiteIpGreyList(" + ip + ")));";
  ASSERT_EQ(Load(body), "");
  // With no sets and no statistics built, every check answers 0 and the StatisticValue calls are
  // dropped. So only the second run counts.
  EXPECT_EQ(Run(), "000|000|000|000");  // nothing built yet
  core.m_ip_relay = &relay;
  core.m_white_ip = &dnsbl_white;
  core.m_white_ip_grey = &grey_white;
  core.m_stats = &stats;
  // Each address sits in exactly one set, so each line has a single 1. The null address matches
  // none of them.
  EXPECT_EQ(Run(), "100|010|001|000");
  EXPECT_EQ(Errors(0), "");
  ASSERT_EQ(stats.m_day.GetCount(), 2);
  EXPECT_FLOAT_EQ(stats.m_day.GetValueByName("f20_mine"), 3.5f);
  EXPECT_EQ(stats.m_day.GetItem(0).family, 20);
  EXPECT_EQ(stats.m_day.GetItem(0).ord, 3);
  EXPECT_FLOAT_EQ(stats.m_day.GetValueByName("f20_kept"), 7);
  // Every engine pointer is cleared so that later tests never reach these locals after they are
  // destroyed.
  core.m_ip_relay = core.m_white_ip = core.m_white_ip_grey = nullptr;
  core.m_stats = nullptr;
}

// Greylisting and the Bayes filter through the core's engines; without an
// instance or an engine every function is neutral.
TEST_F(HostFunctions, GreylistAndBayes) {
  // The engines built below are given a "db" directory under the test root.
  mkdir(dir.Path("db").c_str(), 0755);
  const std::string body =
      "string t = as.PrepareTriplesGreyList(\"a@x b@x\", \"192.0.2.7\", \"s@y\", \"h\", \"mx1.mail.example.org\");"
      "out(as.IntToChar(as.StrLen(t)));"
      "as.AddToGreyList(t);"
      "out(as.IntToChar(as.PassGreyList(t)) + as.IntToChar(as.GetForgedCountGreyList(t)));"
      "as.ResetForgedCountGreyList(t);"
      "HashArray a = new HashArray();"
      "out(as.IntToChar(as.GetForgedCountGreyList(t)) + as.IntToChar(as.ViewGreyListDB(a)) +"
      "    as.IntToChar(a.GetRecordCount()));"
      "out(as.IntToChar(as.BayesianCheck()) + as.IntToChar(as.BayesianCheck(\"Subject: x\\r\\n\\r\\nbody\")));"
      "out(as.IntToChar(as.AddToBayesianQuarantine(\"from@x\", \"to@y\", 1)));"
      "VX_ANTISPAM_SCRIPT none = new VX_ANTISPAM_SCRIPT(0);"
      "out(\"[\" + none.PrepareTriplesGreyList(\"a\", \"b\", \"c\", \"d\", \"e\") + \"]\" +"
      "    as.IntToChar(none.PassGreyList(t)) + as.IntToChar(none.ViewGreyListDB(a)) +"
      "    as.IntToChar(none.BayesianCheck()));"
      "none.AddToGreyList(t); none.ResetForgedCountGreyList(t); none.AddToBayesianQuarantine(\"f\", \"t\", 1);";
  ASSERT_EQ(Load(body, "#import(class, HashArray)\n"), "");
  // Traced without engines: an empty triplet text of length 0, zeros from every greylist call, and
  // 3 from each BayesianCheck. The quarantine call gives 0, and the none instance gives "[]003".
  EXPECT_EQ(Run(), "0|00|000|33|0|[]003");  // no engines yet

  // The session's message as a client sends it, dot-stuffed.
  CLauchAntispamProbe(worker).line() = "DATA\r\n";
  // Leveluno acts on the DATA line, so the bytes fed next are taken as the message body. That
  // includes the leading ".." and the final ".".
  worker.Leveluno();
  const std::string sent = "Subject: hello there\r\n\r\n..the session's message\r\n.\r\n";
  worker.TakeClientBytes(sent.data(), static_cast<int>(sent.size()));
  CGreyList grey;
  // The grey list needs its embargo times set before triplets are added.
  grey.SetTimeOfImbargo(1, 60);
  CBayes bayes;
  bayes.SuperLoad();
  CStatitiche_Brevant stats;
  core.m_greylist = &grey;
  core.m_vx_bayes = &bayes;
  core.m_stats = &stats;
  // Two triplets of "mail.example.org", "s@y" and one recipient each.
  EXPECT_EQ(Run(), "49|01|012|44|1|[]003");
  EXPECT_EQ(Errors(0), "");
  EXPECT_EQ(grey.GetRecordCount(), 2);
  // The greylist and Bayes calls count into today's statistics under these names.
  EXPECT_EQ(stats.m_day.GetValueByName("f8_grey_bloc"), 1);
  EXPECT_EQ(stats.m_day.GetValueByName("f8_grey_forze"), 2);
  EXPECT_EQ(bayes.m_quarantena_spam.GetRealRecordCount(), 1);
  EXPECT_EQ(stats.m_day.GetValueByName("f11_bayes_spam"), 1);
  // Kept as the client meant it; named by the digest of the analysed text.
  EXPECT_EQ(dir.Get("quarantine/spam/" + std::string(MD5(worker.Mail().GetRawEmail())) + ".eml"),
            "Subject: hello there\r\n\r\n.the session's message\r\n");
  // Every engine pointer is cleared so that later tests do not reach these locals.
  core.m_greylist = nullptr;
  core.m_vx_bayes = nullptr;
  core.m_stats = nullptr;
}

// Rule scores and the phishing check of the session's message or of one the
// script parsed; neutral without the engines.
TEST_F(HostFunctions, RulesAndPhishing) {
  // Both script classes must be registered before the script imports them.
  AddRulesScriptClasses();
  AddParseMailScriptClass();
  const std::string body =
      "VX_RulesResult r = new VX_RulesResult();"
      "out(as.IntToChar(as.FloatToInt(as.RegularExpressionCheck() * 10)));"
      "out(as.IntToChar(as.FloatToInt(as.RegularExpressionCheck(0, r) * 10)) + as.IntToChar(r.GetRulesCount()));"
      "VX_ParseMail m = new VX_ParseMail();"
      "m.LoadMail(\"From: a@bank.example\\r\\nSubject: other\\r\\n\\r\\nhttp://bank.example/ ok\\r\\n\\r\\n\");"
      "m.Parse();"
      "out(as.IntToChar(as.FloatToInt(as.RegularExpressionCheck(m) * 10)));"
      "out(as.IntToChar(as.IsPhishing()) + \"[\" + as.GetFakePhishingDomain() + \"]\");"
      "out(as.IntToChar(as.IsPhishing(m)) + \"[\" + as.GetFakePhishingDomain() + \"]\");";
  ASSERT_EQ(Load(body, "#import(class, VX_RulesResult)\n#import(class, VX_ParseMail)\n"), "");
  // Without engines, each score is 0, the result object holds no rule, and both phishing checks
  // give 0 with an empty domain.
  EXPECT_EQ(Run(), "0|00|0|0[]|0[]");

  mkdir(dir.Path("db").c_str(), 0755);
  // The database lists the watched domain and a text check whose #D# stands for each listed
  // domain. The HTML check's pattern never matches here.
  dir.Put("db/phishing.db",
          "[DOMAIN]\r\ncount=1\r\nD0=bank.example\r\n"
          "[VERIFY_TXT]\r\ncount=1\r\nR0=From:[^\\r\\n]*@#D#\r\nR0n=1\r\n"
          "[VERIFY_HTML]\r\ncount=1\r\nR0=never-there\r\n");
  Cphishing phishing;
  phishing.SetPath(dir.Root().c_str());
  // Both loads return 1 on success. Without them the checks below would have no data.
  ASSERT_EQ(phishing.ReloadDefaultDb(), 1);
  ASSERT_EQ(phishing.LoadDB(), 1);
  CRules rules;
  // With both rules, the session message scores 1.5 + 2.0 = 3.5, shown as 35. The parsed message m
  // matches only "bank", giving 20. The result object records 2 matched rules.
  ASSERT_EQ(rules.AddRule("hello", "hello", 1, 1.5f, 1), 1);
  ASSERT_EQ(rules.AddRule("bank", "bank", 3, 2.0f, 1), 1);
  worker.Mail().LoadMail("From: x@bank.example\r\nSubject: Hello\r\n\r\nhttp://evil.example/ now\r\n");
  ASSERT_TRUE(worker.Mail().Parse());
  core.m_rules = &rules;
  core.m_phishing = &phishing;
  // The session mail names bank.example as its sender but links elsewhere, so it is phishing and
  // names the domain. m links to its own domain, so it gives 0, and GetFakePhishingDomain follows
  // the latest check back to "".
  EXPECT_EQ(Run(), "35|352|20|1[bank.example]|0[]");
  core.m_rules = nullptr;
  core.m_phishing = nullptr;
}

// The table keeps the class's order, so that the functions of later engines
// go in at their places; the defaults are those scripts rely on.
TEST(AntispamScriptTable, NamesInOrderWithTheirDefaults) {
  Interpreter engine;
  // Registering adds exactly one extern class, whose constructor takes one argument.
  RegisterAntispamScript(&engine);
  ASSERT_EQ(engine.extern_classes.size(), 1);
  EXPECT_STREQ(engine.extern_classes[0].name, "VX_ANTISPAM_SCRIPT");
  auto* cls = dynamic_cast<ExternClass<VX_ANTISPAM_SCRIPT>*>(engine.extern_classes[0].extern_class);
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->get_num_args(), 1);
  std::string names;
  // The names are read in table order and joined by spaces, so any insertion or move changes the
  // expected text.
  for (int i = 0; i < cls->functions.size(); ++i) names += std::string(i ? " " : "") + cls->functions[i].name;
  EXPECT_EQ(
      names,
      "Format Exit Print WriteLog GetConfig GetDomain RegisterGlobalVariable SetGlobalVariable "
      "SubStr Trim TrimLeft TrimRight TrimInternal Lc Uc Split Replace Chr Ord CharToFloat CharToInt "
      "FloatToChar IntToChar FloatToInt IntToFloat StrLen CompareStringNoCase Encode64 Decode64 MD5 MD5File "
      "MD5StartStream MD5UpdateStreamB MD5UpdateStream MD5FinalStream DecodeHtmlSpecialChar "
      "EncodeHtmlSpecialChar DeOfuscate HtmlToText URLDecode URLEncode HextoInt Time DateTimeFormat "
      "GetTickCount Sleep REeq $1 $2 $3 $4 $5 "
      "DNSBL_Score DNSBL_Ns DNS_Reverse DNS_Resolve DNS_MX DNS_NS DNS_TXT GetClientIP GetClientReverseDns GetMTAIP "
      "IsIpInferno AddIpInferno "
      "IsIpWhiteList IsIpMaxSession RegisterSessionIp ConnectToDefaultMTA ConnectToMTA GetNameServerMTA "
      "GetReplaceNameServerMTA InjectionExtensionMTA DropExtensionMTA IsRelayIp IsLanIp ClientIsRelay SendToMTA "
      "SendToClient CloseClientConnection CloseMTAConnection CloseAllConnection DropBufferToMTA "
      "DropBufferToClient CloseClientConnAfterSendingQueue AddALWL IsALWL ViewALWLDB "
      "StatisticValue IsForgetHelo SPFQuery SPFResultString "
      "GetErrorCountRFC SetErrorCountRFC IsLocalDomainByRCPT_TO IsWhiteBlackList IsSpamLover "
      "GetSessionProperty RegisterSessionProperty RecalculatingScoreByUser IsSpamTrap GetSpamTrapResponse "
      "IsValidKeyVelkoCommunity "
      "VelkoCommunityAnnunce VelkoCommunityQuery VelkoCommunityGetEnumStringFormScore IsWhiteIpGreyList "
      "PrepareTriplesGreyList PassGreyList GetForgedCountGreyList ResetForgedCountGreyList AddToGreyList "
      "ViewGreyListDB BayesianCheck AddToBayesianQuarantine IsPhishing GetFakePhishingDomain "
      "GetEmailBody GetEmailHeader GetEmailSubject GetEmailMailFrom GetEmailMailTo GetEmailContentType "
      "GetEmailRaw GetEmailAttachmentCount GetEmailLen GetEmailAttachmentBuffer GetEmailAttachmentContentType "
      "RegularExpressionCheck GetPersistentOBJ CreatePersistentOBJ DeletePersistentOBJ WriteHeaderMessage "
      "ModifyHeaderSubject");
  // Each comma-separated slot holds one parameter's default and is empty where the caller must
  // pass a value. For example, ",,,0" lets AddToBayesianQuarantine be called with three arguments,
  // as the greylist test does.
  EXPECT_STREQ(cls->get_function_default_args(cls->get_function("Format")), ",...");
  EXPECT_STREQ(cls->get_function_default_args(cls->get_function("GetConfig")), ",0");
  EXPECT_STREQ(cls->get_function_default_args(cls->get_function("WriteLog")), "");
  EXPECT_STREQ(cls->get_function_default_args(cls->get_function("ViewALWLDB")), ",100,0,0,0");
  EXPECT_STREQ(cls->get_function_default_args(cls->get_function("ViewGreyListDB")), ",100,0,0,0");
  EXPECT_STREQ(cls->get_function_default_args(cls->get_function("BayesianCheck")), "0");
  EXPECT_STREQ(cls->get_function_default_args(cls->get_function("AddToBayesianQuarantine")), ",,,0");
  EXPECT_STREQ(cls->get_function_default_args(cls->get_function("IsPhishing")), "0");
  EXPECT_STREQ(cls->get_function_default_args(cls->get_function("RegularExpressionCheck")), "0,0");
}

// The core's local domains and address stores, as the scripts reach them.
class HostAddressStores : public HostFunctions {
protected:
  // The template gives every inserted domain the listed variables and two RAM stores, with
  // [domain] replaced by the domain's name. SuperLoad reads it, so it must be written first.
  void SetUp() override {
    AddDomainScriptClasses();
    mkdir(dir.Path("db").c_str(), 0755);
    dir.Put(
        "db/local_domain_add_config.vxtemplate",
        "[ADD_VARIABLES]\nproprieta=3\nperc_user_aggre=40\n[ADD_DBRAM]\nwbip=[domain].wbip\nlover=[domain].lover\n");
    domains = std::make_unique<CLocalDomain>();
    ASSERT_TRUE(domains->SuperLoad());
    // InsertDomain returns a negative value on failure, hence the check before the stores of
    // local.org are used.
    ASSERT_GE(domains->InsertDomain("local.org"), 0);
    domains->GetDomain("local.org")->GetDBRAM("wbip")->VXInsert("friend@far.net", "1", 0);
    domains->GetDomain("local.org")->GetDBRAM("lover")->VXInsert("fan@local.org", "1", 0);
    embargo = std::make_unique<CIP_Imbargo>();
    white = std::make_unique<CAutoLightWhiteList>();
    traps = std::make_unique<CSpam_trap>();
    traps->VXInsert("9a9f2e81571b17c4450677222fc7c1db", "1", 0);  // trap@x.com
    // The engines are owned by the fixture's pointers, and the core only borrows them.
    core.m_local_domain = domains.get();
    core.m_ip_imbargo = embargo.get();
    core.m_alwl = white.get();
    core.m_spam_trap = traps.get();
  }
  void TearDown() override {
    // The core's pointers are cleared here, while the unique pointers free the engines afterwards
    // with the fixture.
    delete worker.m_instance;  // the scripts' holds go before the engines
    worker.m_instance = nullptr;
    core.m_local_domain = nullptr;
    core.m_ip_imbargo = nullptr;
    core.m_alwl = nullptr;
    core.m_spam_trap = nullptr;
  }
  std::unique_ptr<CLocalDomain> domains;
  std::unique_ptr<CIP_Imbargo> embargo;
  std::unique_ptr<CAutoLightWhiteList> white;
  std::unique_ptr<CSpam_trap> traps;
};

TEST_F(HostAddressStores, LookupsReachTheCoresEngines) {
  // The expected results are traced in order after the script runs.
  ASSERT_EQ(Load("out(as.IntToChar(as.IsLocalDomainByRCPT_TO(\"u@LOCAL.org\")));"
                 "out(as.IntToChar(as.IsLocalDomainByRCPT_TO(\"u@other.org\")));"
                 "out(as.IntToChar(as.IsWhiteBlackList(\"u@local.org\", \"friend@far.net\")));"
                 "out(as.IntToChar(as.IsSpamLover(\"x@a.com fan@local.org\")));"
                 "out(as.FloatToChar(as.RecalculatingScoreByUser(10.0, 5.0, \"u@local.org\")));"
                 "as.AddIpInferno(\"192.0.2.9\", 1);"
                 "out(as.IntToChar(as.IsIpInferno(\"192.0.2.9\")));"
                 "as.AddALWL(\"them@far.net\", \"me@local.org\");"
                 "out(as.IntToChar(as.IsALWL(\"me@local.org\", \"them@far.net\")));"
                 "HashArray page = new HashArray(); out(as.IntToChar(as.ViewALWLDB(page)));"
                 "out(as.IntToChar(page.GetRecordCount()));"
                 "out(as.IntToChar(as.IsSpamTrap(\"TRAP@x.com\")));"
                 "out(as.SubStr(as.GetSpamTrapResponse(), 0, 4));"
                 "CDomainConf d = as.GetDomain(\" Local.ORG\"); d.StartSession(); out(d.GetVar(\"proprieta\"));",
                 "#import(class, HashArray)\n#import(class, CDomainConf)\n"),
            "");
  // Traced: the domain matches regardless of case and answers 3, and another domain answers -1.
  // The white-listed sender gives 1, and one lover in a space-separated list gives 1. The score
  // becomes 12. The IP and the ALWL entry are found, with the ALWL addresses in swapped order, and
  // the page holds one record. The trap matches in upper case, and the response starts "550-".
  // GetDomain ignores the leading space and case, and reads proprieta=3.
  EXPECT_EQ(Run(), "3|-1|1|1|12|1|1|1|1|1|550-|3");
  EXPECT_EQ(Errors(0), "");
  // The run ended holding the domain's lock: the host gave it back.
  std::thread([&] { EXPECT_EQ(domains->IsWhiteBlackList("u@local.org", "friend@far.net"), 1); }).join();
}

TEST_F(HostAddressStores, WithoutEnginesTheLookupsAreNeutral) {
  // TearDown removes the instance and clears every engine pointer before this Load. Running it
  // again afterwards only deletes a null pointer.
  TearDown();
  ASSERT_EQ(Load("out(as.IntToChar(as.IsLocalDomainByRCPT_TO(\"u@local.org\")));"
                 "out(as.IntToChar(as.IsWhiteBlackList(\"u@local.org\", \"x@y.z\")));"
                 "out(as.IntToChar(as.IsSpamLover(\"u@local.org\")));"
                 "out(as.FloatToChar(as.RecalculatingScoreByUser(10.0, 5.0, \"u@local.org\")));"
                 "as.AddIpInferno(\"192.0.2.9\", 1); as.AddALWL(\"a@b.c\", \"d@e.f\");"
                 "out(as.IntToChar(as.IsIpInferno(\"192.0.2.9\") + as.IsALWL(\"a\", \"b\") + as.IsSpamTrap(\"t\")));"
                 "out(\"[\" + as.GetSpamTrapResponse() + \"]\");"
                 "if (as.GetDomain(\"local.org\") == 0) out(\"no domain\");"),
            "");
  // Without engines, the domain lookups give -1 and the lover check gives 0. The score comes back
  // unchanged as 10, the sum of the three checks is 0, the trap response is empty, and GetDomain
  // gives 0.
  EXPECT_EQ(Run(), "-1|-1|0|10|0|[]|no domain");
}

class HostDns : public HostFunctions {
protected:
  // The resolver is borrowed from the zone, which also answers its questions.
  void SetUp() override { core.m_vx_dns = zone.dns.get(); }
  void TearDown() override { core.m_vx_dns = nullptr; }  // the resolver stays the zone's
  ZoneResolver zone;
};

TEST_F(HostDns, QueriesThroughTheCoresResolver) {
  // Keys are a name and a DNS record type number: 15 for MX, 2 for NS, 16 for TXT, 12 for PTR, 1
  // for A, 5 for CNAME.
  zone.zone["example.org 15"] = [](Wire& w) {
    w.Mx(10, "mx1.example.org").Mx(20, "mx2.example.org");
    ZoneResolver::Answers(w, 2);
  };
  zone.zone["example.org 2"] = [](Wire& w) {
    w.NameAnswer(2, "ns1.example.net").NameAnswer(2, "ns2.example.net");
    ZoneResolver::Answers(w, 2);
  };
  zone.zone["example.org 16"] = [](Wire& w) {
    w.Txt({"v=spf1 -all"}).Txt({"other"});
    ZoneResolver::Answers(w, 2);
  };
  // DNS_Reverse asks for the address's octets in reverse order under in-addr.arpa.
  zone.zone["2.0.0.127.in-addr.arpa 12"] = [](Wire& w) {
    w.NameAnswer(12, "mail.example.org");
    ZoneResolver::Answers(w, 1);
  };
  zone.zone["www.example.org 1"] = [](Wire& w) {
    w.NameAnswer(5, "srv.example.org");
    ZoneResolver::Answers(w, 1);
  };
  zone.zone["srv.example.org 1"] = [](Wire& w) {
    w.A(60, {198, 51, 100, 7}).A(60, {198, 51, 100, 8});
    ZoneResolver::Answers(w, 2);
  };
  ASSERT_EQ(Load("out(as.DNS_MX(\"example.org\")); out(as.DNS_NS(\"example.org\")); out(as.DNS_TXT(\"example.org\"));"
                 "out(as.DNS_Reverse(\"127.0.0.2\")); out(as.DNS_Resolve(\"www.example.org\"));"
                 "out(\"[\" + as.DNS_MX(\"nothing.example.org\") + as.DNS_Resolve(0) + \"]\");"),
            "");
  // MX and NS names are joined by ";", while TXT gives only its first record. DNS_Resolve follows
  // the alias www to srv and returns only the first address. An unknown name and a null name give
  // "".
  EXPECT_EQ(Run(),
            "mx1.example.org;mx2.example.org|ns1.example.net;ns2.example.net|v=spf1 -all|mail.example.org|"
            "198.51.100.7|[]");
}

// A chain of aliases served by a hostile domain ends after a few hops with
// "", whether it loops or goes on for ever.
TEST_F(HostDns, AliasChainsAreCut) {
  // Each c<i> is an alias of c<i+1>, so c19 points to c20, which has no entry. The lambda captures
  // i by value, so each entry names its own successor.
  for (int i = 0; i < 20; ++i)
    zone.zone["c" + std::to_string(i) + ".example.org 1"] = [i](Wire& w) {
      w.NameAnswer(5, "c" + std::to_string(i + 1) + ".example.org");
      ZoneResolver::Answers(w, 1);
    };
  zone.zone["loop.example.org 1"] = [](Wire& w) {
    w.NameAnswer(5, "loop.example.org");
    ZoneResolver::Answers(w, 1);
  };
  // This entry replaces the alias the loop stored for c9, so the chain ends there with an address.
  zone.zone["c9.example.org 1"] = [](Wire& w) {
    w.A(60, {192, 0, 2, 9});
    ZoneResolver::Answers(w, 1);
  };
  ASSERT_EQ(Load("out(\"[\" + as.DNS_Resolve(\"c0.example.org\") + \"]\");"
                 "out(\"[\" + as.DNS_Resolve(\"c1.example.org\") + \"]\");"
                 "out(\"[\" + as.DNS_Resolve(\"c10.example.org\") + \"]\");"
                 "out(\"[\" + as.DNS_Resolve(\"loop.example.org\") + \"]\");"),
            "");
  // From c0, c9's address lies nine aliases away (one too many); from c1, eight.
  EXPECT_EQ(Run(), "[]|[192.0.2.9]|[]|[]");
  // Cutting the chains also bounds how many questions reach the server.
  EXPECT_LE(zone.server.Count(), 20 + 1);
}

class HostSpf : public HostFunctions {
protected:
  void SetUp() override {
    zone.zone["example.org 16"] = [](Wire& w) {
      w.Txt({"v=spf1 ip4:192.0.2.0/24 -all"});
      ZoneResolver::Answers(w, 1);
    };
    // The SPF engine asks through the zone's resolver. The fixture owns it, and the core only
    // borrows it.
    spf = std::make_unique<CSPF>(zone.dns.get());
    core.m_spf = spf.get();
  }
  void TearDown() override { core.m_spf = nullptr; }
  ZoneResolver zone;
  std::unique_ptr<CSPF> spf;
};

TEST_F(HostSpf, QueryAndNamesFromAScript) {
  ASSERT_EQ(Load("out(as.IntToChar(as.SPFQuery(\"192.0.2.1\", \"joe@example.org\", \"mail.example.org\")));"
                 "int r = as.SPFQuery(\"198.51.100.1\", \"joe@example.org\", \"mail.example.org\");"
                 "out(as.IntToChar(r) + \" \" + as.SPFResultString(r));"
                 "out(as.IntToChar(as.SPFQuery(0, \"joe@example.org\", \"h\")));"
                 "out(as.IntToChar(as.SPFQuery(\"198.51.100.1\", 0, \"h\")));"
                 "out(as.IntToChar(as.SPFQuery(\"198.51.100.1\", \"joe@example.org\", 0)));"
                 "out(\"[\" + as.SPFResultString(-1) + as.SPFResultString(7) + \"]\" + as.SPFResultString(5));"
                 "VX_ANTISPAM_SCRIPT none = new VX_ANTISPAM_SCRIPT(0);"
                 "out(as.IntToChar(none.SPFQuery(\"192.0.2.1\", \"joe@example.org\", \"h\")) + \"[\" +"
                 "    none.SPFResultString(0) + \"]\");"),
            "");
  EXPECT_EQ(Run(), "0|2 Fail|3|3|3|[]TempError|3[]");
  EXPECT_EQ(Errors(0), "");
  EXPECT_EQ(zone.server.Count(), 1) << "one question: the second sender's verdict came from the same record";
}

}  // namespace

// The blocklist client, the HELO store and the community client reached by
// scripts; without an instance or an engine every function is neutral.
TEST_F(HostDns, BlocklistHeloAndCommunity) {
  // Each out line is traced in the expected strings below, and the none line must look the same in
  // both runs.
  const std::string body =
      "out(as.FloatToChar(as.DNSBL_Score(\"192.0.2.1\")) + \"[\" + as.DNSBL_Ns(\"192.0.2.1\") + \"]\");"
      "out(as.IntToChar(as.IsForgetHelo(\"FRIENDS\")) + as.IntToChar(as.IsForgetHelo(\"example.org\")));"
      "out(as.IntToChar(as.IsLanIp(\"10.0.0.1\")) + as.IntToChar(as.IsLanIp(\"172.32.0.1\")));"
      "out(as.IntToChar(as.IsValidKeyVelkoCommunity()) + as.VelkoCommunityGetEnumStringFormScore(5.0));"
      "out(as.FloatToChar(as.VelkoCommunityQuery(\"192.0.2.7\", \"\", \"a@example.org\")));"
      "as.VelkoCommunityAnnunce(\"192.0.2.7\", \"\", \"a@example.org\");"
      "VX_ANTISPAM_SCRIPT none = new VX_ANTISPAM_SCRIPT(0);"
      "out(as.FloatToChar(none.DNSBL_Score(\"192.0.2.1\")) + \"[\" + none.DNSBL_Ns(\"192.0.2.1\") + \"]\" +"
      " as.IntToChar(none.IsForgetHelo(\"friends\") + none.IsLanIp(\"10.0.0.1\") + none.IsValidKeyVelkoCommunity())"
      " + none.VelkoCommunityGetEnumStringFormScore(5.0) + as.FloatToChar(none.VelkoCommunityQuery(\"192.0.2.7\","
      " \"\", \"a@example.org\")));"
      "none.VelkoCommunityAnnunce(\"192.0.2.7\", \"\", \"a@example.org\");";
  ASSERT_EQ(Load(body), "");
  const std::string neutral = "0[]0NEUTRAL0";
  EXPECT_EQ(Run(), "0[]|00|10|0NEUTRAL|0|" + neutral);  // no engine built yet

  zone.zone["1.2.0.192.a.example 1"] = [](Wire& w) { w.A(60, {127, 0, 0, 2}), ZoneResolver::Answers(w, 1); };
  CDnsBL bl;
  bl.AddNameServerDNS("127.0.0.1");
  bl.SetServerPort(zone.server.Port());
  bl.SetTimeOutBL(5000);
  // Each list is written as "name|weight". The score adds the weights of the lists that answered,
  // here 2.5 from a.example alone.
  bl.AddNameServerDNSBL("a.example|2.5");
  bl.AddNameServerDNSBL("b.example|4");
  CHeloForget helo;
  // WhoIsI returns 1 once the store has taken the client's HELO name.
  ASSERT_EQ(helo.WhoIsI("192.0.2.10", "mail.example.org", nullptr, Vector<String>()), 1);
  // The community server answers every datagram with the same eight bytes.
  FakeDnsServer community_server("127.0.0.60", 0);
  community_server.Respond([](const SeenQuery&) {
    return std::vector<FakeDnsServer::Datagram>{{Wire::Bytes{'F', 'A', 'I', 'L', 'F', 'A', 'I', 'L'}}};
  });
  CCommunityBrevant community;
  community.SetCentralServer("127.0.0.60");
  community.SetPort(community_server.Port());
  community.SetTimeOut(2000);
  community.SetSegretKey("0123456789abcdef0123456789abcdef");
  core.m_vx_dnsbl = &bl;
  core.m_helo_forget = &helo;
  core.m_community = &community;
  // Traced: 2.5 from a.example, then 1 and 0 from the HELO store. The LAN digits are unchanged.
  // The key is valid, and the score name reads "FAIL". The query gives 5, and the none line stays
  // neutral.
  EXPECT_EQ(Run(), "2.5[a.example]|10|10|1FAIL|5|" + neutral);
  // Exactly two datagrams arrive: the query and the report. The none instance sends nothing.
  EXPECT_TRUE(community_server.Received(2));  // the query and the report
  EXPECT_EQ(community_server.Count(), 2);
  EXPECT_EQ(Errors(0), "");
  // Every engine pointer is cleared so that later tests never reach these locals.
  core.m_vx_dnsbl = nullptr;
  core.m_helo_forget = nullptr;
  core.m_community = nullptr;
}
