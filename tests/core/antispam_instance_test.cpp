// The antispam scripts of one worker: building them from the VX_SCRIPT list,
// firing events in list order, combining results, setting aside a failing
// script, sharing global values, and the pool mode's reset per session.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/vx_array.h"
#include "core/vx_antispam_script.h"
#include "script/extern_class.h"
#include "tests/base/loopback.h"
#include "tests/core/antispam_worker.h"

namespace {

// Every script makes its object at the top level and reports through the
// worker's log: "<tag>:<what>".
std::string Script(const std::string& tag, const std::string& body) {
  return "VX_ANTISPAM_SCRIPT as = new VX_ANTISPAM_SCRIPT($_this);\n"
         "int note(string what) { as.WriteLog(1, \"" +
         tag + ":\" + what, 0); return 0; }\n" + body;
}

// The worker log's messages, "|"-separated, and the log emptied.
std::string Taken(CLauchAntispam& worker) {
  std::string all;
  for (int i = 0; i < worker.m_log.m_logs.GetSize(); ++i) {
    const char* message = worker.m_log.m_logs.GetAt(i).message.GetData();
    all += (all.empty() ? "" : "|") + std::string(message != nullptr ? message : "");
  }
  worker.m_log.m_logs.RemoveAll();
  return all;
}

class AntispamInstance : public ::testing::Test, protected AntispamWorker {};

TEST_F(AntispamInstance, EventsRunInListOrderAndResultsAreOred) {
  // The list is kept in the text order of its entries: "10|..." before "2|...".
  Scripts({{"2|b.vx", Script("b",
                             "int OnRcptTo(string to) { note(to); return 2; }\n"
                             "int OnStartClientConnection(int id) { note(\"start\"); return 0; }\n")},
           {"10|a.vx", Script("a", "int OnRcptTo(string to) { note(to); return 1; }\n")},
           {"3|c.vx", Script("c", "int OnHelo(string helo, string word) { note(helo + \" \" + word); return 4; }\n")}});
  worker.InitScript();
  ASSERT_EQ(Instance().m_count_script, 3);
  EXPECT_EQ(std::string(Instance().Script(0)->m_name.GetData()), "/scripts/antispam/a.vx");
  EXPECT_EQ(std::string(Instance().Script(2)->m_name.GetData()), "/scripts/antispam/c.vx");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Errors(i), "") << i;

  EXPECT_EQ(Instance().run("OnRcptTo", "string", "x@example.org"), 3);
  EXPECT_EQ(Taken(worker), "a:x@example.org|b:x@example.org");
  int id = 7;
  EXPECT_EQ(Instance().run("OnStartClientConnection", "int", &id), 0);
  EXPECT_EQ(Instance().run("OnHelo", "string,string", "mx.example.org", "EHLO"), 4);
  EXPECT_EQ(Taken(worker), "b:start|c:mx.example.org EHLO");
  EXPECT_EQ(Instance().run("OnCommandNOOP"), 0);  // defined nowhere
  // The log items carry the calling script's path and the default family.
  Instance().run("OnHelo", "string,string", "h", "HELO");
  ASSERT_EQ(worker.m_log.m_logs.GetSize(), 1);
  EXPECT_STREQ(worker.m_log.m_logs.GetAt(0).filename.GetData(), "/scripts/antispam/c.vx");
  EXPECT_STREQ(worker.m_log.m_logs.GetAt(0).type.GetData(), "SCRIPT");
}

TEST_F(AntispamInstance, WithoutScriptsEveryEventEndsTheSession) {
  VX_PROXY_ANTISPAM_INSTANCE empty;
  EXPECT_EQ(empty.run("OnHelo", "string,string", "a", "b"), 1);
  EXPECT_EQ(empty.run("OnCommandNOOP"), 1);
  empty.InitScript(nullptr, false);
  EXPECT_EQ(empty.m_count_script, -1);
  EXPECT_EQ(empty.m_script, nullptr);
}

