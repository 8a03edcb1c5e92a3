/*
 * Reads the domain template from an INI file and fills in its "[domain]" mark. Read takes both
 * sections as ordered maps, keeps the variables as they are and filters the tables, logging each
 * one it drops. ForDomain and NamesDomain are applied when a domain is loaded.
 */
#include "engines/stores/domain_template.h"

#include <set>

#include "base/db_ram.h"
#include "base/fileini.h"
#include "base/logsimple.h"
#include "base/operatornotice.h"
#include "base/vx_array.h"

namespace {

constexpr const char* kDomainMark = "[domain]";

std::map<std::string, std::string> SectionItems(CFileINI& ini, const char* section) {
  VX_Array items;
  ini.GetItemesKey(&items, section);
  std::map<std::string, std::string> result;
  // When two items share a name, the later one overwrites the earlier one in the map, and a null
  // value becomes empty.
  for (int i = 0; i < items.GetRecordCount(); ++i) {
    const char* name = items.GetKeyByIndex(i);
    const char* value = items.GetByIndexS(i);
    if (name == nullptr || *name == '\0') continue;
    result[name] = value != nullptr ? value : "";
  }
  return result;
}

void Note(CLogSimple* log, const char* what, const std::string& name, const std::string& path) {
  if (log == nullptr) return;
  String message;
  message.Format("domain template: table %s left out: %s \"%s\"", name.c_str(), what, path.c_str());
  log->LogS(1, message.GetData(), "domain_template", "Read", "SYS", 0);
}

}  // namespace

void TellSkippedText(CFileINI& ini, const char* what, const char* path, CLogSimple* log) {
  // Each note goes to the log when one is given, and always to the operator.
  for (const String& note : SkippedTextNotes(ini, what, path)) {
    if (log != nullptr) log->LogS(0, note.GetData(), "domain_template", "TellSkippedText", "SYS", 0);
    OperatorNotice("%s", note.GetData());
  }
}

bool DomainTemplate::Read(const char* path, CLogSimple* log) {
  CFileINI ini;
  // A file that cannot be loaded returns before any member is touched, so the template stays as it
  // was.
  if (!ini.Load(path)) return false;
  TellSkippedText(ini, "Domain template", path, log);
  variables = SectionItems(ini, "ADD_VARIABLES");
  tables.clear();
  // The tables are walked in name order, so the first table by name keeps a shared path and later
  // ones are dropped.
  std::set<std::string> paths;
  for (const auto& [name, table_path] : SectionItems(ini, "ADD_DBRAM")) {
    if (table_path.empty() || !CDB_RAM::IsSafeStoreName(table_path.c_str())) {
      Note(log, "unsafe path", name, table_path);
    } else if (!paths.insert(table_path).second) {
      Note(log, "path of another table", name, table_path);
    } else {
      tables[name] = table_path;
    }
  }
  return true;
}

String DomainTemplate::ForDomain(const std::string& text, const char* domain) {
  String result(text.c_str());
  result.Replace(kDomainMark, domain);
  return result;
}

bool DomainTemplate::NamesDomain(const std::string& text) { return text.find(kDomainMark) != std::string::npos; }
