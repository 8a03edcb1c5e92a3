#include "core/supervisor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "core/config.h"
#include "core/daemonpaths.h"
#include "core/daemonsignals.h"
#include "tests/base/scratch_dir.h"
#include "tests/base/stderr_capture.h"

namespace {

// What the services of one supervisor run did, in order, one word per call.
std::string g_trace;
// Called by the fake core at each of its turns (turn numbers from 1).
std::function<void(int turn)> g_on_core_turn;
// Called by the fake core while it reloads its settings.
std::function<void()> g_on_core_reload;
// What the fake core's save answers.
bool g_core_saves = true;

class FakeService : public CBrevantService {
public:
  explicit FakeService(const char* name) : m_name(name) {}
  ~FakeService() override { Note("gone"); }

  void Run() override {
    if (m_name == "core") {
      ++m_turns;
      if (m_turns == 1) {
        m_log.LogS(1, "core turned", "fake", "FakeService::Run", "SYS", 0);
        Note("run");
      }
      if (g_on_core_turn) g_on_core_turn(m_turns);
    } else if (m_turns++ == 0) {
      Note("run");
    }
  }
  void ReloadConfig() override {
    Note("reload");
    if (m_name == "core" && g_on_core_reload) g_on_core_reload();
  }
  void Stop() override { Note("stop"); }
  bool SaveAll(bool forced) override {
    Note(forced ? "forced-save" : "save");
    return g_core_saves;
  }
  CLogSimple* GetLog() override { return &m_log; }

private:
  void Note(const char* what) { g_trace += m_name + "." + what + " "; }

