// One local domain's configuration: its variables (kept in the settings file
// "db/<domain>.cfg") and its tables (record stores named by the template).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/db_ram.h"
#include "base/fileini.h"
#include "base/shared_session.h"
#include "base/str.h"

class CLogSimple;
struct DomainTemplate;

// The CSharedSession base is the domain lock. Every member takes it for its
// own work, the getters only for reading (the lock counts a holder's nested
// takes), and scripts hold its write side around a series of reads and
// writes.
//
// Only a valid host name (IsValidDomainName) becomes a path: a configuration
// without one (as a script constructs it) loads, saves and deletes nothing.
class CDomainConf : public CSharedSession {
public:
  CDomainConf();
  ~CDomainConf();

  // Fills the configuration of domain from its settings file and the
  // template; a missing settings file gives every variable its default and
  // is created by the next Save. 0 for a null or invalid name, else 1.
  int Load(const char* domain, const DomainTemplate& templ, CLogSimple* log = nullptr);
  // Destroys every table without saving it and forgets every variable.
  void Clear();
  // Deletes the settings file and the file of each table whose path was
  // built on the domain name (a path without it is shared by every domain),
  // then empties the configuration and marks it deleted.
  void DeleteFile();
  // True once DeleteFile has run (until the next Load): whoever still holds
  // the configuration holds a domain that is no longer local. Read it under
  // the same domain lock as the variables, which DeleteFile empties.
  bool IsDeleted();
  // Writes the variables to the settings file, then saves every table. False
  // when anything could not be written; each file that was not is told (level
  // 0 in the log given to Load, and to the operator).
  bool Save();
  // True when every file of domain (its settings file and the tables the
  // template builds on its name) has a name a folder can hold (255 bytes).
  static bool FileNamesFit(const char* domain, const DomainTemplate& templ);

  String GetDomainName();
  void SetDomainName(const char* name);
  // The table of that template name, or null. It stays valid as long as the
  // configuration lives, even after DeleteFile.
  CDB_RAM* GetDBRAM(const char* name);
  // The variable's value, or "" when the domain has no such variable.
  String GetVar(const char* name);
  // Changes an existing variable; other names are ignored.
  void SetVar(const char* name, const char* value);

private:
  struct Table {
    std::unique_ptr<CDB_RAM> store;
    String file;            // the file it was opened on
    bool own_file = false;  // the path was built on the domain name
  };

  bool SettingsPath(String& path);

  void TellNotSaved(const String& file);

  String m_domain;
  bool m_deleted = false;
  // The log of the domain list, which outlives every script and service that
  // may save this configuration; null when none was given.
  CLogSimple* m_log = nullptr;
  std::map<std::string, std::string> m_field_var;
  std::map<std::string, Table> m_field_db;
  std::unique_ptr<CFileINI> m_loader;
  // Tables taken out by DeleteFile, unbound from their files: scripts may
  // still hold them until the configuration goes.
  std::vector<std::unique_ptr<CDB_RAM>> m_retired;
};