TEST_F(AntispamInstance, AFailingScriptIsSetAsideTheOthersGoOn) {
  Scripts({{"1|bad.vx", Script("bad",
                               "int OnRcptTo(string to) { note(to); int a[2]; return a[5]; }\n"
                               "int OnMailFrom(string from) { note(from); return 8; }\n")},
           {"2|typed.vx", Script("typed", "int OnRcptTo(int wrong) { return 16; }\n")},
           {"3|good.vx", Script("good",
                                "int OnRcptTo(string to) { note(to); return 1; }\n"
                                "int OnMailFrom(string from) { note(from); return 2; }\n")}});
  worker.InitScript();
  EXPECT_EQ(Instance().run("OnRcptTo", "string", "r@x"), 1);
  EXPECT_EQ(Taken(worker), "bad:r@x|good:r@x");
  EXPECT_NE(Errors(0), "");
  EXPECT_NE(Errors(1), "");  // declared types that do not match the event
  EXPECT_TRUE(Instance().HasBadScript());
  EXPECT_EQ(Instance().run("OnMailFrom", "string", "f@x"), 2);
  EXPECT_EQ(Taken(worker), "good:f@x");
}

TEST_F(AntispamInstance, AStopRequestOrAFormatWarningCountsAsFailure) {
  Scripts({{"1|stop.vx", Script("stop",
                                "int OnCommandRSET() { while (1) { } return 1; }\n"
                                "int OnCommandNOOP() { note(as.Format(\"%y\")); return 1; }\n")},
           {"2|other.vx", Script("other", "int OnCommandNOOP() { return 2; }\n")}});
  worker.InitScript();
  EXPECT_EQ(Instance().run("OnCommandNOOP"), 3);  // the warning does not stop the call itself
  EXPECT_NE(Errors(0).find("unknown format"), std::string::npos);
  EXPECT_EQ(Instance().run("OnCommandNOOP"), 2);  // then the script is out
  Taken(worker);

  AntispamWorker second;
  second.Scripts({{"1|loop.vx", "int OnCommandRSET() { while (1) { } return 1; }\n"}});
  second.worker.InitScript();
  second.Instance().Script(0)->requestStop();
  EXPECT_EQ(second.Instance().run("OnCommandRSET"), 0);
  EXPECT_TRUE(second.Instance().HasBadScript());
}

TEST_F(AntispamInstance, GlobalValuesReachTheOtherScriptsRightAfterTheEvent) {
  Scripts({{"1|a.vx", Script("a",
                             "int OnHelo(string helo, string word) {\n"
                             "  as.RegisterGlobalVariable(\"helo\"); as.RegisterGlobalVariable(\"count\");\n"
                             "  as.SetGlobalVariable(\"helo\", helo); as.SetGlobalVariable(\"helo\", helo + \"!\");\n"
                             "  as.SetGlobalVariable(\"count\", \"1\"); as.SetGlobalVariable(\"unknown\", \"x\");\n"
                             "  note(\"helo\"); return 0; }\n"
                             "int NotificationGlobalVariable(string name, string value) { note(name); return 0; }\n")},
           {"2|b.vx", Script("b",
                             "int OnHelo(string helo, string word) { note(\"helo\"); return 0; }\n"
                             "int NotificationGlobalVariable(string name, string value) {\n"
                             "  note(name + \"=\" + value); return 0; }\n")},
           {"3|c.vx", Script("c",
                             "int NotificationGlobalVariable(string name, string value) {\n"
                             "  note(name + \"=\" + value);\n"
                             "  if (name == \"helo\" && value == \"mx!\") as.SetGlobalVariable(\"helo\", \"from c\");\n"
                             "  return 0; }\n")}});
  worker.InitScript();
  Instance().run("OnHelo", "string,string", "mx", "EHLO");
  // Names in ascending order, the last value of each; the setter is not told;
  // a value set during the pass waits for the next event that ends cleanly
  // (b's, whose pass tells a and c).
  EXPECT_EQ(Taken(worker), "a:helo|b:count=1|b:helo=mx!|c:count=1|c:helo=mx!|b:helo|a:helo|c:helo=from c");
  EXPECT_EQ(Instance().m_global_var_script_to_notify.size(), 0);
}

TEST_F(AntispamInstance, ScriptNamesStayInsideTheScriptsFolder) {
  dir.Put("secret.vx", "int OnCommandNOOP() { return 1; }\n");
  Scripts({{"1|../../secret.vx", ""}, {"2|/etc/passwd", ""}, {"3|sub/../../secret.vx", ""}, {"4|missing.vx", ""}});
  worker.InitScript();
  ASSERT_EQ(Instance().m_count_script, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(Instance().Script(i)->IsGoodScript()) << i;
    EXPECT_NE(Errors(i), "") << i;
  }
  EXPECT_EQ(Instance().run("OnCommandNOOP"), 0);
  const struct {
    const char* name;
    bool safe;
  } cases[] = {{"core.vx", true}, {"sub/x.vx", true}, {"a..b.vx", true}, {"..", false},
               {"a/../b", false}, {"/abs.vx", false}, {"", false},       {"a\\..\\b", false}};
  for (const auto& c : cases) EXPECT_EQ(IsScriptFileNameSafe(c.name), c.safe) << c.name;
  EXPECT_FALSE(IsScriptFileNameSafe(nullptr));
}