  std::string m_name;
  int m_turns = 0;
  CLogSimple m_log;
};

// The configuration the services were built with (a script's view of it).
CConfig* g_config = nullptr;

template <const char* kName>
std::unique_ptr<CBrevantService> Build(CConfig& config, const CServiceSet& built) {
  g_config = &config;
  g_trace += std::string(kName) + ".built(" + (built.core ? "c" : "") + (built.scheduler ? "s" : "") +
             (built.admin ? "a" : "") + ") ";
  return std::make_unique<FakeService>(kName);
}
constexpr char kCore[] = "core";
constexpr char kScheduler[] = "scheduler";
constexpr char kAdmin[] = "admin";
constexpr char kWeb[] = "web";

int FailedMigration(CConfig&) { return 0; }

CDaemonParts AllServices() {
  CDaemonParts parts;
  parts.core = Build<kCore>;
  parts.scheduler = Build<kScheduler>;
  parts.admin = Build<kAdmin>;
  parts.web = Build<kWeb>;
  return parts;
}

struct Outcome {
  int exit_code = -1;
  std::string trace;
};

// Runs a supervisor in a child process, in the folder dir, on the
// configuration dir/conf, with its standard output in dir/stdout.txt and its
// trace in dir/trace.txt.
Outcome Supervise(const ScratchDir& dir, const CDaemonParts& parts, std::function<void(int)> on_core_turn) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.Root().c_str()) != 0) _exit(3);
    setenv("BREVANT_CONF", dir.Path("conf").c_str(), 1);
    InitDaemonPaths();
    FILE* out = std::freopen(dir.Path("stdout.txt").c_str(), "w", stdout);
    InstallDaemonHandlers();
    g_on_core_turn = std::move(on_core_turn);
    const int code = ProcMonitorThread(parts);
    std::printf("back on the original output\n");
    std::fflush(out);
    dir.Put("trace.txt", g_trace);
    _exit(code);
  }
  Outcome outcome;
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    outcome.exit_code = WEXITSTATUS(status);
  }
  outcome.trace = dir.Get("trace.txt");
  return outcome;
}

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST(Supervisor, TurnsReloadsAndStopsTheServicesInOrder) {
  ScratchDir dir;
  dir.Put("conf", "[CONFIG]\r\napp_path=" + dir.Root() + "\r\nloglevel=4\r\nkrnversion=3.0.1\r\n");
  CDaemonParts parts = AllServices();
  parts.migrate = FailedMigration;  // the version matches: never called
  const Outcome outcome = Supervise(dir, parts, [](int turn) {
    if (turn == 1) {
      std::printf("printed at level 4\n");
      raise(SIGHUP);
    }
    if (Has(g_trace, "web.reload")) raise(SIGTERM);
  });
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.trace,
            "core.built() scheduler.built(c) admin.built(cs) web.built(csa) "
            "scheduler.run core.run admin.run web.run "
            "core.reload admin.reload web.reload "
            "scheduler.stop web.stop admin.stop core.stop core.forced-save "
            "web.gone admin.gone scheduler.gone core.gone ");

  const std::string log = dir.Get("brevant_log.xml");
  for (const char* line : {"RUN AT SYSTEM: UNIX", "core turned", "RICEVE SIGNAL: 1", "RELOAD CONFIG BY SIGNAL",
                           "Load configuration", "RICEVE SIGNAL: 15", "SHUTDOWN in PROGRESS...", "EXIT THREAD"}) {
    EXPECT_TRUE(Has(log, line)) << line;
  }
  EXPECT_LT(log.find("SHUTDOWN in PROGRESS..."), log.find("EXIT THREAD"));

  // Level 4 sent standard output to debug.txt; shutdown gave it back.
  EXPECT_EQ(dir.Get("debug.txt"), "printed at level 4\n");
  EXPECT_EQ(dir.Get("stdout.txt"), "back on the original output\n");

  // The configuration was saved at shutdown, privately.
  EXPECT_TRUE(Has(dir.Get("conf"), "[WEBGUI]"));
  struct stat st;
  ASSERT_EQ(stat(dir.Path("conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A final save that left a store or the configuration unwritten (a full
// disk) ends the process with 1, told on standard error, after every step
// of the shutdown.
TEST(Supervisor, FailedFinalSaveExitsWith1AfterTheWholeShutdown) {
  struct Case {
    const char* name;
    bool store_saved;
    bool config_saved;
    int exit_code;
  };
  for (const Case& c : {Case{"all saved", true, true, 0}, Case{"store unsaved", false, true, 1},
                        Case{"configuration unsaved", true, false, 1}}) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.Put("conf", "[CONFIG]\r\napp_path=" + dir.Root() + "\r\nloglevel=1\r\nkrnversion=3.0.1\r\n");
    g_core_saves = c.store_saved;
    static std::string conf;
    conf = c.config_saved ? "" : dir.Path("conf");
    StderrCapture captured(dir.Path("stderr"));
    const Outcome outcome = Supervise(dir, AllServices(), [](int) {
      // A directory in the file's place: the save cannot replace it.
      if (!conf.empty() && (std::remove(conf.c_str()) != 0 || mkdir(conf.c_str(), 0700) != 0)) std::abort();
      raise(SIGTERM);
    });
    captured.Restore();
    g_core_saves = true;
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_TRUE(Has(outcome.trace,
                    "scheduler.stop web.stop admin.stop core.stop core.forced-save "
                    "web.gone admin.gone scheduler.gone core.gone "))
        << outcome.trace;
    EXPECT_TRUE(Has(dir.Get("brevant_log.xml"), "EXIT THREAD"));
    EXPECT_EQ(Has(dir.Get("stderr"), "Error saving the configuration file " + dir.Path("conf") + "\n"), !c.config_saved)
        << dir.Get("stderr");
  }
}

// At level 4 what the daemon prints reaches debug.txt at once, not when a
// buffer fills or at shutdown: a crash must not swallow the last lines.
TEST(Supervisor, DebugOutputIsWrittenAtOnce) {
  ScratchDir dir;
  dir.Put("conf", "[CONFIG]\r\napp_path=" + dir.Root() + "\r\nloglevel=4\r\nkrnversion=3.0.1\r\n");
  static std::string debug_file;
  debug_file = dir.Path("debug.txt");
  const Outcome outcome = Supervise(dir, AllServices(), [](int turn) {
    if (turn == 1) std::printf("no line end yet");
    if (turn == 2) {
      FILE* in = std::fopen(debug_file.c_str(), "rb");
      char seen[64] = {};
      if (in != nullptr) {
        const size_t n = std::fread(seen, 1, sizeof seen - 1, in);
        seen[n] = '\0';
        std::fclose(in);
      }
      g_trace += std::string("seen[") + seen + "] ";
      raise(SIGTERM);
    }
  });
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_TRUE(Has(outcome.trace, "seen[no line end yet]")) << outcome.trace;
}

int Count(const std::string& text, const std::string& piece) {
  int count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// Scripts request reloads through the configuration: the flag alone repeats
// the level of the last request (0 after SIGHUP: everything); level 1 only
// applies the log settings.
TEST(Supervisor, ReloadRequestsByLevel) {
  ScratchDir dir;
  dir.Put("conf", "[CONFIG]\r\napp_path=" + dir.Root() + "\r\nloglevel=1\r\nkrnversion=3.0.1\r\n");
  const Outcome outcome = Supervise(dir, AllServices(), [](int turn) {
    static int step = 0;
    if (turn == 1) raise(SIGHUP);
    if (step == 0 && Count(g_trace, "web.reload") == 1) {
      g_config->SetReboot(true);
      step = 1;
    } else if (step == 1 && Count(g_trace, "web.reload") == 2) {
      g_config->Update([](CConfigValues& v) { v.LogLevel = 3; });
      g_config->SetLevelReboot(1);
      g_config->SetReboot(true);
      step = 2;
    } else if (step == 2 && !g_config->IsToReboot()) {
      raise(SIGTERM);
    }
  });
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(Count(outcome.trace, "core.reload admin.reload web.reload "), 2) << outcome.trace;
  EXPECT_EQ(Count(outcome.trace, ".reload"), 6);
  EXPECT_TRUE(Has(dir.Get("brevant_log.xml"), "Set Log Level to: 3"));
}

// A script may ask for a reload while the services are taking up the last
// one: that request is applied in its turn, not swallowed.
TEST(Supervisor, RequestMadeDuringAReloadIsNotLost) {
  ScratchDir dir;
  dir.Put("conf", "[CONFIG]\r\napp_path=" + dir.Root() + "\r\nloglevel=1\r\nkrnversion=3.0.1\r\n");
  g_on_core_reload = [] {
    if (Count(g_trace, "core.reload") == 1) g_config->SetReboot(true);
  };
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = Supervise(dir, AllServices(), [start](int turn) {
    if (turn == 1) raise(SIGHUP);
    // A lost request would keep the supervisor turning for good; two reload
    // windows take a few seconds, far less on any machine than this limit.
    const bool waited_enough = std::chrono::steady_clock::now() - start > std::chrono::seconds(60);
    if (Count(g_trace, "web.reload") == 2 || waited_enough) raise(SIGTERM);
  });
  g_on_core_reload = nullptr;
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(Count(outcome.trace, "core.reload admin.reload web.reload "), 2) << outcome.trace;
}

// An idle loop waits for its events instead of turning in 1 ms steps: it
// turns about once per housekeeping period (200 ms), and a signal still ends
// it at once.
TEST(Supervisor, IdleLoopTurnsOncePerHousekeepingPeriod) {
  ScratchDir dir;
  dir.Put("conf", "[CONFIG]\r\napp_path=" + dir.Root() + "\r\nloglevel=1\r\nkrnversion=3.0.1\r\n");
  const Outcome outcome = Supervise(dir, AllServices(), [](int turn) {
    static auto first = std::chrono::steady_clock::now();
    if (turn == 1) first = std::chrono::steady_clock::now();
    if (std::chrono::steady_clock::now() - first >= std::chrono::seconds(2)) {
      g_trace += "turns=" + std::to_string(turn) + " ";
      raise(SIGTERM);
    }
  });
  EXPECT_EQ(outcome.exit_code, 0);
  const size_t at = outcome.trace.find("turns=");
  ASSERT_NE(at, std::string::npos) << outcome.trace;
  const int turns = std::stoi(outcome.trace.substr(at + 6));
  // 2 s at 200 ms a turn: 11; a sleeping loop turned hundreds of times.
  EXPECT_GE(turns, 5);
  EXPECT_LE(turns, 25);
}

// Sessions take descriptors: the daemon starts with the hard open-file
// limit as its soft one, and says what it got.
TEST(Supervisor, RaisesTheOpenFileLimitToTheHardLimit) {
  ScratchDir dir;
  dir.Put("conf", "[CONFIG]\r\napp_path=" + dir.Root() + "\r\nloglevel=3\r\nkrnversion=3.0.1\r\n");
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  const rlim_t hard = files.rlim_max;
  const rlimit before = files;
  files.rlim_cur = std::min<rlim_t>(hard, 256);  // the daemon's child starts low
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  static rlim_t seen = 0;
  const Outcome outcome = Supervise(dir, AllServices(), [](int) {
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    seen = now.rlim_cur;
    g_trace += "soft=" + std::to_string(seen) + " ";
    raise(SIGTERM);
  });
  setrlimit(RLIMIT_NOFILE, &before);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_TRUE(Has(outcome.trace, "soft=" + std::to_string(hard) + " ")) << outcome.trace;
  EXPECT_TRUE(Has(dir.Get("brevant_log.xml"), "Open files limit: " + std::to_string(hard)))
      << dir.Get("brevant_log.xml");
}

TEST(Supervisor, MigrationRunsForAnEmptyFileOrAnotherVersion) {
  const char* const files[] = {"", "[CONFIG]\r\nkrnversion=2.9\r\n"};
  for (const char* content : files) {
    SCOPED_TRACE(content);
    ScratchDir dir;
    dir.Put("conf", content);
    CDaemonParts parts = AllServices();
    parts.migrate = [](CConfig& config) {
      // The new version is recorded only after the migration succeeded.
      return config.Get()->cversion == kBrevantKernelVersion ? 0 : 1;
    };
    const Outcome outcome = Supervise(dir, parts, [](int) { raise(SIGTERM); });
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_TRUE(Has(dir.Get("conf"), "krnversion=3.0.1\r\n"));
    EXPECT_FALSE(Has(dir.Get("brevant_log.xml"), "ERROR CHECK DB"));
  }
}

TEST(Supervisor, FailedMigrationEndsStartUpWithExitCode1) {
  ScratchDir dir;
  dir.Put("conf", "[CONFIG]\r\napp_path=" + dir.Root() + "\r\nloglevel=1\r\n");
  CDaemonParts parts = AllServices();
  parts.migrate = FailedMigration;
  const Outcome outcome = Supervise(dir, parts, nullptr);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.trace, "");  // no service was built
  EXPECT_TRUE(Has(dir.Get("brevant_log.xml"), "<Entry>ERROR CHECK DB... EXIT</Entry>"));
  // Not stamped: the next start tries the migration again.
  EXPECT_FALSE(Has(dir.Get("conf"), "krnversion=3.0.1"));
}

TEST(Supervisor, SizeRuleRotatesIntoTheLogsFolder) {
  ScratchDir dir;
  dir.Put("conf", "[CONFIG]\r\napp_path=" + dir.Root() +
                      "\r\nkrnversion=3.0.1\r\nloglevel=1\r\nlog_rot_type=5\r\nlog_rot_value=1\r\n");
  // An old log already past one megabyte.
  dir.Put("brevant_log.xml", "<?xml version=\"1.0\" ?>\n<LogFile><!--" + std::string(1100000, '.') + "--></LogFile>");
  const Outcome outcome = Supervise(dir, AllServices(), [](int turn) {
    if (turn == 3) raise(SIGTERM);
  });
  EXPECT_EQ(outcome.exit_code, 0);
  const std::string fresh = dir.Get("brevant_log.xml");
  EXPECT_LT(fresh.size(), 100000u);
  const size_t four = fresh.find("Set Log Level to: 4");
  const size_t system = fresh.find("RUN AT SYSTEM: UNIX");
  const size_t one = fresh.find("Set Log Level to: 1");
  EXPECT_TRUE(four < system && system < one && one != std::string::npos);

  DIR* logs = opendir(dir.Path("logs").c_str());
  ASSERT_NE(logs, nullptr);
  int rotated = 0;
  while (const struct dirent* entry = readdir(logs)) {
    const std::string name = entry->d_name;
    if (name.rfind("log_", 0) == 0) {
      ++rotated;
      EXPECT_EQ(name.size(), std::string("log_YYYY-MM-DD_HH-MM-SS.xml").size()) << name;
      EXPECT_TRUE(Has(dir.Get("logs/" + name), "Rotate Log -.-.-.-.- &lt;&lt; cut"));
    }
  }
  closedir(logs);
  EXPECT_EQ(rotated, 1);
}

TEST(Supervisor, InvalidRotationTypeKeepsTheDailyRuleAndSaysSo) {
  ScratchDir dir;
  dir.Put("conf", "[CONFIG]\r\napp_path=" + dir.Root() + "\r\nkrnversion=3.0.1\r\nloglevel=1\r\nlog_rot_type=9\r\n");
  const Outcome outcome = Supervise(dir, AllServices(), [](int turn) {
    if (turn == 2) raise(SIGTERM);
  });
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_TRUE(Has(dir.Get("brevant_log.xml"), "Invalid log_rot_type 9: the log rotates daily"));
  EXPECT_FALSE(dir.Exists("logs"));
}

}  // namespace
