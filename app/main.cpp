#include "core/brevantantispamkrn.h"
#include "core/core_service.h"

int main(int argc, char** argv) {
  // Each service is plugged in here as it is built.
  CDaemonParts parts;
  parts.core = BuildBrevantCore;
  return BrevantAntispamMain(argc, argv, parts);
}
