// Ports of their own for a test daemon's listeners.
#pragma once

#include <string>

#include "tests/base/loopback.h"

// The SMTP, web and administration listeners of a daemon on ports reserved
// for as long as the object lives (it must outlive the daemon), so that
// nothing else makes them fail (and log), and daemons started side by side
// do not race for the defaults 25, 6969 and 33.
struct OwnPorts {
  loopback::ReservedPort smtp{true};
  loopback::ReservedPort web{true};
  loopback::ReservedPort admin{true};

  // [CONFIG] keys, then Sections().
  std::string Lines() const { return "listen_ip=127.0.0.1\nlisten_port=" + smtp.Port() + "\n" + Sections(); }

  // The web and administration sections. The first entry of a key counts:
  // after a test's own [WEBGUI] or [READMIN] they only fill in what it left.
  std::string Sections() const {
    return "[WEBGUI]\nlisten=127.0.0.1\nport=" + web.Port() + "\n[READMIN]\nport=" + admin.Port() + "\n";
  }
};
