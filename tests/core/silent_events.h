// Scripts that listen to nothing and let every line through: the event sink
// of the session worker's fuzz target and of the tests that replay it.
#pragma once

#include "base/logsimple.h"
#include "core/session_events.h"

class SilentEvents : public CSessionEvents {
public:
  bool HasScripts() override { return true; }
  bool CheckScripts(CLogSimple&, int) override { return true; }
  void MergeScriptErrors(CLogSimple&) override {}
  void MergeLastScriptLog(CLogSimple&) override {}
  void SessionEnded() override {}
  int Fire(const char*) override { return 0; }
  int Fire(const char*, int) override { return 0; }
  int Fire(const char*, const char*) override { return 0; }
  int Fire(const char*, const char*, const char*) override { return 0; }
  int Fire(const char*, const char*, int) override { return 0; }
};
