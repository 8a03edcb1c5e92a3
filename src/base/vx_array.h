#pragma once

#include "base/map.h"
#include "base/str.h"
#include "base/vector.h"

// The ordered key/value array through which native code and scripts exchange
// records. Keys are texts; a value is a text or raw bytes with a length.
// Index reading counts in ascending key order (byte order of the keys), except
// GetByIndexB, which counts in the order keys were first added.
//
// Pointers handed out (GetKeyByIndex, GetB, GetByIndexB, Find, GetS) stay
// valid until that entry is replaced, the array is reset or destroyed.
class VX_Array {
public:
  // Largest raw value AddValueB accepts, in bytes.
  static constexpr int kMaxBytes = 11048576;

  VX_Array();
  VX_Array(const VX_Array& other);
  VX_Array& operator=(const VX_Array& other);
  virtual ~VX_Array();

  void AddValueS(const char* key, const char* value);
  // A value of 0 leaves the array unchanged (neither creates nor overwrites).
  void AddValueI(const char* key, int value);
  // A value of 0.0 leaves the array unchanged; NaN is stored as its text.
  void AddValueF(const char* key, float value);
  void AddValueB(const char* key, const void* value, int len);

  const char* GetS(const char* key);
  int GetI(const char* key);
  float GetF(const char* key);
  void* GetB(const char* key);
  int GetLenValue(const char* key);

  const char* GetByIndexS(int index);
  int GetByIndexI(int index);
  float GetByIndexF(int index);
  void* GetByIndexB(int index);

  int GetRecordCount() const;
  const char* GetKeyByIndex(int index);
  int GetIndexByKey(const char* key);
  void Merge(VX_Array* arr);
  int KeyExists(const char* key);
  void Reset();
  // The value's text, or null when the key is absent.
  const char* Find(const char* key);

private:
  // Entry addresses stay put: entries are only ever added or all dropped.
  struct Entry {
    const String* key;
    String* value;
  };

  String* Lookup(const char* key);
  // The entry's value, created (and appended to the insertion order) when new.
  String& Slot(const char* key);
  Vector<Entry>& KeyOrder();
  bool InRange(int index) const { return index >= 0 && index < GetRecordCount(); }

  Map<String, String> m_dati;
  Vector<Entry> m_dati_index;
  // Entries in key order, rebuilt on demand after a new key arrives, so that
  // walking the array by index costs O(n) overall instead of O(n^2).
  Vector<Entry> m_key_order;
  bool m_key_order_valid;
};
