#include "core/lauchantispam.h"

// Without the script host the worker has no scripts to build.
void CLauchAntispam::InitScript() {}
