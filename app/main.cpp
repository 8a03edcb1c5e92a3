#include "core/brevantantispamkrn.h"
#include "core/core_service.h"
#include "core/migration.h"
#include "servers/admin/admin_service.h"
#include "servers/cron/cron.h"
#include "servers/web/web_service.h"

int main(int argc, char** argv) {
  // Each service is plugged in here as it is built.
  CDaemonParts parts;
  parts.core = BuildBrevantCore;
  parts.scheduler = BuildCron;
  parts.admin = BuildServerAdmin;
  parts.web = BuildWebServer;
  parts.migrate = ControlloArchivi;
  return BrevantAntispamMain(argc, argv, parts);
}
