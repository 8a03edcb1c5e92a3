#include "base/fileini.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/kfile.h"
#include "base/savefile.h"
#include "base/textnum.h"
#include "base/vx_array.h"

namespace {

const char* TextOf(const String& s) { return s.GetData() != nullptr ? s.GetData() : ""; }

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

constexpr size_t kReserveCap = 1 << 20;

// The line number (from 1) of a position in a text, for positions met in
// increasing order. A line ends at LF, at CR LF, or at a CR alone.
class LineCounter {
public:
  explicit LineCounter(const char* text) : m_at(text) {}
  int operator()(const char* position) {
    for (; m_at < position; ++m_at) {
      if (*m_at == '\n' || (*m_at == '\r' && m_at[1] != '\n')) ++m_line;
    }
    return m_line;
  }

private:
  const char* m_at;
  int m_line = 1;
};

// The same count over a text met piece by piece, a CR at the end of one
// piece waiting for the next to tell whether it ends a line of its own.
class PieceLineCounter {
public:
  void Feed(const char* data, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const char c = data[i];
      if ((m_cr && c != '\n') || c == '\n') ++m_line;
      m_cr = c == '\r';
    }
  }
  // The line of the next byte.
  int Line() const { return m_line + (m_cr ? 1 : 0); }

private:
  int m_line = 1;
  bool m_cr = false;
};

// s without the bytes listed in drop (and without anything after a NUL).
void Strip(String& s, const char* drop) {
  const char* text = TextOf(s);
  if (text[std::strcspn(text, drop)] == '\0' && static_cast<int>(std::strlen(text)) == s.size()) {
    return;
  }
  String clean("");
  for (; *text != '\0'; ++text) {
    if (std::strchr(drop, *text) == nullptr) clean.append(*text);
  }
  s = clean;
}

bool WriteLine(CSaveFile& out, const char* a, const char* b, const char* c, const char* d) {
  return out.WriteText(a) && out.WriteText(b) && out.WriteText(c) && out.WriteText(d);
}

}  // namespace

CFileINI_ITEM& CFileINI_ITEM::operator=(const CFileINI_ITEM& other) {
  if (this != &other) {
    m_key = other.m_key;
    m_label = other.m_label;
    m_value = other.m_value;
  }
  return *this;
}

CFileINI::CFileINI() {}

CFileINI::~CFileINI() = default;

// ---- loading and saving ----

bool CFileINI::Load(const char* filename) {
  if (filename == nullptr) return false;
  {
    CSessionGuard guard(*this);
    m_filename = filename;
  }
  CKFile file;
  if (!file.OpenAnyLength(filename, CKFile::typeBinary | CKFile::shareDenyNone)) return false;
  String text("");
  char chunk[1024];
  unsigned int count;
  // Lines are counted in the file and in the text kept of it, so that the
  // lines the parser skips are named as the file numbers them.
  struct Gap {
    int text_line;  // the text line the NUL stood on
    int lines;      // the line ends among the bytes not read
  };
  std::vector<Gap> gaps;
  std::vector<NulLoss> losses;
  PieceLineCounter file_lines;
  PieceLineCounter text_lines;
  while ((count = file.Read(chunk, sizeof chunk)) > 0) {
    // A NUL byte in the file drops the rest of its chunk.
    const size_t kept = strnlen(chunk, count);
    text.append(chunk, static_cast<int>(kept));
    file_lines.Feed(chunk, kept);
    text_lines.Feed(chunk, kept);
    if (kept == count) continue;
    const int line = file_lines.Line();
    file_lines.Feed(chunk + kept, count - kept);
    gaps.push_back({text_lines.Line(), file_lines.Line() - line});
    losses.push_back({line, static_cast<int>(count - kept)});
  }
  // A file that could not be read whole (a folder, an I/O error) must not
  // replace the entries with a part of it, which a later Save would keep.
  if (file.HasError()) return false;
  file.Close();
  CSessionGuard guard(*this);
  Parse(TextOf(text));
  for (int& line : m_skipped_lines) {
    int shift = 0;
    for (const Gap& gap : gaps)
      if (gap.text_line < line) shift += gap.lines;
    line += shift;
  }
  m_nul_losses = losses;
  return true;
}

bool CFileINI::LoadBuffer(const char* buffer) { return Elaborate(buffer); }

bool CFileINI::Elaborate(const char* buffer) {
  if (buffer == nullptr) return false;
  CSessionGuard guard(*this);
  Parse(buffer);
  return true;
}

