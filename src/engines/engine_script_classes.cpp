#include "engines/engine_script_classes.h"

#include "engines/bayes_script_classes.h"
#include "engines/brevant_client_script_classes.h"
#include "engines/domain_script_class.h"
#include "engines/http_client_script_class.h"
#include "engines/mysql_script_classes.h"
#include "engines/network_script_classes.h"
#include "engines/parsemail_script_class.h"
#include "engines/rules_script_classes.h"
#include "engines/vx_statistic.h"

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
