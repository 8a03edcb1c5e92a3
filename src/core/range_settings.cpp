#include "core/range_settings.h"

#include "core/config.h"
#include "engines/stores/ipnet.h"

namespace {

struct RangeList {
  const char* section;
  const char* stem;  // of the numbered keys
  CConfigList CConfigValues::*entries;
};

const RangeList kRangeLists[] = {
    {"FIREWALL", "relayip", &CConfigValues::relay_ip},
    {"DNSBL", "wip", &CConfigValues::DnsBLdb_white},
    {"GREYLIST", "wip", &CConfigValues::grey_ip_white},
    {"READMIN", "ip_allow", &CConfigValues::ReAdmin_ip_allow},
};

}  // namespace

std::vector<std::string> RangeSettingNotices(const CConfigValues& values) {
  std::vector<std::string> notices;
  for (const RangeList& list : kRangeLists) {
    const CConfigList& entries = values.*list.entries;
    // The lists are read from key 0 up to the first empty one: entry i is
    // key i.
    for (int i = 0; i < entries.size(); ++i) {
      const char* text = entries[i].GetData() != nullptr ? entries[i].GetData() : "";
      const std::string fault = CIPNET::EntryFault(text);
      if (fault.empty()) continue;
      notices.push_back(std::string("[") + list.section + "] " + list.stem + "_" + std::to_string(i) + " \"" + text +
                        "\" cannot be used: " + fault);
    }
  }
  return notices;
}
