/*
 * Keeps the installed plug-in registry file: each call loads the INI file, reads or changes its
 * numbered pi_N values, and saves, all under one process-wide mutex so two calls never interleave
 * a load with a save. Register reuses the first empty or equal key. Unregister rewrites the
 * remaining values from pi_0. List parses each value with SplitPipePair.
 */
#include "servers/admin/plugin_registry.h"

#include <mutex>
#include <string>

#include "base/fileini.h"
#include "base/str.h"
#include "base/utility.h"
#include "base/vector.h"
#include "base/vx_array.h"
#include "servers/admin/pipe_pair.h"

namespace plugin_registry {

namespace {

// A function-local static is built on first use, so the lock exists before any caller needs it,
// whatever the order of static initialisation.
std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

String KeyOf(int index) {
  String key;
  key.Format("pi_%d", index);
  return key;
}

String RegistryPath() {
  String path;
  MakeAppPath(path, kFile);
  return path;
}

}  // namespace

bool Register(const char* entry) {
  if (entry == nullptr || *entry == '\0') return false;
  const String path = RegistryPath();
  std::lock_guard<std::mutex> one_change(RegistryLock());
  CFileINI ini;
  ini.Load(path.GetData());  // an absent file is created by the save
  String value;
  int index = 0;
  // Stops at the first empty value, where readers stop, so entry lands in that gap or on its own
  // earlier copy; with pi_0=a and pi_1=b, registering b writes pi_1 again.
  for (;; ++index) {
    ini.GetString(value, kSection, KeyOf(index).GetData(), "");
    if (value.IsEmpty() || value == entry) break;
  }
  ini.WriteString(kSection, KeyOf(index).GetData(), entry);
  return ini.Save(path.GetData());
}

bool Unregister(const char* entry) {
  if (entry == nullptr || *entry == '\0') return false;
  const String path = RegistryPath();
  std::lock_guard<std::mutex> one_change(RegistryLock());
  CFileINI ini;
  ini.Load(path.GetData());
  Vector<String> kept;
  String value;
  for (int index = 0;; ++index) {
    const String key = KeyOf(index);
    ini.GetString(value, kSection, key.GetData(), "");
    if (value.IsEmpty()) break;
    if (value != entry) kept.append(value);
    // Every key up to the first empty one is deleted, so a shrunk list leaves no old key behind;
    // with a, b, c, unregistering b writes pi_1=c, then pi_0=a.
    ini.DeleteKey(kSection, key.GetData());
  }
  // A new entry goes first in its section: written from the last, the
  // file lists them in order.
  for (int index = kept.size() - 1; index >= 0; --index)
    ini.WriteString(kSection, KeyOf(index).GetData(), kept[index].GetData());
  return ini.Save(path.GetData());
}

void List(VX_Array* array) {
  if (array == nullptr) return;
  const String path = RegistryPath();
  std::lock_guard<std::mutex> one_change(RegistryLock());
  CFileINI ini;
  // A file that cannot be loaded leaves array unchanged.
  if (!ini.Load(path.GetData())) return;
  String value;
  String id;
  String folder;
  for (int index = 0;; ++index) {
    ini.GetString(value, kSection, KeyOf(index).GetData(), "");
    if (value.IsEmpty()) break;
    if (SplitPipePair(value.GetData(), id, folder)) array->AddValueS(id.GetData(), folder.GetData());
  }
}

}  // namespace plugin_registry