// Per-connection mode: a set-up after a script was set aside compiles the
// scripts afresh, so that script takes part again in the next session.
TEST_F(AntispamInstance, PerConnectionSetUpCompilesAfresh) {
  Scripts({{"1|a.vx",
            Script("a",
                   "int n = 0;\n"
                   "int OnMailFrom(string f) { n = n + 1; if (n > 1) { int x[1]; return x[9]; } return n; }\n")}});
  worker.SetCacheScript(false);
  worker.InitScript();
  EXPECT_EQ(Instance().run("OnMailFrom", "string", "f"), 1);
  EXPECT_EQ(Instance().run("OnMailFrom", "string", "f"), 0);
  EXPECT_TRUE(Instance().HasBadScript());
  worker.InitScript();
  EXPECT_FALSE(Instance().HasBadScript());
  EXPECT_EQ(Instance().run("OnMailFrom", "string", "f"), 1);
}

// Pool mode: the worker keeps its interpreters and resets them per session;
// what a session created with `new` does not pile up.
TEST_F(AntispamInstance, PoolSessionsResetTheScriptsWithoutGrowth) {
  Scripts({{"1|pool.vx", Script("p",
                                "int hits = 0;\n"
                                "HashArray keep = new HashArray();\n"
                                "int OnMailFrom(string from) {\n"
                                "  hits = hits + 1; HashArray t = new HashArray(); t.AddValueS(\"k\", from);\n"
                                "  keep.AddValueS(from, from); as.RegisterGlobalVariable(\"n\");\n"
                                "  return hits; }\n")}});
  dir.Put("scripts/antispam/pool.vx", "#import(class, HashArray)\n" + dir.Get("scripts/antispam/pool.vx"));
  worker.SetCacheScript(true);
  worker.InitScript();
  ASSERT_EQ(Errors(0), "");
  Interpreter* script = Instance().Script(0);
  auto objects = [&] {
    int n = 0;
    for (int c = 0; c < script->extern_classes.size(); ++c) {
      auto* cls = script->extern_classes[c].extern_class;
      if (auto* arrays = dynamic_cast<ExternClass<VX_Array>*>(cls)) n += arrays->constructed_objects.size();
      if (auto* hosts = dynamic_cast<ExternClass<VX_ANTISPAM_SCRIPT>*>(cls)) n += hosts->constructed_objects.size();
    }
    return n;
  };
  const int at_start = objects();
  for (int session = 0; session < 1000; ++session) {
    worker.InitScript();  // the reset of the next session
    ASSERT_EQ(Instance().Script(0), script);
    ASSERT_EQ(Instance().run("OnMailFrom", "string", "s@x"), 1) << session;  // globals restored
    ASSERT_EQ(Instance().m_global_var_script.size(), 1);
    Instance().run("OnDestroyThis");
    Taken(worker);
  }
  EXPECT_EQ(objects(), at_start + 1);  // only the last session's temporary
  EXPECT_EQ(Errors(0), "");
}

// Two workers of one core, watched with a time limit of 1 s: what overran in
// one worker is not run again by the other workers of the same load.
class OverrunningScripts : public AntispamInstance {
protected:
  OverrunningScripts() {
    other.SetCore(&core);
    for (CLauchAntispam* each : {&worker, &other}) {
      each->SetCacheScript(true);
      each->WatchedBy(&core.m_script_watchdog);
    }
  }
  // The scripts given, with a time limit of 1 s.
  void LimitedScripts(const std::vector<std::pair<std::string, std::string>>& scripts) {
    Scripts(scripts, "[FIREWALL]\ntimeout_client=1\n");
  }

  CLauchAntispam other;
};

