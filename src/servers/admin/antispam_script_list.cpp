/*
 * Edits a config section's script list, which holds "order|file" values under the keys vx_0, vx_1
 * and up. Add refuses names that are empty, fail the file name check or are already listed, and
 * writes at the first empty key. Remove deletes keys up to the first missing one and rewrites the
 * kept values renumbered from zero.
 */
#include "servers/admin/antispam_script_list.h"

#include "base/criticalsession.h"
#include "base/str.h"
#include "base/vector.h"
#include "core/antispam_instance.h"
#include "core/config.h"
#include "servers/admin/pipe_pair.h"

namespace antispam_script_list {

namespace {

// Builds the key for an index, e.g. 3 gives "vx_3".
String KeyOf(int index) {
  String key;
  key.Format("vx_%d", index);
  return key;
}

// True when value splits into order and file parts and the file part equals name.
bool NamesFile(const char* value, const char* name) {
  String order;
  String file;
  return SplitPipePair(value, order, file) && file == name;
}

}  // namespace

int Add(CConfig& config, const char* name, int order) {
  if (name == nullptr || *name == '\0' || !IsScriptFileNameSafe(name)) return 0;
  {
    // Early duplicate check on a snapshot, made before the edit guard is taken.
    const CConfigSnapshot values = config.Get();
    for (int i = 0; i < values->vx_file_script.size(); ++i)
      if (NamesFile(values->vx_file_script[i].GetData(), name)) return 0;
  }
  CSessionGuard one_edit(config);
  String value;
  int index = 0;
  // Stops at the first empty value, whose index becomes the new key.
  for (;; ++index) {
    config.GetString(value, kSection, KeyOf(index).GetData(), "");
    if (value.IsEmpty()) break;
    if (NamesFile(value.GetData(), name)) return 0;
  }
  value.Format("%d|%s", order, name);
  config.WriteString(kSection, KeyOf(index).GetData(), value.GetData());
  return 1;
}

int Remove(CConfig& config, const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  CSessionGuard one_edit(config);
  Vector<String> kept;
  String value;
  for (int index = 0;; ++index) {
    const String key = KeyOf(index);
    if (!config.IsKeyExist(kSection, key.GetData())) break;
    config.GetString(value, kSection, key.GetData(), "");
    if (!NamesFile(value.GetData(), name)) kept.append(value);
    config.DeleteKey(kSection, key.GetData());
  }
  // A new entry goes first in its section: written from the last, the
  // text lists them in order.
  for (int index = kept.size() - 1; index >= 0; --index)
    config.WriteString(kSection, KeyOf(index).GetData(), kept[index].GetData());
  return 1;
}

}  // namespace antispam_script_list
