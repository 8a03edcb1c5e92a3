/*
 * Maps script class names to the functions that register those classes in an interpreter, and
 * registers the classes a script imports. One fixed-size table of name and function pairs is
 * shared by all threads behind one mutex. It is seeded with the built-in classes and grows through
 * AddClassRegistration. SetClassScript walks an interpreter's import list and runs the function
 * found for each class import. A registration added after an interpreter's SetClassScript call
 * does not reach that interpreter.
 */
#include "bindings/stdafx.h"

#include <cstring>
#include <mutex>

#include "base/utility.h"
#include "bindings/builtin_classes.h"
#include "script/call_bindings.h"
#include "script/interpreter.h"

namespace {

// One table entry. The name is stored as the pointer given, not copied, so its text must outlive
// the table.
struct ClassRow {
  const char* name;
  ClassRegistration registration;
};

constexpr int kMaxClasses = 64;

// Script class names and their registrations. The engine and server layers
// add theirs at start-up (VX_Dns, VX_Socket, the mail engines, the
// administration client and the others).
struct ClassTable {
  std::mutex lock;
  ClassRow rows[kMaxClasses] = {
      {"HashArray", RegisterHashArray},      {"CDB_Ram", RegisterCDBRam},   {"XMLChild", RegisterXMLChild},
      {"XMLParse", RegisterXMLParse},        {"CNetInfo", RegisterNetInfo}, {"VX_Buffer", RegisterBuffer},
      {"VX_FileSystem", RegisterFileSystem}, {"VX_File", RegisterFile},     {"VX_MemoryFile", RegisterMemoryFile},
      {"VX_FileCfg", RegisterFileCfg},       {"VX_Flag", RegisterFlag},
  };
  // Must equal the number of seeded rows above, because Find scans only the first count rows.
  int count = 11;

  // A linear, case-sensitive scan by strcmp, where the first match wins. The caller must already
  // hold lock.
  ClassRegistration Find(const char* name) {
    for (int i = 0; i < count; ++i)
      if (std::strcmp(rows[i].name, name) == 0) return rows[i].registration;
    return nullptr;
  }
};

ClassTable& Classes() {
  // A function-local static is built on first use, so a registration made during other start-up
  // initialisation finds the table ready.
  static ClassTable table;
  return table;
}

ClassRegistration Lookup(const char* name) {
  ClassTable& table = Classes();
  std::lock_guard<std::mutex> guard(table.lock);
  return table.Find(name);
}

}  // namespace

bool AddClassRegistration(const char* name, ClassRegistration registration) {
  if (name == nullptr || *name == '\0' || registration == nullptr) return false;
  ClassTable& table = Classes();
  std::lock_guard<std::mutex> guard(table.lock);
  // At kMaxClasses rows every further name is refused, and an existing name keeps its first
  // registration.
  if (table.count == kMaxClasses || table.Find(name) != nullptr) return false;
  table.rows[table.count++] = {name, registration};
  return true;
}

void SetClassScript(Interpreter* interp) {
  if (interp == nullptr) return;
  interp->addExternFunction("GetBrevantVersion", new ExternFunction0<const char*>(GetBrevantVersion, nullptr));
  // The list is read afresh at every step, as a registration may not grow it.
  for (int i = 0; i < interp->m_import.size(); ++i) {
    const Interpreter::STR_ScriptImport& entry = interp->m_import[i];
    const char* name = entry.m_name.GetData();
    if (entry.m_type != 1 || name == nullptr || *name == '\0') continue;
    // Lookup has released the lock when it returns, so the registration function may itself call
    // AddClassRegistration without deadlocking.
    if (ClassRegistration registration = Lookup(name)) registration(interp);
  }
}
