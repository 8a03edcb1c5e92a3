// An SMTP worker with an empty core and a configuration whose VX_SCRIPT list
// names script files written into a scratch application directory, for the
// tests of the antispam script host. Only the script set-up is driven: no
// thread, no sockets.
#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "base/utility.h"
#include "core/antispam_instance.h"
#include "core/brevantcore.h"
#include "core/config.h"
#include "core/lauchantispam.h"
#include "script/interpreter.h"
#include "tests/base/scratch_dir.h"

class AntispamWorker {
public:
  AntispamWorker() {
    SetAppPath(dir.Root().c_str());
    mkdir(dir.Path("scripts").c_str(), 0755);
    mkdir(dir.Path("scripts/antispam").c_str(), 0755);
    core.m_pconfig = &config;
    worker.SetCore(&core);
  }

  // Writes each (list entry, script text) file and lists the entries as
  // vx_0, vx_1, ... in the given order; an empty text writes no file.
  // `extra` is more configuration text.
  void Scripts(const std::vector<std::pair<std::string, std::string>>& scripts, const std::string& extra = "") {
    SetAppPath(dir.Root().c_str());  // another fixture may have taken it meanwhile
    std::string ini = "[VX_SCRIPT]\n";
    for (size_t i = 0; i < scripts.size(); ++i) {
      const std::string& entry = scripts[i].first;
      const std::string file = entry.substr(entry.find('|') + 1);
      if (!scripts[i].second.empty()) dir.Put("scripts/antispam/" + file, scripts[i].second);
      ini += "vx_" + std::to_string(i) + "=" + entry + "\n";
    }
    dir.Put("brevant.conf", ini + extra);
    config.Load(dir.Path("brevant.conf").c_str());
    config.ReadConfig();
  }

  VX_PROXY_ANTISPAM_INSTANCE& Instance() { return *worker.m_instance; }

  // The error text of the script at a list position ("" when none).
  std::string Errors(int index) {
    Interpreter* script = worker.m_instance->Script(index);
    script->m_buffer_error.Empty();
    script->BuildAllLog();
    return script->m_buffer_error.GetData() != nullptr ? script->m_buffer_error.GetData() : "";
  }

  ScratchDir dir;
  CConfig config;
  CBrevantCore core;
  CLauchAntispam worker;
};
