// The script whose byte code runs on this thread. Native code it calls that
// loops over operator data (rules, patterns) asks between items whether that
// script has been asked to stop (its worker stops, its event ran too long)
// and ends early instead of finishing a scan nobody waits for: the script
// itself fails at its next jump or call.
#pragma once

class Interpreter;

// Whether the script running on this thread has been asked to stop; false
// outside a script. Any thread, for its own script.
bool ScriptStopRequested();

// Marks engine as the script running on this thread while it lives; the
// script it interrupts (a native call that runs another script) is the
// running one again afterwards.
class RunningScript {
public:
  explicit RunningScript(const Interpreter* engine);
  ~RunningScript();
  RunningScript(const RunningScript&) = delete;
  RunningScript& operator=(const RunningScript&) = delete;

private:
  const Interpreter* m_outer;
};
