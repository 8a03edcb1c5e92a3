#include "core/migration.h"

#include <sys/random.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/db_ram.h"
#include "base/savefile.h"
#include "base/str.h"
#include "core/config.h"
#include "core/countconn.h"

namespace {

constexpr const char kKeyMarker[] = "<!--key-->";
constexpr const char kDomainStore[] = "db/domain_local.db";
constexpr const char kEmbargoStore[] = "db/ip_imbargo.db";
constexpr int kOldStoreType = 1;
constexpr int kMaxDomainLength = 253;

// 128 random bits as 32 lower-case hex digits; false when the kernel gave
// no random bytes.
bool NewWebKey(String& key) {
  unsigned char raw[16];
  size_t filled = 0;
  while (filled < sizeof raw) {
    const ssize_t got = getrandom(raw + filled, sizeof raw - filled, 0);
    if (got <= 0) return false;
    filled += static_cast<size_t>(got);
  }
  key.Empty();
  for (unsigned char byte : raw) key.printf("%02x", byte);
  return true;
}

bool ReadWhole(const char* path, String& content) {
  FILE* file = std::fopen(path, "rbe");
  if (file == nullptr) return false;
  char block[512];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) content.append(block, static_cast<int>(got));
  std::fclose(file);
  return true;
}

// Puts a fresh key in place of every marker of the web include. A page
// without the marker, or one that starts with it, is left as it is.
void RefreshWebKey(const CConfigValues& values) {
  String path = values.web_path + "/conf.htmch";
  path.Replace("\\/", "/");
  path.Replace("//", "/");
  String content;
  if (!ReadWhole(path.GetData(), content)) return;
  if (content.Find(kKeyMarker) <= 0) return;
  String key;
  if (!NewWebKey(key)) return;
  content.Replace(kKeyMarker, key.GetData());
  CSaveFile file(path.GetData());
  file.Write(content.GetData(), static_cast<size_t>(content.GetLength()));
  file.Commit();
}

// The live records' keys; the store is changed only after the walk.
void CollectKeys(CDB_RAM& store, CArray<String, const String&>& keys) {
  store.BiginTranstion();
  for (int i = 0; i < store.GetRecordCount(); ++i) {
    const CDB_RAM::RECORD* record = store.GetByIndexPtr(i);
    if (record != nullptr && !record->isdelete) keys.Add(String(record->key.GetData()));
  }
  store.EndTransation();
}

// The value of a live record, or null.
const CDB_RAM::RECORD* Record(CDB_RAM& store, const char* key) {
  const int index = store.Find(key, 0);
  return index >= 0 ? store.GetByIndexPtr(index) : nullptr;
}

// Old white/black flags (one byte) become "1" or "0", stamped now. Values of
// another size are not old flags and stay as they are.
bool ConvertDomainList(const String& domain) {
  if (!IsPlainDomainName(domain.GetData())) return true;
  const String name = String("db/") + domain + ".wb";
  CDB_RAM list;
  if (!list.Open(name.GetData())) return true;  // unreadable list: passed over
  if (list.GetTypeDB() != kOldStoreType) return true;
  list.Load();
  CArray<String, const String&> keys;
  CollectKeys(list, keys);
  for (int i = 0; i < keys.GetSize(); ++i) {
    const char* key = keys.GetAt(i).GetData();
    list.BiginTranstion();
    const CDB_RAM::RECORD* record = Record(list, key);
    const bool is_flag = record != nullptr && record->len_value == 1;
    const char flag = is_flag && record->value[0] != 0 ? '1' : '0';
    list.EndTransation();
    if (is_flag) list.Update(key, &flag, 1, 0);
  }
  return list.Save();
}

// Converts every domain's list when the domains store is of the old type.
bool ConvertLocalDomains() {
  CDB_RAM domains;
  if (!domains.Open(kDomainStore)) return false;
  if (domains.GetTypeDB() != kOldStoreType) return true;
  domains.Load();
  CArray<String, const String&> keys;
  CollectKeys(domains, keys);
  bool ok = true;
  for (int i = 0; i < keys.GetSize(); ++i) ok = ConvertDomainList(keys.GetAt(i)) && ok;
  // The domains store is rewritten last: until every list is converted, a
  // repeated run still sees it as old.
  return ok && domains.Save();
}

// Old embargo expiries (8-byte integers) become decimal text, keeping each
// record's time stamp. Values of another size stay as they are.
bool ConvertEmbargo() {
  CDB_RAM embargo;
  if (!embargo.Open(kEmbargoStore)) return false;
  if (embargo.GetTypeDB() != kOldStoreType) return true;
  embargo.Load();
  CArray<String, const String&> keys;
  CollectKeys(embargo, keys);
  for (int i = 0; i < keys.GetSize(); ++i) {
    const char* key = keys.GetAt(i).GetData();
    embargo.BiginTranstion();
    const CDB_RAM::RECORD* record = Record(embargo, key);
    int64_t expiry = 0;
    const bool is_old = record != nullptr && record->len_value == static_cast<int>(sizeof expiry);
    if (is_old) std::memcpy(&expiry, record->value, sizeof expiry);
    embargo.EndTransation();
    if (!is_old) continue;
    String text;
    text.Format("%" PRId64, expiry);
    embargo.Update(key, text.GetData(), text.GetLength(), 1);
  }
  return embargo.Save();
}

// The connection counter kept in the configuration by older versions seeds
// "countconn.dat" when there is none yet.
bool SeedConnectionCounter(CConfig& config) {
  const int idconn = config.GetInt("CONFIG", "idconn", 0);
  if (idconn <= 0 || GetAntispamIdConnFromDisk() != 0) return true;
  return WriteAntispamIdConnToDisk(idconn);
}

}  // namespace

bool IsPlainDomainName(const char* name) {
  if (name == nullptr || *name == '\0' || *name == '.') return false;
  const size_t length = std::strlen(name);
  if (length > kMaxDomainLength) return false;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '.') {
      if (name[i + 1] == '.') return false;
      continue;
    }
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

int ControlloArchivi(CConfig& config) {
  RefreshWebKey(*config.Get());
  if (!ConvertLocalDomains()) return 0;
  if (!ConvertEmbargo()) return 0;
  if (!SeedConnectionCounter(config)) return 0;
  return 1;
}
