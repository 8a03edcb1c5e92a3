// The antispam scripts as they were read at the last start or reload. Every
// session compiles these texts, not the files as they are now: an edit saved
// without a reload reaches no session, whichever worker takes it and
// whenever that worker compiles (a new worker, a script set aside in the
// last session).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/str.h"
#include "core/config.h"
#include "script/interpreter.h"

// One script file, preprocessed.
struct CScriptSource {
  bool good = false;  // preprocessed: the text and the imports hold it
  std::string text;
  std::vector<Interpreter::STR_ScriptImport> imports;
  std::vector<std::string> log;  // what the preprocessing logged when it failed
  String build_failure;          // why the file could not be read; empty when it could
};

// Reads and preprocesses the script at `name` (its path under the
// application directory, "/scripts/antispam/core.vx").
CScriptSource ReadScriptSource(const String& name);

class CScriptSources {
public:
  // By path under the application directory.
  using Set = std::map<std::string, CScriptSource>;

  // Reads every script of the VX_SCRIPT list ("n|file") anew; a name that
  // reaches outside the scripts folder is not read. Main thread.
  void Load(const CConfigList& list);
  // The scripts of the last Load; null before the first. Any thread.
  std::shared_ptr<const Set> Current() const;

private:
  mutable std::mutex m_mutex;
  std::shared_ptr<const Set> m_current;
};
