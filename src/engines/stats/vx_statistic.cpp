#include "engines/stats/vx_statistic.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "base/utility.h"
#include "bindings/class_binding.h"
#include "bindings/stdafx.h"
#include "engines/stats/statistics_day.h"
#include "script/extern_class.h"
#include "script/interpreter.h"

namespace {

// The canonical form of an existing path, "" when it cannot be resolved.
String RealPath(const char* path) {
  String real;
  if (char* resolved = realpath(path, nullptr)) {
    real = resolved;
    std::free(resolved);
  }
  return real;
}

bool IsInside(const String& path, const String& folder) {
  const int n = folder.GetLength();
  return path.GetLength() > n && std::strncmp(path.GetData(), folder.GetData(), n) == 0 && path.GetData()[n] == '/';
}

}  // namespace

bool IsStatisticsFileName(const char* name, String& resolved) {
  resolved.Empty();
  const char* app = GetAppPath();
  if (name == nullptr || *name == '\0' || app == nullptr || *app == '\0') return false;
  const String db = RealPath((String(app) + "/db").GetData());
  if (db.IsEmpty()) return false;
  String full;
  if (*name == '/') {
    full = name;
  } else {
    full = app;
    full += "/";
    full += name;
  }
  // An existing file is judged where it really is (a link is read and saved
  // through); a new one by its folder, which must exist to be saved into.
  String real = RealPath(full.GetData());
  if (real.IsEmpty()) {
    const char* slash = std::strrchr(full.GetData(), '/');
    const String leaf(slash + 1);
    if (leaf.IsEmpty() || leaf == "." || leaf == "..") return false;
    String folder;
    folder.append(full.GetData(), static_cast<int>(slash - full.GetData()));
    real = RealPath(folder.IsEmpty() ? "/" : folder.GetData());
    if (real.IsEmpty()) return false;
    real += "/";
    real += leaf;
  }
  struct stat st;
  if (!IsInside(real, db) || (stat(real.GetData(), &st) == 0 && !S_ISREG(st.st_mode))) return false;
  resolved = real;
  return true;
}

void RegisterScriptClassVX_Statistic(Interpreter* interp) {
  if (interp == nullptr) return;
  auto* cls = new ExternClass0<CStatitiche_Day>("");
  Method(cls, "AddItem", &CStatitiche_Day::AddItem, ",0,0,0,3");
  Method(cls, "Reset", &CStatitiche_Day::Reset);
  // A file name out of the db folder is refused like a null one.
  Checked<CStatitiche_Day, int, const char*>(cls, "Load", [](CStatitiche_Day* day, const char* name) {
    String path;
    return IsStatisticsFileName(name, path) ? day->Load(path.GetData()) : 0;
  });
  Method(cls, "Save", &CStatitiche_Day::Save);
  Method(cls, "PopulatedArray", &CStatitiche_Day::PololateArray);
  interp->addExternClass("VX_Statistic", cls);
}

void AddStatisticScriptClass() { AddClassRegistration("VX_Statistic", RegisterScriptClassVX_Statistic); }