void CFileINI::Parse(const char* p) {
  m_itmes.Clear();
  m_skipped_lines.clear();
  m_nul_losses.clear();
  // Each entry takes a line, so line ends bound the names; the cap bounds
  // what a text of blank lines can make it reserve.
  size_t lines = 0;
  for (const char* at = p; lines < kReserveCap && (at = std::strchr(at, '\n')) != nullptr; ++at) ++lines;
  m_itmes.Reserve(lines);
  LineCounter line_of(p);
  std::string section;
  std::string label;
  bool in_section = false;
  while (*p != '\0') {
    if (*p == '[') {
      // A header closes on its own line; a line that does not close it is
      // no header and is skipped whole, and the section goes on.
      const char* close = p + 1;
      while (*close != '\0' && !IsLineEnd(*close) && *close != ']') ++close;
      if (*close != ']') {
        m_skipped_lines.push_back(line_of(p));
        p = close;
        continue;
      }
      section.assign(p + 1, close);
      p = close + 1;
      in_section = !section.empty();  // "[]" would not read back either
      continue;
    }
    // Outside a section everything up to the next header is skipped.
    if (!in_section) {
      ++p;
      continue;
    }
    // The body starts right behind "]" and ends at a "[" outside a value.
    label.clear();
    while (*p != '\0' && !IsLineEnd(*p) && *p != '[' && !(*p == '=' && !label.empty())) {
      if (*p != ' ') label += *p;
      ++p;
    }
    if (*p == '[') continue;  // the pending name is dropped
    std::string_view value;
    if (*p == '=') {
      const char* start = ++p;
      while (*p != '\0' && !IsLineEnd(*p)) ++p;
      value = std::string_view(start, static_cast<size_t>(p - start));
    }
    if (!label.empty()) m_itmes.Append(section, label, value);
    if (IsLineEnd(*p)) ++p;
  }
}

std::vector<int> CFileINI::SkippedLines() {
  CSessionGuard guard(*this);
  return m_skipped_lines;
}

std::vector<CFileINI::NulLoss> CFileINI::NulLosses() {
  CSessionGuard guard(*this);
  return m_nul_losses;
}

std::vector<String> SkippedTextNotes(CFileINI& ini, const char* what, const char* path) {
  std::vector<String> notes;
  String note;
  for (const int line : ini.SkippedLines()) {
    note.Format("%s %s line %d skipped: a \"[\" without its \"]\" on the same line", what, path, line);
    notes.push_back(note);
  }
  for (const CFileINI::NulLoss& loss : ini.NulLosses()) {
    note.Format("%s %s line %d: %d bytes skipped from a NUL byte on", what, path, loss.line, loss.bytes);
    notes.push_back(note);
  }
  return notes;
}

void CFileINI::CopyFrom(CFileINI& other) {
  if (&other == this) return;
  struct Copied {
    std::string section, label, value;
  };
  std::vector<Copied> entries;
  String filename;
  {
    CSessionGuard guard(other);
    entries.reserve(other.m_itmes.size());
    for (auto it = other.m_itmes.begin(); it != other.m_itmes.end(); ++it) {
      entries.push_back({it->SectionName(), it->label, it->value});
    }
    filename = TextOf(other.m_filename);
  }
  CSessionGuard guard(*this);
  m_itmes.Clear();
  m_itmes.Reserve(entries.size());
  for (const Copied& e : entries) m_itmes.Append(e.section, e.label, e.value);
  m_filename = filename;
}

bool CFileINI::Save(const char* filename) {
  String target;
  {
    CSessionGuard guard(*this);
    target = filename != nullptr ? filename : TextOf(m_filename);
  }
  if (target.GetLength() == 0) return false;

  CSaveFile out(target.GetData());
  if (!out.IsOpen()) return false;
  bool ok = true;
  {
    CSessionGuard guard(*this);
    const IniEntries::Section* previous = nullptr;
    for (auto it = m_itmes.begin(); ok && it != m_itmes.end(); ++it) {
      if (it->section != previous) {
        ok = WriteLine(out, "[", it->SectionName().c_str(), "]", "\r\n");
        previous = it->section;
      }
      ok = ok && WriteLine(out, it->label.c_str(), "=", it->value.c_str(), "\r\n");
    }
  }
  return ok && out.Commit();
}

// ---- lookups (lock held by the caller) ----

const char* CFileINI::ValueOf(const char* key, const char* label) {
  if (key == nullptr || label == nullptr) return nullptr;
  const IniEntries::Entry* entry = m_itmes.Find(key, label);
  return entry != nullptr ? entry->value.c_str() : nullptr;
}

// ---- reading ----

const char* CFileINI::FindValue(CFileINI_ITEM*, const char* key, const char* label) {
  CSessionGuard guard(*this);
  return ValueOf(key, label);
}

int CFileINI::FindValueGetIndex(const char* key, const char* label) {
  if (key == nullptr || label == nullptr) return -1;
  CSessionGuard guard(*this);
  return m_itmes.PositionOf(key, label);
}

