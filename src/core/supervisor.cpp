#include "core/supervisor.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/logxml.h"
#include "base/loop_wake.h"
#include "base/operatornotice.h"
#include "base/utility.h"
#include "core/config.h"
#include "core/daemonpaths.h"
#include "core/daemonsignals.h"
#include "engines/engine_script_classes.h"

namespace {

constexpr const char kSourceUnit[] = "brevantantispamkrn";
constexpr const char kFunction[] = "BrevantAntispamkrn::core";
constexpr const char kLogName[] = "brevant_log.xml";
constexpr const char kAppName[] = "Brevant AntiSpam";
constexpr const char kRotatedFolder[] = "logs";
constexpr const char kStoreFolder[] = "db";
constexpr const char kDebugName[] = "debug.txt";
constexpr int kDefaultRotationType = 2;  // daily
constexpr int kDefaultRotationValue = 1;
// The longest the loop waits for an event: the services' housekeeping
// period (200 ms), which also bounds how late a script's reload request or
// a rotation is taken up.
constexpr int kTurnWaitMs = 200;

// Process-wide, touched by the main thread only.
std::unique_ptr<CConfig> g_config;
std::unique_ptr<LogXML> g_log;

void Log(int level, const char* message, const char* type) {
  if (g_log) g_log->LogS(level, message, kSourceUnit, kFunction, type, 0);
}

// A line skipped as an unclosed section header, or text lost to a NUL byte,
// loses what it held: the operator hears of each, on standard error at once
// and in the log (at the start, once it is open).
std::vector<String> g_skipped_notes;

void TellSkippedConfigLines() {
  g_skipped_notes.clear();
  for (const String& note : SkippedTextNotes(*g_config, "Configuration file", BrevantConfigPath())) {
    OperatorNotice("%s", note.GetData());
    if (g_log) {
      Log(0, note.GetData(), "SYS");
    } else {
      g_skipped_notes.push_back(note);
    }
  }
}

// Migration when no other is plugged in: there is nothing to convert.
int NoMigration(CConfig&) { return 1; }

class CSupervisor {
public:
  explicit CSupervisor(const CDaemonParts& parts) : m_parts(parts) {}
  ~CSupervisor() {
    CloseDebugOutput();
    if (m_saved_stdout >= 0) close(m_saved_stdout);
  }

  int Run() {
    if (!StartUp()) {
      g_log.reset();
      g_config.reset();
      return 1;
    }
    while (ProcessStarted) Turn();
    return ShutDown() ? 0 : 1;
  }

private:
  bool StartUp() {
    g_config = std::make_unique<CConfig>();
    ReadConfig();
    OpenLog();
    for (const String& note : g_skipped_notes) Log(0, note.GetData(), "SYS");
    g_skipped_notes.clear();
    RaiseOpenFileLimit();
    CreateStoreFolder();
    if (!CheckVersion()) return false;
    const CConfigSnapshot values = g_config->Get();
    if (values->LogLevel == 4) OpenDebugOutput();
    GetMyTickCount();
    BuildServices();
    ApplyRotationRule(*values);
    m_next_reload = GetTimeNow() + 1;
    return true;
  }

  void OpenLog() {
    String path;
    MakeAppPath(path, kLogName);
    g_log = std::make_unique<LogXML>(path.GetData(), kAppName);
    g_log->SetLogLevel(4);
    g_log->LogS(4, "RUN AT SYSTEM: UNIX", kSourceUnit, kFunction, "DEBUG", 0);
    g_log->SetLogLevel(g_config->Get()->LogLevel);
  }

  // Every session holds three descriptors (client, MTA, worker wake): the
  // soft limit's usual 1024 would close sessions without a word long before
  // the configured pools fill.
  void RaiseOpenFileLimit() {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0) return;
    if (files.rlim_cur < files.rlim_max) {
      rlimit raised = files;
      raised.rlim_cur = raised.rlim_max;
      if (setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
    }
    String line;
    line.Format("Open files limit: %llu", static_cast<unsigned long long>(files.rlim_cur));
    Log(3, line.GetData(), "SYS");
  }

