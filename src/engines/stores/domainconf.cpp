/*
 * Loads, saves and deletes one domain's configuration under its own session lock. Load reads the
 * settings file into a fresh INI loader, takes each template variable from it with the filled-in
 * default as fallback, and opens each template table under "db/". Save writes the variables back
 * through that loader before saving the tables, and DeleteFile retires the stores instead of
 * destroying them.
 */
#include "engines/stores/domainconf.h"

#include <climits>
#include <set>
#include <string_view>

#include "base/logsimple.h"
#include "base/operatornotice.h"
#include "base/utility.h"
#include "engines/stores/domain_name.h"
#include "engines/stores/domain_template.h"

namespace {

constexpr const char* kSettingsSection = "CFG";
constexpr const char* kSettingsFile = "db/%s.cfg";

// True when no "/"-separated part of path is longer than a file name may be.
bool PartsFit(std::string_view path) {
  // Each "/"-separated part is checked, the last one included: "db/x.cfg" tests "db" and "x.cfg"
  // against NAME_MAX, and the loop ends once start passes the size.
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end - start > NAME_MAX) return false;
    start = end + 1;
  }
  return true;
}

void NoteTable(CLogSimple* log, const char* domain, const std::string& name, const String& path) {
  if (log == nullptr) return;
  String message;
  message.Format("domain %s: table %s left out: its path \"%s\" is another table's", domain, name.c_str(),
                 path.GetData());
  log->LogS(1, message.GetData(), "domainconf", "Load", "SYS", 0);
}

}  // namespace

CDomainConf::CDomainConf() : m_domain(""), m_loader(std::make_unique<CFileINI>()) {}

CDomainConf::~CDomainConf() {
  // A script may end (or delete its object) between StartSession and
  // EndSession: a lock must not die held.
  ReleaseHoldsOfThisThread();
  Clear();
}

bool CDomainConf::SettingsPath(String& path) {
  // Without a valid name there is no path, so callers write or delete nothing.
  if (!IsValidDomainName(m_domain.GetData())) return false;
  String name;
  name.Format(kSettingsFile, m_domain.GetData());
  MakeAppPath(path, name.GetData());
  return true;
}

int CDomainConf::Load(const char* domain, const DomainTemplate& templ, CLogSimple* log) {
  if (domain == nullptr || !IsValidDomainName(domain)) return 0;
  CSessionWriteGuard hold(*this);
  Clear();
  m_deleted = false;
  m_log = log;
  m_domain = domain;
  String path;
  SettingsPath(path);
  // A new loader for each Load drops the values read for an earlier domain; if the file cannot be
  // loaded, every variable falls back to its default.
  m_loader = std::make_unique<CFileINI>();
  if (m_loader->Load(path.GetData())) TellSkippedText(*m_loader, "Domain settings file", path.GetData(), log);

  for (const auto& [name, default_text] : templ.variables) {
    const String fallback = DomainTemplate::ForDomain(default_text, domain);
    String value;
    // The stored value wins over the fallback, which has "[domain]" filled in: "mail.[domain]" for
    // example.com gives "mail.example.com".
    m_loader->GetString(value, kSettingsSection, name.c_str(), fallback.GetData());
    m_field_var[name] = value.GetData() != nullptr ? value.GetData() : "";
  }

  std::set<std::string> paths;
  for (const auto& [name, template_path] : templ.tables) {
    String table_path("db/");
    table_path.append(DomainTemplate::ForDomain(template_path, domain));
    // Two template paths may become equal once the domain is filled in; the first table by name
    // keeps the file.
    if (!paths.insert(table_path.GetData()).second) {
      NoteTable(log, domain, name, table_path);
      continue;
    }
    auto store = std::make_unique<CDB_RAM>();
    const bool opened = store->Open(table_path.GetData());
    if (opened) store->Load();
    if (log != nullptr) log->Merge(store->GetLog(), 0);
    if (!opened) continue;
    Table& table = m_field_db[name];
    table.store = std::move(store);
    MakeAppPath(table.file, table_path.GetData());
    // Only files whose path names the domain are deleted together with it.
    table.own_file = DomainTemplate::NamesDomain(template_path);
  }
  return 1;
}

void CDomainConf::Clear() {
  CSessionWriteGuard hold(*this);
  m_field_db.clear();
  m_field_var.clear();
}

void CDomainConf::DeleteFile() {
  CSessionWriteGuard hold(*this);
  String path;
  if (SettingsPath(path)) {
    MyDelete(path.GetData());
    for (auto& [name, table] : m_field_db) {
      if (table.own_file) MyDelete(table.file.GetData());
    }
  }
  for (auto& [name, table] : m_field_db) {
    // The store is unbound and kept in m_retired rather than destroyed, so a pointer from GetDBRAM
    // stays usable until the configuration goes.
    table.store->Unbind();
    m_retired.push_back(std::move(table.store));
  }
  m_field_db.clear();
  m_field_var.clear();
  m_deleted = true;
}

bool CDomainConf::IsDeleted() {
  CSessionReadGuard hold(*this);
  return m_deleted;
}

bool CDomainConf::Save() {
  CSessionWriteGuard hold(*this);
  String path;
  if (!SettingsPath(path)) return false;
  for (const auto& [name, value] : m_field_var) m_loader->WriteString(kSettingsSection, name.c_str(), value.c_str());
  bool saved = m_loader->Save(path.GetData());
  if (!saved) TellNotSaved(path);
  // A failing settings file does not stop the tables from being saved; each failure is told
  // separately, and the result is false.
  for (auto& [name, table] : m_field_db) {
    if (table.store->Save()) continue;
    saved = false;
    TellNotSaved(table.file);
  }
  return saved;
}

void CDomainConf::TellNotSaved(const String& file) {
  String message;
  message.Format("Local domain %s: %s could not be saved", m_domain.GetData(), file.GetData());
  if (m_log != nullptr) m_log->LogS(0, message.GetData(), "domainconf", "Save", "SYS", 0);
  OperatorNotice("%s", message.GetData());
}

bool CDomainConf::FileNamesFit(const char* domain, const DomainTemplate& templ) {
  if (domain == nullptr) return false;
  String settings;
  settings.Format(kSettingsFile, domain);
  if (!PartsFit(settings.GetData())) return false;
  for (const auto& [name, template_path] : templ.tables) {
    // Each table path is checked as Load would build it, after "[domain]" is filled in and without
    // the "db/" prefix.
    const String path = DomainTemplate::ForDomain(template_path, domain);
    if (!PartsFit(path.GetData() != nullptr ? path.GetData() : "")) return false;
  }
  return true;
}

String CDomainConf::GetDomainName() {
  CSessionReadGuard hold(*this);
  return m_domain;
}

void CDomainConf::SetDomainName(const char* name) {
  CSessionWriteGuard hold(*this);
  m_domain = name != nullptr ? name : "";
}

CDB_RAM* CDomainConf::GetDBRAM(const char* name) {
  if (name == nullptr) return nullptr;
  CSessionReadGuard hold(*this);
  const auto it = m_field_db.find(name);
  return it != m_field_db.end() ? it->second.store.get() : nullptr;
}

String CDomainConf::GetVar(const char* name) {
  if (name == nullptr) return String("");
  CSessionReadGuard hold(*this);
  const auto it = m_field_var.find(name);
  return String(it != m_field_var.end() ? it->second.c_str() : "");
}

void CDomainConf::SetVar(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return;
  CSessionWriteGuard hold(*this);
  const auto it = m_field_var.find(name);
  // Names that Load did not create are ignored, so a script cannot add variables.
  if (it != m_field_var.end()) it->second = value;
}
