/*
 * Calls each engine module's registration function once, in a fixed order. The daemon and the
 * class-table test both go through this one function, so a module added here becomes available to
 * both.
 */
#include "engines/engine_script_classes.h"

#include "engines/clients/brevant_client_script_classes.h"
#include "engines/clients/http_client_script_class.h"
#include "engines/clients/mysql_script_classes.h"
#include "engines/clients/network_script_classes.h"
#include "engines/mail/parsemail_script_class.h"
#include "engines/scoring/bayes_script_classes.h"
#include "engines/scoring/rules_script_classes.h"
#include "engines/stats/vx_statistic.h"
#include "engines/stores/domain_script_class.h"

void AddEngineScriptClasses() {
  AddNetworkScriptClasses();
  AddDomainScriptClasses();
  AddAdminClientScriptClasses();
  AddParseMailScriptClass();
  AddBayesScriptClasses();
  AddStatisticScriptClass();
  AddRulesScriptClasses();
  AddHttpClientScriptClass();
  AddMySqlScriptClasses();
}