// Top-level code that overran sets its script aside for the load: the worker
// does not run it again at its next reset, another worker does not compile
// it, the other scripts go on in both, and a new load compiles it again.
TEST_F(OverrunningScripts, TopLevelCodeThatOverranIsSetAsideForTheLoad) {
  LimitedScripts({{"1|a.vx", Script("a", "int OnMailFrom(string f) { note(f); return 0; }\n")},
                  {"2|slow.vx", Script("s",
                                       "int OnMailFrom(string f) { note(f); return 0; }\n"
                                       "int spin = 0;\nwhile (1 == 1) { spin = spin + 1; }\n")}});
  auto start = std::chrono::steady_clock::now();
  worker.InitScript();
  EXPECT_GE(loopback::ElapsedMs(start), 900);
  const std::string why =
      "top-level code ran longer than timeout_client (1 s); set aside until the scripts are loaded again: the "
      "sessions go on without it";
  for (CLauchAntispam* each : {&worker, &other}) {
    start = std::chrono::steady_clock::now();
    each->InitScript();
    EXPECT_LT(loopback::ElapsedMs(start), 500);
    VX_PROXY_ANTISPAM_INSTANCE& instance = *each->m_instance;
    EXPECT_TRUE(instance.IsSetAside(1));
    EXPECT_FALSE(instance.IsSetAside(0));
    EXPECT_FALSE(instance.HasBadScript());  // nothing for a new session to compile again
    EXPECT_EQ(std::string(instance.WhyBad(1).GetData()), why);
    EXPECT_EQ(instance.run("OnMailFrom", "string", "f"), 0);
    EXPECT_EQ(Taken(*each), "a:f");
  }

  ++core.m_script_generation;
  other.DeleteScripts();
  start = std::chrono::steady_clock::now();
  other.InitScript();
  EXPECT_GE(loopback::ElapsedMs(start), 900);
  EXPECT_TRUE(other.m_instance->IsSetAside(1));
}

// An OnDestroyThis that overran is no longer fired in the load, by any
// worker; the script's other events and the other scripts' OnDestroyThis
// still run, and a new load fires it again.
TEST_F(OverrunningScripts, AnOnDestroyThisThatOverranIsNoLongerFiredInTheLoad) {
  LimitedScripts({{"1|a.vx", Script("a", "int OnDestroyThis() { note(\"clean\"); return 0; }\n")},
                  {"2|slow.vx", Script("s",
                                       "int OnMailFrom(string f) { note(f); return 0; }\n"
                                       "int OnDestroyThis() { while (1 == 1) {} return 0; }\n")}});
  worker.InitScript();
  other.InitScript();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Instance().run("OnDestroyThis"), 0);
  EXPECT_GE(loopback::ElapsedMs(start), 900);
  const auto failures = Instance().TakeRunFailures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].timed_out);
  EXPECT_EQ(std::string(failures[0].why.GetData()),
            "ran longer than timeout_client (1 s); no longer fired until the scripts are loaded again (the scripts "
            "are still reset for every session)");
  EXPECT_EQ(Taken(worker), "a:clean");

  for (CLauchAntispam* each : {&worker, &other}) {
    each->InitScript();
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(each->m_instance->run("OnDestroyThis"), 0);
    EXPECT_LT(loopback::ElapsedMs(start), 500);
    EXPECT_EQ(each->m_instance->run("OnMailFrom", "string", "f"), 0);
    EXPECT_EQ(Taken(*each), "a:clean|s:f");
    EXPECT_FALSE(each->m_instance->HasBadScript());
  }

  ++core.m_script_generation;
  other.DeleteScripts();
  other.InitScript();
  start = std::chrono::steady_clock::now();
  other.m_instance->run("OnDestroyThis");
  EXPECT_GE(loopback::ElapsedMs(start), 900);
}

// Top-level code that first overruns at a session's reset sets its script
// aside for the other workers of the load too: one that compiled it before
// does not run it again at its own reset.
TEST_F(OverrunningScripts, TopLevelCodeThatOverranAtAResetIsNotRunAgainByAnotherWorker) {
  LimitedScripts({{"1|grows.vx", Script("g", "int runs;\nruns = runs + 1;\nwhile (runs > 1) {}\n")}});
  worker.InitScript();
  other.InitScript();
  auto start = std::chrono::steady_clock::now();
  worker.InitScript();  // the reset runs the top-level code a second time
  EXPECT_GE(loopback::ElapsedMs(start), 900);
  EXPECT_TRUE(Instance().IsSetAside(0));
  start = std::chrono::steady_clock::now();
  other.InitScript();
  EXPECT_LT(loopback::ElapsedMs(start), 500);
  EXPECT_TRUE(other.m_instance->IsSetAside(0));
}

}  // namespace
