/*
 * Stores text or byte values under text keys in a Map, with two Entry vectors pointing into the
 * map's nodes. Slot appends to m_dati_index the first time a key is created, which gives insertion
 * order. KeyOrder rebuilds m_key_order from the map's iteration order after a new key clears
 * m_key_order_valid. Writes go through Slot, keyed reads go through Lookup, and index reads go
 * through KeyOrder, except GetByIndexB.
 */
#include "base/vx_array.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/textnum.h"

namespace {

// Shared target for every null or missing text, so a value with no data still reads as a valid
// pointer.
const char kNoText[] = "";

void* NoBytes() { return const_cast<char*>(kNoText); }

const char* TextOf(const String& s) { return s.GetData() != nullptr ? s.GetData() : kNoText; }

}  // namespace

VX_Array::VX_Array() : m_key_order_valid(false) {}

// Delegates to the default constructor first, so m_key_order_valid is set before the assignment
// calls Reset.
VX_Array::VX_Array(const VX_Array& other) : VX_Array() { *this = other; }

VX_Array::~VX_Array() {}

VX_Array& VX_Array::operator=(const VX_Array& other) {
  if (this == &other) return *this;
  Reset();
  // Rebuilt in the source's insertion order so the copy's index designates
  // its own values.
  for (int i = 0; i < other.m_dati_index.size(); ++i) {
    const Entry& from = other.m_dati_index[i];
    Slot(TextOf(*from.key)) = *from.value;
  }
  return *this;
}

String& VX_Array::Slot(const char* key) {
  const int before = m_dati.size();
  const String k(key);
  String& value = m_dati[k];
  // A grown size is the only sign that operator[] created the entry. The second find fetches the
  // node, so the new Entry can point at the key and value stored in the map.
  if (m_dati.size() != before) {
    auto it = m_dati.find(k);
    AppendGrowing(m_dati_index, Entry{&it->key, &it->data});
    m_key_order_valid = false;
  }
  return value;
}

String* VX_Array::Lookup(const char* key) {
  if (key == nullptr) return nullptr;
  auto it = m_dati.find(String(key));
  return it == m_dati.end() ? nullptr : &it->data;
}

void VX_Array::AddValueS(const char* key, const char* value) {
  if (key == nullptr || value == nullptr) return;
  Slot(key) = value;
}

void VX_Array::AddValueI(const char* key, int value) {
  if (key == nullptr || value == 0) return;
  // Printed locally: String::Format would leave a 4 KB scratch buffer in
  // every stored value.
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  Slot(key) = text;
}

void VX_Array::AddValueF(const char* key, float value) {
  // -0.0f compares equal to 0.0f, so it is skipped as well. %g keeps six significant digits, so
  // 1234567.0f is stored as 1.23457e+06.
  if (key == nullptr || value == 0.0f) return;
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  Slot(key) = text;
}

void VX_Array::AddValueB(const char* key, const void* value, int len) {
  if (key == nullptr || value == nullptr || len < 1 || len > kMaxBytes) return;
  Slot(key).SetBuffer(static_cast<const char*>(value), len);
}

const char* VX_Array::Find(const char* key) {
  String* value = Lookup(key);
  return value == nullptr ? nullptr : TextOf(*value);
}

const char* VX_Array::GetS(const char* key) {
  const char* text = Find(key);
  return text != nullptr ? text : kNoText;
}

int VX_Array::GetI(const char* key) { return TextToInt(GetS(key)); }

float VX_Array::GetF(const char* key) { return TextToFloat(GetS(key)); }

void* VX_Array::GetB(const char* key) {
  String* value = Lookup(key);
  // An absent key or a value with no data yields the shared empty pointer, never null.
  return value != nullptr && value->GetData() != nullptr ? value->GetData() : NoBytes();
}

int VX_Array::GetLenValue(const char* key) {
  String* value = Lookup(key);
  return value == nullptr ? 0 : value->GetRealBufferSize();
}

Vector<VX_Array::Entry>& VX_Array::KeyOrder() {
  // Example: after adding key b and then key a, m_dati_index holds b,a while the rebuilt order
  // holds a,b.
  if (!m_key_order_valid) {
    m_key_order.resize(m_dati.size());
    int i = 0;
    for (auto it = m_dati.begin(); it != m_dati.end(); ++it) m_key_order[i++] = Entry{&it->key, &it->data};
    m_key_order_valid = true;
  }
  return m_key_order;
}

const char* VX_Array::GetKeyByIndex(int index) {
  if (!InRange(index)) return nullptr;
  return TextOf(*KeyOrder()[index].key);
}

const char* VX_Array::GetByIndexS(int index) {
  if (!InRange(index)) return kNoText;
  return TextOf(*KeyOrder()[index].value);
}

int VX_Array::GetByIndexI(int index) { return InRange(index) ? TextToInt(GetByIndexS(index)) : 0; }

float VX_Array::GetByIndexF(int index) { return InRange(index) ? TextToFloat(GetByIndexS(index)) : 0.0f; }

void* VX_Array::GetByIndexB(int index) {
  if (!InRange(index)) return NoBytes();
  String* value = m_dati_index[index].value;
  return value->GetData() != nullptr ? value->GetData() : NoBytes();
}

int VX_Array::GetRecordCount() const { return m_dati.size(); }

int VX_Array::GetIndexByKey(const char* key) {
  if (key == nullptr) return -1;
  Vector<Entry>& order = KeyOrder();
  // Binary search over the key order; String orders keys as unsigned bytes,
  // as strcmp does.
  int low = 0;
  // Keys a, b, c searched for c: mid 1 gives b, which is below c, so low becomes 2; mid 2 then
  // matches and 2 is returned. A null or absent key gives -1.
  int high = GetRecordCount() - 1;
  while (low <= high) {
    const int mid = low + (high - low) / 2;
    const int cmp = std::strcmp(TextOf(*order[mid].key), key);
    if (cmp == 0) return mid;
    if (cmp < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return -1;
}

void VX_Array::Merge(VX_Array* arr) {
  if (arr == nullptr || arr == this) return;
  const int count = arr->GetRecordCount();
  for (int i = 0; i < count; ++i) {
    // Values with a byte length are copied as bytes, so that length is kept; the rest go through
    // AddValueS as text. Keys already present here are overwritten.
    const Entry& from = arr->KeyOrder()[i];
    const char* key = TextOf(*from.key);
    const int bytes = from.value->GetRealBufferSize();
    if (bytes > 0) {
      AddValueB(key, from.value->GetData(), bytes);
    } else {
      AddValueS(key, TextOf(*from.value));
    }
  }
}

int VX_Array::KeyExists(const char* key) { return Lookup(key) != nullptr ? 1 : 0; }

void VX_Array::Reset() {
  m_dati.clear();
  m_dati_index.clear();
  m_key_order.clear();
  m_key_order_valid = false;
}
