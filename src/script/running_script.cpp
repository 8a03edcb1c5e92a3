/*
 * A thread-local pointer names each thread's running script; each RunningScript saves the one it
 * replaces and restores it, so nested runs unwind in order.
 */
#include "script/running_script.h"

#include "script/interpreter.h"

namespace {

thread_local const Interpreter* t_running = nullptr;

}  // namespace

bool ScriptStopRequested() { return t_running != nullptr && t_running->stop_requested.load(std::memory_order_relaxed); }

RunningScript::RunningScript(const Interpreter* engine) : m_outer(t_running) { t_running = engine; }

RunningScript::~RunningScript() { t_running = m_outer; }
