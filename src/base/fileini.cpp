#include "base/fileini.h"

#include <cstdlib>
#include <cstring>

#include "base/kfile.h"
#include "base/savefile.h"
#include "base/textnum.h"
#include "base/vx_array.h"

namespace {

const char* TextOf(const String& s) { return s.GetData() != nullptr ? s.GetData() : ""; }

bool Same(const String& s, const char* text) { return std::strcmp(TextOf(s), text) == 0; }

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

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

// CArray grows by at most 64 slots at a time; a large list grows by half its
// size instead, so loading or filling it stays linear.
void ReserveForOneMore(CArray<CFileINI_ITEM, const CFileINI_ITEM&>& items) {
  const int count = items.GetSize();
  items.SetSize(count, count / 2 + 4);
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

CFileINI::~CFileINI() { m_itmes.RemoveAll(); }

// ---- loading and saving ----

bool CFileINI::Load(const char* filename) {
  if (filename == nullptr) return false;
  {
    CSessionGuard guard(*this);
    m_filename = filename;
  }
  CKFile file;
  if (!file.Open(filename, CKFile::typeBinary | CKFile::shareDenyNone)) return false;
  String text("");
  char chunk[1024];
  unsigned int count;
  while ((count = file.Read(chunk, sizeof chunk)) > 0) {
    // A NUL byte in the file drops the rest of its chunk.
    text.append(chunk, static_cast<int>(strnlen(chunk, count)));
  }
  // A file that could not be read whole (a folder, an I/O error) must not
  // replace the entries with a part of it, which a later Save would keep.
  if (file.HasError()) return false;
  file.Close();
  return Elaborate(TextOf(text));
}

bool CFileINI::LoadBuffer(const char* buffer) { return Elaborate(buffer); }

bool CFileINI::Elaborate(const char* buffer) {
  if (buffer == nullptr) return false;
  CSessionGuard guard(*this);
  Parse(buffer);
  return true;
}

void CFileINI::Parse(const char* p) {
  m_itmes.RemoveAll();
  CFileINI_ITEM item;
  while (*p != '\0') {
    // Outside a section everything up to the next header is skipped.
    p = std::strchr(p, '[');
    if (p == nullptr) return;
    const char* name = ++p;
    p = std::strchr(p, ']');
    if (p == nullptr) return;
    item.m_key = "";
    item.m_key.append(name, static_cast<int>(p - name));
    ++p;
    Strip(item.m_key, "\r\n");
    if (item.m_key.IsEmpty()) continue;  // "[]" would not read back either

    // The body starts right behind "]" and ends at a "[" outside a value.
    while (*p != '\0' && *p != '[') {
      item.m_label = "";
      while (*p != '\0' && !IsLineEnd(*p) && *p != '[' && !(*p == '=' && !item.m_label.IsEmpty())) {
        if (*p != ' ') item.m_label.append(*p);
        ++p;
      }
      if (*p == '[') break;  // the pending name is dropped
      item.m_value = "";
      if (*p == '=') {
        const char* value = ++p;
        while (*p != '\0' && !IsLineEnd(*p)) ++p;
        item.m_value.append(value, static_cast<int>(p - value));
      }
      if (!item.m_label.IsEmpty()) {
        ReserveForOneMore(m_itmes);
        m_itmes.Add(item);
      }
      if (IsLineEnd(*p)) ++p;
    }
  }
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
    for (int i = 0; ok && i < m_itmes.GetSize(); ++i) {
      const CFileINI_ITEM& item = m_itmes.GetAt(i);
      const char* section = TextOf(item.m_key);
      if (i == 0 || !Same(m_itmes.GetAt(i - 1).m_key, section)) {
        ok = WriteLine(out, "[", section, "]", "\r\n");
      }
      ok = ok && WriteLine(out, TextOf(item.m_label), "=", TextOf(item.m_value), "\r\n");
    }
  }
  return ok && out.Commit();
}

// ---- lookups (lock held by the caller) ----

int CFileINI::IndexOf(const char* key, const char* label) {
  if (key == nullptr || label == nullptr) return -1;
  for (int i = 0; i < m_itmes.GetSize(); ++i) {
    const CFileINI_ITEM& item = m_itmes.GetAt(i);
    if (Same(item.m_key, key) && Same(item.m_label, label)) return i;
  }
  return -1;
}

int CFileINI::FirstOfSection(const char* key) {
  if (key == nullptr) return -1;
  for (int i = 0; i < m_itmes.GetSize(); ++i) {
    if (Same(m_itmes.GetAt(i).m_key, key)) return i;
  }
  return -1;
}

const char* CFileINI::ValueOf(const char* key, const char* label) {
  const int index = IndexOf(key, label);
  return index < 0 ? nullptr : TextOf(m_itmes.GetAt(index).m_value);
}

// ---- reading ----

const char* CFileINI::FindValue(CFileINI_ITEM*, const char* key, const char* label) {
  CSessionGuard guard(*this);
  return ValueOf(key, label);
}

int CFileINI::FindValueGetIndex(const char* key, const char* label) {
  CSessionGuard guard(*this);
  return IndexOf(key, label);
}

int CFileINI::FindIndexKey(const char* key) {
  CSessionGuard guard(*this);
  return FirstOfSection(key);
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

const char* CFileINI::GetString(String& buff, const char* key, const char* label,
                                const char* defautl) {
  {
    CSessionGuard guard(*this);
    const char* value = ValueOf(key, label);
    buff = value != nullptr ? value : defautl;
  }
  return TextOf(buff);
}

const char* CFileINI::GetStringBySearch(String& buff, const char* label, const char* key,
                                        const char* defautl) {
  if (label == nullptr) return nullptr;
  if (key != nullptr) return GetString(buff, key, label, defautl);
  {
    CSessionGuard guard(*this);
    const char* found = defautl;
    for (int i = 0; i < m_itmes.GetSize(); ++i) {
      const CFileINI_ITEM& item = m_itmes.GetAt(i);
      if (Same(item.m_label, label)) {
        found = TextOf(item.m_value);
        break;
      }
    }
    buff = found;
  }
  return TextOf(buff);
}

bool CFileINI::IsKeyExist(const char* key, const char* label) {
  CSessionGuard guard(*this);
  return IndexOf(key, label) >= 0;
}

void CFileINI::GetItemesKey(VX_Array* tarray, const char* key) {
  if (tarray == nullptr) return;
  CSessionGuard guard(*this);
  for (int i = 0; i < m_itmes.GetSize(); ++i) {
    const CFileINI_ITEM& item = m_itmes.GetAt(i);
    if (key == nullptr || Same(item.m_key, key)) {
      tarray->AddValueS(TextOf(item.m_label), TextOf(item.m_value));
    }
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
  const char* key = TextOf(item.m_key);
  CSessionGuard guard(*this);
  const int existing = IndexOf(key, TextOf(item.m_label));
  if (existing >= 0) {
    m_itmes.GetAt(existing).m_value = item.m_value;
    return;
  }
  const int first = FirstOfSection(key);
  ReserveForOneMore(m_itmes);
  if (first < 0) {
    m_itmes.Add(item);
  } else {
    m_itmes.InsertAt(first, item, 1);
  }
}

void CFileINI::DeleteKey(const char* key, const char* label) {
  CSessionGuard guard(*this);
  const int index = IndexOf(key, label);
  if (index >= 0) m_itmes.RemoveAt(index, 1);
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
