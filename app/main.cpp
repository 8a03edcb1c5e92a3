#include "core/brevantantispamkrn.h"

int main(int argc, char** argv) {
  // Each service is plugged in here as it is built.
  const CDaemonParts parts;
  return BrevantAntispamMain(argc, argv, parts);
}
