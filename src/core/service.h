#pragma once

#include <memory>

#include "base/logsimple.h"

class CConfig;

// One of the services the supervisor turns on the main thread: the SMTP
// proxy core, the scheduler, the administration server and the web server.
// Run, ReloadConfig and Stop are called on the main thread only and must
// return promptly; the service's other threads log into GetLog().
class CBrevantService {
public:
  virtual ~CBrevantService() = default;

  virtual void Run() = 0;
  // Takes up the settings of the current configuration snapshot.
  virtual void ReloadConfig() = 0;
  // Stops and joins the service's threads.
  virtual void Stop() = 0;
  // Forced or policy save of the stores the service owns (the core's); false
  // when a store could not be written.
  virtual bool SaveAll(bool /*forced*/) { return true; }
  // The buffer the supervisor drains into the XML log after each call.
  virtual CLogSimple* GetLog() = 0;
};

// The services built so far, for the builders of the later ones (the
// scheduler and the servers reach the core through it). Null where absent.
struct CServiceSet {
  CBrevantService* core = nullptr;
  CBrevantService* scheduler = nullptr;
  CBrevantService* admin = nullptr;
  CBrevantService* web = nullptr;
};

// What the program plugs into the daemon: how to build each service, the
// store migration of older versions and the client-library check of the
// "pluginerror" option. A null builder leaves that service out; a null
// migration or plug-in check uses the built-in one.
struct CDaemonParts {
  using Builder = std::unique_ptr<CBrevantService> (*)(CConfig& config, const CServiceSet& built);

  Builder core = nullptr;
  Builder scheduler = nullptr;
  Builder admin = nullptr;
  Builder web = nullptr;
  // Converts stores of older versions; above 0 on success.
  int (*migrate)(CConfig& config) = nullptr;
  // Loads and unloads the database client library once.
  void (*plugin_check)() = nullptr;
};
