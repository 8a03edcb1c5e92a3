// A worker carrying one session between a test client and a test MTA over
// loopback, with recorded events in place of scripts.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/brevantcore.h"
#include "core/config.h"
#include "core/lauchantispam.h"
#include "core/session_events.h"
#include "tests/base/loopback.h"

namespace smtp_session {

// One fired event: its name and arguments as texts.
struct Event {
  std::string name;
  std::vector<std::string> args;
};

// Records every event; a hook for an event name runs on the worker's thread
// (as a script would) and gives the event's result.
class RecordingEvents : public CSessionEvents {
public:
  using Hook = std::function<int(const std::vector<std::string>&)>;

  void On(const std::string& name, Hook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hooks_[name] = std::move(hook);
  }
  std::vector<Event> Fired() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fired_;
  }
  // The arguments of every firing of `name`, each joined with "|".
  std::vector<std::string> Calls(const std::string& name) const {
    std::vector<std::string> calls;
    for (const Event& event : Fired()) {
      if (event.name != name) continue;
      std::string joined;
      for (size_t i = 0; i < event.args.size(); ++i) joined += (i ? "|" : "") + event.args[i];
      calls.push_back(joined);
    }
    return calls;
  }
  int ended() const { return ended_; }

  bool HasScripts() override { return true; }
  bool CheckScripts(CLogSimple&, int) override { return true; }
  void MergeScriptErrors(CLogSimple&) override {}
  void MergeLastScriptLog(CLogSimple&) override {}
  void SessionEnded() override { ++ended_; }
  int Fire(const char* event) override { return Record(event, {}); }
  int Fire(const char* event, int number) override { return Record(event, {std::to_string(number)}); }
  int Fire(const char* event, const char* text) override { return Record(event, {text}); }
  int Fire(const char* event, const char* first, const char* second) override { return Record(event, {first, second}); }
  int Fire(const char* event, const char* text, int number) override {
    return Record(event, {text, std::to_string(number)});
  }

private:
  int Record(const char* event, std::vector<std::string> args) {
    Hook hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fired_.push_back({event, args});
      auto found = hooks_.find(event);
      if (found != hooks_.end()) hook = found->second;
    }
    return hook ? hook(args) : 0;
  }

  mutable std::mutex mutex_;
  std::vector<Event> fired_;
  std::map<std::string, Hook> hooks_;
  std::atomic<int> ended_{0};
};

// A worker with an empty core and its own configuration; the session's
// client is `client` (the test writes and reads it), and the MTA the
// session start connects to is accepted into `mta`.
class Session {
public:
  explicit Session(std::function<void(CConfigValues&)> configure = nullptr) {
    config_.Update([&](CConfigValues& values) {
      values.timeout_client = 60;
      values.error_max = 10;
      values.as_socket_select_time = 200;
      values.as_buffer_socket_size = 4096;
      if (configure) configure(values);
    });
    core_.m_pconfig = &config_;
    worker_.SetCore(&core_);
    worker_.SetEvents(&events_);
    mta_listener_.CreateSocket("0", "127.0.0.1", AF_INET, SOCK_STREAM, SO_REUSEADDR);
    mta_port_ = loopback::LocalPort(mta_listener_);
    events_.On("OnStartClientConnection", [this](const std::vector<std::string>&) {
      return connect_mta_ && !worker_.ConnectFriend("127.0.0.1", mta_port_.c_str()) ? 1 : 0;
    });
  }
  // The worker reads the configuration until it has stopped.
  ~Session() {
    worker_.Stop();
    core_.m_pconfig = nullptr;
  }

  // Starts the session; with `with_mta` the MTA connection is accepted.
  void Start(bool with_mta = true) {
    connect_mta_ = with_mta;
    worker_.Start();
    loopback::WaitFor([this] { return worker_.IsPause(); });
    CListenBrevant::conn record{7, &pair_.server};
    worker_.Add(&record);
    if (with_mta) mta.SetHandle(CSocketComm::WaitForConnection(mta_listener_.GetSocket()));
  }

  // A session whose MTA is a real server at `port` and whose client is a
  // connection the test accepted.
  void StartWith(CSocketComm* accepted, const std::string& port) {
    mta_port_ = port;
    connect_mta_ = true;
    worker_.Start();
    loopback::WaitFor([this] { return worker_.IsPause(); });
    CListenBrevant::conn record{7, accepted};
    worker_.Add(&record);
  }

  bool Ended() {
    return loopback::WaitFor([this] { return !worker_.IsLavorando(); });
  }

  // Sends all of `bytes` from one side.
  static void Write(CSocketComm& side, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const int sent = side.Send(bytes.data() + done, static_cast<int>(bytes.size() - done), 20000);
      if (sent <= 0) return;
      done += static_cast<size_t>(sent);
    }
  }
  // The next `size` bytes from one side (fewer when it closes or stalls).
  static std::string Read(CSocketComm& side, size_t size) { return loopback::ReadAtLeast(side, size); }
  // Reads from one side until `expected` has arrived; what arrived.
  static std::string Expect(CSocketComm& side, const std::string& expected) {
    std::string got = Read(side, expected.size());
    return got;
  }

  RecordingEvents& events() { return events_; }
  CLauchAntispam& worker() { return worker_; }
  CConfig& config() { return config_; }
  CBrevantCore& core() { return core_; }
  const std::string& MtaPort() const { return mta_port_; }

  CSocketComm& client = pair_.client;
  CSocketComm mta;

private:
  CConfig config_;
  CBrevantCore core_;
  RecordingEvents events_;
  CLauchAntispam worker_;
  loopback::Pair pair_;
  CSocketComm mta_listener_;
  std::string mta_port_;
  std::atomic<bool> connect_mta_{true};
};

}  // namespace smtp_session