int CFileINI::FindIndexKey(const char* key) {
  if (key == nullptr) return -1;
  CSessionGuard guard(*this);
  return m_itmes.PositionOfSection(key);
}

int CFileINI::GetInt(const char* key, const char* label, int defautl) {
  CSessionGuard guard(*this);
  const char* value = ValueOf(key, label);
  return value != nullptr ? TextToInt(value) : defautl;
}

float CFileINI::GetDouble(const char* key, const char* label, float defautl) {
  CSessionGuard guard(*this);
  const char* value = ValueOf(key, label);
  return value != nullptr ? TextToFloat(value) : defautl;
}

const char* CFileINI::GetString(String& buff, const char* key, const char* label, const char* defautl) {
  {
    CSessionGuard guard(*this);
    const char* value = ValueOf(key, label);
    buff = value != nullptr ? value : defautl;
  }
  return TextOf(buff);
}

const char* CFileINI::GetStringBySearch(String& buff, const char* label, const char* key, const char* defautl) {
  if (label == nullptr) return nullptr;
  if (key != nullptr) return GetString(buff, key, label, defautl);
  {
    CSessionGuard guard(*this);
    const char* found = defautl;
    for (const IniEntries::Entry& entry : m_itmes) {
      if (entry.label == label) {
        found = entry.value.c_str();
        break;
      }
    }
    buff = found;
  }
  return TextOf(buff);
}

bool CFileINI::IsKeyExist(const char* key, const char* label) {
  CSessionGuard guard(*this);
  return ValueOf(key, label) != nullptr;
}

void CFileINI::GetItemesKey(VX_Array* tarray, const char* key) {
  if (tarray == nullptr) return;
  CSessionGuard guard(*this);
  auto add = [tarray](const IniEntries::Entry& entry) { tarray->AddValueS(entry.label.c_str(), entry.value.c_str()); };
  if (key == nullptr) {
    for (const IniEntries::Entry& entry : m_itmes) add(entry);
  } else {
    m_itmes.ForEachInSection(key, add);
  }
}

// ---- changing ----

void CFileINI::WriteString(const char* key, const char* label, const char* value) {
  if (key == nullptr || label == nullptr || value == nullptr) return;
  CFileINI_ITEM item;
  item.m_key = key;
  item.m_label = label;
  item.m_value = value;
  RegisterItme(item);
}

void CFileINI::WriteInt(const char* key, const char* label, int value) {
  String text;
  text.Format("%d", value);
  WriteString(key, label, TextOf(text));
}

void CFileINI::WriteDouble(const char* key, const char* label, float value) {
  String text;
  text.Format("%f", static_cast<double>(value));
  WriteString(key, label, TextOf(text));
}

void CFileINI::RegisterItme(CFileINI_ITEM& item) {
  Strip(item.m_key, "\r\n]");
  // A "[" in a name would open a section when the file is read back.
  Strip(item.m_label, "\r\n[");
  Strip(item.m_value, "\r\n");
  // An empty section or name would be written as lines that read back as
  // something else.
  if (item.m_key.IsEmpty() || item.m_label.IsEmpty()) return;
  CSessionGuard guard(*this);
  m_itmes.Set(TextOf(item.m_key), TextOf(item.m_label), TextOf(item.m_value));
}

void CFileINI::DeleteKey(const char* key, const char* label) {
  if (key == nullptr || label == nullptr) return;
  CSessionGuard guard(*this);
  m_itmes.Erase(key, label);
}

// ---- forms offered to scripts ----

int CFileINI::LoadScript(const char* filename) { return Load(filename) ? 1 : 0; }

int CFileINI::SaveScript(const char* filename) { return Save(filename) ? 1 : 0; }

const char* CFileINI::ReadVar(const char* key, const char* label) {
  if (key == nullptr || label == nullptr) return "";
  // One result buffer per thread: the file may be shared by several
  // threads' scripts, and each caller's text must survive the others' reads.
  thread_local String result;
  result.Empty();
  return GetString(result, key, label, "");
}

void CFileINI::WriteVar(const char* key, const char* label, const char* value) {
  if (key != nullptr && label != nullptr && value != nullptr) WriteString(key, label, value);
}

int CFileINI::IsKeyExistScript(const char* key, const char* label) {
  return key != nullptr && label != nullptr && IsKeyExist(key, label) ? 1 : 0;
}

void CFileINI::DeleteKeyScript(const char* key, const char* label) { DeleteKey(key, label); }

int CFileINI::GetItemesKeyScript(VX_Array* tarray, const char* key) {
  GetItemesKey(tarray, key);
  return 1;
}
