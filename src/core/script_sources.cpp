/*
 * Reads the configured antispam scripts once per load into a set that sessions share and never
 * change. Load preprocesses each listed file under the scripts folder, skipping unsafe names and
 * repeats, then swaps the new set in under the mutex. Current hands out the shared pointer, so a
 * reader keeps an older set alive while a reload replaces it.
 */
#include "core/script_sources.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "base/utility.h"
#include "core/antispam_instance.h"

CScriptSource ReadScriptSource(const String& name) {
  CScriptSource source;
  String path(GetAppPath() != nullptr ? GetAppPath() : ".");
  path += name;
  Interpreter reader;
  std::unique_ptr<const char[]> text(reader.PreProcessorRAM(path.GetData()));
  if (text != nullptr) {
    source.good = true;
    source.text = text.get();
    for (int i = 0; i < reader.m_import.size(); ++i) source.imports.push_back(reader.m_import[i]);
    return source;
  }
  // A null text with a good script and no log lines means the file itself could not be opened, not
  // that its content failed.
  if (reader.IsGoodScript() && reader.m_log.m_logs.GetSize() == 0) {
    String cannot;
    cannot.Format("can't open script file \"%s\"", name.GetData());
    source.log.push_back(cannot.GetData());
    struct stat info;
    // Only ENOENT counts as missing; a stat failure for any other reason is reported as an
    // unreadable file.
    const bool missing = stat(path.GetData(), &info) != 0 && errno == ENOENT;
    // The file tried, with the application directory: the script's name
    // alone does not say where it was looked for.
    source.build_failure = missing ? "file not found: " : "file cannot be read: ";
    source.build_failure += path;
    return source;
  }
  CSessionGuard hold(reader.m_log);
  for (int i = 0; i < reader.m_log.m_logs.GetSize(); ++i) {
    const char* message = reader.m_log.m_logs.GetAt(i).message.GetData();
    source.log.push_back(message != nullptr ? message : "");
  }
  return source;
}

void CScriptSources::Load(const CConfigList& list) {
  auto loaded = std::make_shared<Set>();
  for (int i = 0; i < list.size(); ++i) {
    String file;
    SubString(file, list[i].GetData(), 1, '|');
    if (!IsScriptFileNameSafe(file.GetData())) continue;
    const String name = String(VX_PROXY_ANTISPAM_INSTANCE::kScriptFolder) + file;
    if (loaded->count(name.GetData()) == 0) loaded->emplace(name.GetData(), ReadScriptSource(name));
  }
  std::lock_guard<std::mutex> hold(m_mutex);
  m_current = std::move(loaded);
}

std::shared_ptr<const CScriptSources::Set> CScriptSources::Current() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_current;
}
