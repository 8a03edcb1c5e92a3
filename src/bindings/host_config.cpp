/*
 * The found value is copied into the caller's res, so the returned pointer stays valid while res
 * is unchanged.
 */
#include "bindings/host_config.h"

const char* HostGetConfig(CFileINI* ini, String& res, const char* name, const char* section) {
  res.Empty();
  if (ini == nullptr || name == nullptr) return "";
  ini->GetStringBySearch(res, name, section, "");
  return res.GetData() != nullptr ? res.GetData() : "";
}
