#pragma once

#include <string_view>
#include <vector>

#include "base/criticalsession.h"
#include "base/ini_entries.h"
#include "base/str.h"
#include "base/win_compatible.h"

class VX_Array;

// One entry of an INI file: section, name and value.
class CFileINI_ITEM {
public:
  CFileINI_ITEM() = default;
  CFileINI_ITEM(const CFileINI_ITEM& other) { *this = other; }
  CFileINI_ITEM& operator=(const CFileINI_ITEM& other);

  String m_key;
  String m_label;
  String m_value;
};

template <>
struct is_carray_relocatable<CFileINI_ITEM> : std::true_type {};

// An INI text held as an ordered list of entries: loaded from a file or a
// text, read and changed by section and entry name, saved back whole.
//
// Syntax: "[section]" headers, each closed on its own line (a line with "["
// outside a value and no "]" behind it is no header: it is skipped and its
// number kept, and the section goes on); "name=value" lines ended by CR, LF
// or the end of the text. Blanks are dropped from names and before the value; the first
// character behind "=" always belongs to the value (so "x= a" keeps " a"),
// and the rest of the line is taken literally, "=" included. There is no
// comment syntax. Names compare case-sensitively.
//
// Every public operation holds the object's lock for its whole work. Texts
// returned by FindValue point into an entry and stay valid only while no
// thread changes the entries; GetString copies under the lock.
class CFileINI : public CCriticalSession {
public:
  CFileINI();
  ~CFileINI();

  CFileINI(const CFileINI&) = delete;
  CFileINI& operator=(const CFileINI&) = delete;

  bool Load(const char* filename);
  bool LoadBuffer(const char* buffer);
  bool Elaborate(const char* buffer);
  // Replaces the file as a whole (temporary file, fsync, rename); false, with
  // the old file untouched, when anything fails.
  bool Save(const char* filename);
  // Replaces the entries (and the file name) with a copy of other's, so a
  // change can be prepared aside and saved before it replaces the original.
  void CopyFrom(CFileINI& other);
  // The numbers (from 1) of the lines the last load skipped as unclosed
  // section headers, counted in the file as it is.
  std::vector<int> SkippedLines();
  // Text the last Load did not read because a NUL byte stood before it: the
  // rest of the 1024-byte block the NUL was read in.
  struct NulLoss {
    int line;   // the line of the NUL byte, from 1
    int bytes;  // the bytes not read, the NUL included
  };
  std::vector<NulLoss> NulLosses();

  const char* FindValue(CFileINI_ITEM* titem, const char* key, const char* label);
  int FindValueGetIndex(const char* key, const char* label);
  int FindIndexKey(const char* key);
  int GetInt(const char* key, const char* label, int defautl);
  float GetDouble(const char* key, const char* label, float defautl);
  const char* GetString(String& buff, const char* key, const char* label, const char* defautl);
  const char* GetStringBySearch(String& buff, const char* label, const char* key, const char* defautl);
  bool IsKeyExist(const char* key, const char* label);
  // Calls visit(name, value) for every entry of the section in file order,
  // with the lock held: one walk instead of a look-up per name. The texts
  // are valid during the call only.
  template <class Visit>
  void ForEachInSection(const char* key, Visit visit) {
    if (key == nullptr) return;
    CSessionGuard guard(*this);
    m_itmes.ForEachInSection(key, [&visit](const IniEntries::Entry& entry) {
      visit(std::string_view(entry.label), std::string_view(entry.value));
    });
  }
  void GetItemesKey(VX_Array* tarray, const char* key);

  void WriteString(const char* key, const char* label, const char* value);
  void WriteInt(const char* key, const char* label, int value);
  void WriteDouble(const char* key, const char* label, float value);
  // Adds or updates one entry. CR, LF and NUL are removed from all three
  // texts, "]" from the section and "[" from the name, so no text can forge
  // a line or a section.
  void RegisterItme(CFileINI_ITEM& item);
  void DeleteKey(const char* key, const char* label);

  int LoadScript(const char* filename);
  int SaveScript(const char* filename);
  // The text stays valid until the same thread's next ReadVar.
  const char* ReadVar(const char* key, const char* label);
  void WriteVar(const char* key, const char* label, const char* value);
  int IsKeyExistScript(const char* key, const char* label);
  void DeleteKeyScript(const char* key, const char* label);
  int GetItemesKeyScript(VX_Array* tarray, const char* key);

private:
  // The helpers below expect the lock to be held.
  const char* ValueOf(const char* key, const char* label);
  void Parse(const char* buffer);

  String m_filename;
  IniEntries m_itmes;
  std::vector<int> m_skipped_lines;
  std::vector<NulLoss> m_nul_losses;
};

// The lines that tell the operator what the last Load of ini skipped: each
// unclosed header line and each text lost to a NUL byte, named as
// "<what> <path> line <n> ...".
std::vector<String> SkippedTextNotes(CFileINI& ini, const char* what, const char* path);
