#include "core/brevantantispamkrn.h"
#include "core/migration.h"

int main(int argc, char** argv) {
  // Each service is plugged in here as it is built.
  CDaemonParts parts;
  parts.migrate = ControlloArchivi;
  return BrevantAntispamMain(argc, argv, parts);
}