  // Every store lives in db/; without it every save would fail.
  static void CreateStoreFolder() {
    String folder;
    MakeAppPath(folder, kStoreFolder);
    String message;
    struct stat st;
    if (mkdir(folder.GetData(), 0750) == 0) {
      chmod(folder.GetData(), 0750);  // whatever the umask
    } else if (errno != EEXIST) {
      message.Format("Cannot create the store folder %s: %s", folder.GetData(), std::strerror(errno));
    } else if (stat(folder.GetData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      message.Format("The store folder %s is not a folder: no store can be saved", folder.GetData());
    }
    if (!message.IsEmpty()) Log(0, message.GetData(), "SYS");
  }

  // An empty file or another version: migrate, then record this version.
  // The version is stamped only once the migration succeeded, so a failed
  // one is tried again at the next start instead of leaving old data behind.
  bool CheckVersion() {
    if (FileSize(BrevantConfigPath()) != 0 && g_config->Get()->cversion == kBrevantKernelVersion) return true;
    const auto migrate = m_parts.migrate != nullptr ? m_parts.migrate : NoMigration;
    if (migrate(*g_config) <= 0) {
      g_log->LogS(1, "ERROR CHECK DB... EXIT", nullptr, nullptr, nullptr, 0);
      return false;
    }
    g_config->Update([](CConfigValues& values) { values.cversion = kBrevantKernelVersion; });
    SaveConfiguration();
    return true;
  }

  // The operator hears of a failure too: the log may be on the same full disk.
  static bool SaveConfiguration() {
    if (g_config->SaveConfig()) return true;
    Log(1, "Error saving the configuration file", "SYS");
    OperatorNotice("Error saving the configuration file %s", BrevantConfigPath());
    return false;
  }

  void BuildServices() {
    // Every host (antispam, administration, cron, page) may import these.
    AddEngineScriptClasses();
    CServiceSet built;
    const auto build = [&](CDaemonParts::Builder builder, std::unique_ptr<CBrevantService>& slot,
                           CBrevantService*& published) {
      if (builder == nullptr) return;
      slot = builder(*g_config, built);
      published = slot.get();
    };
    build(m_parts.core, m_core, built.core);
    build(m_parts.scheduler, m_scheduler, built.scheduler);
    build(m_parts.admin, m_admin, built.admin);
    build(m_parts.web, m_web, built.web);
  }

  // An unknown rotation type keeps the daily rule rather than never rotating.
  void ApplyRotationRule(const CConfigValues& values) {
    int type = values.log_rot_type;
    int value = values.log_rot_value;
    if (type < 1 || type > 5) {
      String message;
      message.Format("Invalid log_rot_type %d: the log rotates daily", type);
      Log(1, message.GetData(), "SYS");
      type = kDefaultRotationType;
      value = kDefaultRotationValue;
    }
    m_rotation.SetPer(type, value);
  }

  void Turn() {
    TurnService(m_scheduler.get());
    TurnService(m_core.get());
    TurnService(m_admin.get());
    TurnService(m_web.get());
    if (m_web) ReleaseSpareLogCapacity(m_web->GetLog());
    RotateIfDue();
    ApplyReloadRequest();
    HandleSignals();
    // New connections and signals wake the loop; otherwise it turns once per
    // housekeeping period.
    if (ProcessStarted) MainLoopWake().Wait(kTurnWaitMs);
  }

  void TurnService(CBrevantService* service) {
    if (service == nullptr) return;
    service->Run();
    Drain(service);
  }

  static void Drain(CBrevantService* service) {
    if (service != nullptr && g_log) g_log->PrintLogSimple(service->GetLog(), 0);
  }

  static void ReleaseSpareLogCapacity(CLogSimple* log) {
    if (log == nullptr) return;
    CSessionGuard hold(*log);
    log->m_logs.FreeExtra();
  }

  void RotateIfDue() {
    if (!m_rotation.IsRotateLog(g_log.get())) return;
    g_log->LogS(1, "Rotate Log -.-.-.-.- << cut", kSourceUnit, nullptr, "SYS", 0);
    g_log.reset();
    String log_path;
    String folder;
    MakeAppPath(log_path, kLogName);
    MakeAppPath(folder, kRotatedFolder);
    // Without its folder the move would fail at every turn and the size rule
    // would keep asking for it.
    mkdir(folder.GetData(), 0750);
    RoteteLogXML::MoveToArchive(log_path.GetData(), folder.GetData(), nullptr);
    OpenLog();
  }

  void ApplyReloadRequest() {
    const long now = GetTimeNow();
    if (now <= m_next_reload || !g_config->IsToReboot()) return;
    // Cleared before the work: a request made while the services reload
    // stays pending for the next window.
    g_config->SetReboot(false);
    const int level = g_config->GetLevelReboot();
    if (level >= 0) {
      const CConfigSnapshot values = g_config->Get();
      if (g_log->GetLogLevel() != values->LogLevel) {
        CloseDebugOutput();
        if (values->LogLevel == 4) OpenDebugOutput();
        g_log->SetLogLevel(values->LogLevel);
      }
      ApplyRotationRule(*values);
      if (level == 0) {
        for (CBrevantService* service : {m_core.get(), m_admin.get(), m_web.get()}) {
          if (service != nullptr) service->ReloadConfig();
        }
      }
    }
    m_next_reload = now + 1;
  }

  void HandleSignals() {
    const CPendingSignals pending = TakePendingSignals();
    String message;
    if (pending.hangup) {
      message.Format("RICEVE SIGNAL: %d", SIGHUP);
      Log(1, message.GetData(), "SYS");
      // Written at every log level: an operator who sent the signal sees it
      // taken even with the default level 0.
      Log(0, "RELOAD CONFIG BY SIGNAL", "SYS");
      ReadConfig();
      SetConfig();
    }
    if (pending.terminate != 0) {
      message.Format("RICEVE SIGNAL: %d", pending.terminate);
      Log(1, message.GetData(), "SYS");
      Log(1, "SHUTDOWN in PROGRESS...", "SYS");
      ProcessStarted = false;
    }
  }

  void StopService(CBrevantService* service) {
    if (service == nullptr) return;
    service->Stop();
    Drain(service);
  }

  // Every step runs whatever failed before it; false when the final save
  // left a store or the configuration unwritten.
  bool ShutDown() {
    StopService(m_scheduler.get());
    StopService(m_web.get());
    StopService(m_admin.get());
    bool saved = true;
    if (m_core) {
      m_core->Stop();
      saved = m_core->SaveAll(true);
      Drain(m_core.get());
    }
    // Every thread has stopped: the services go before the configuration
    // they read.
    m_web.reset();
    m_admin.reset();
    m_scheduler.reset();
    m_core.reset();
    saved = SaveConfiguration() && saved;
    g_config.reset();
    Log(1, "EXIT THREAD", "SYS");
    g_log.reset();
    CloseDebugOutput();
    RemovePid();
    return saved;
  }

  // Level 4 sends standard output (the scripts' print output) to debug.txt.
  void OpenDebugOutput() {
    String path;
    MakeAppPath(path, kDebugName);
    FILE* file = std::fopen(path.GetData(), "wbe");
    if (file == nullptr) return;
    std::setvbuf(file, nullptr, _IONBF, 0);
    std::fflush(stdout);
    if (m_saved_stdout < 0) m_saved_stdout = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (m_saved_stdout < 0 || dup2(fileno(file), STDOUT_FILENO) < 0) {
      std::fclose(file);
      return;
    }
    // The prints go through stdout, not through file: stdout itself must
    // not hold them back, or a crash loses the last lines.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    m_debug = file;
  }

  // Standard output goes back where it pointed before, never to a closed file.
  void CloseDebugOutput() {
    if (m_debug == nullptr) return;
    std::fflush(stdout);
    dup2(m_saved_stdout, STDOUT_FILENO);
    std::fclose(m_debug);
    m_debug = nullptr;
  }

  const CDaemonParts& m_parts;
  std::unique_ptr<CBrevantService> m_core;
  std::unique_ptr<CBrevantService> m_scheduler;
  std::unique_ptr<CBrevantService> m_admin;
  std::unique_ptr<CBrevantService> m_web;
  RoteteLogXML m_rotation;
  FILE* m_debug = nullptr;
  int m_saved_stdout = -1;
  long m_next_reload = 0;
  // The loop runs while it is set; a stop signal clears it.
  bool ProcessStarted = true;
};

}  // namespace

int ReadConfig() {
  if (!g_config) return 1;
  g_config->Reload(BrevantConfigPath());
  SetAppPath(g_config->Get()->app_path.GetData());
  if (g_log) g_log->LogS(1, "Load configuration", kSourceUnit, kFunction, "DEBUG", 0);
  TellSkippedConfigLines();
  return 1;
}

int SetConfig() {
  if (g_config) {
    g_config->SetLevelReboot(0);
    g_config->SetReboot(true);
  }
  return 1;
}

int ProcMonitorThread(const CDaemonParts& parts) {
  CSupervisor supervisor(parts);
  return supervisor.Run();
}
