// CArray: the array of the lists the services build and drain. Its storage
// is raw: only the first m_nSize slots hold constructed elements, and
// elements are moved as raw bytes whenever the storage changes or they shift.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>

// Whether a type survives being moved as raw bytes (no pointer into itself,
// no address registered elsewhere). Plain types qualify on their own; a class
// type that qualifies says so after its definition:
//   template <> struct is_carray_relocatable<String> : std::true_type {};
// Library containers and strings that point into themselves never qualify.
template <class T>
struct is_carray_relocatable : std::is_trivially_copyable<T> {};

template <class TYPE, class ARG_TYPE>
class CArray {
public:
  CArray() = default;
  // A copy would share the storage and free it twice.
  CArray(const CArray&) = delete;
  CArray& operator=(const CArray&) = delete;

  ~CArray() {
    static_assert(is_carray_relocatable<TYPE>::value,
                  "CArray moves its elements as raw bytes; declare is_carray_relocatable for this type");
    if (m_pData == nullptr) return;
    Destroy(0, m_nSize);
    Release(m_pData);
  }

  int GetSize() const { return m_nSize; }
  int GetCount() const { return m_nSize; }
  int GetUpperBound() const { return m_nSize - 1; }

  void SetSize(int nNewSize, int nGrowBy = -1) {
    static_assert(is_carray_relocatable<TYPE>::value,
                  "CArray moves its elements as raw bytes; declare is_carray_relocatable for this type");
    static_assert(alignof(TYPE) <= alignof(std::max_align_t), "CArray storage comes from the C heap");
    if (nGrowBy >= 0) m_nGrowBy = nGrowBy;
    if (nNewSize < 0) return;
    if (nNewSize == 0) {
      if (m_pData != nullptr) {
        Destroy(0, m_nSize);
        Release(m_pData);
      }
      m_pData = nullptr;
      m_nSize = m_nMaxSize = 0;
      return;
    }
    if (m_pData == nullptr) {
      const int slots = std::max(m_nGrowBy, nNewSize);
      m_pData = Reserve(nullptr, slots);
      m_nMaxSize = slots;
      Construct(0, nNewSize);
    } else if (nNewSize <= m_nMaxSize) {
      if (nNewSize > m_nSize)
        Construct(m_nSize, nNewSize);
      else
        Destroy(nNewSize, m_nSize);
    } else {
      const int step = m_nGrowBy > 0 ? m_nGrowBy : std::clamp(m_nSize / 8, 4, 64);
      const int slots = std::max(nNewSize, m_nMaxSize + step);
      m_pData = Reserve(m_pData, slots);
      m_nMaxSize = slots;
      Construct(m_nSize, nNewSize);
    }
    m_nSize = nNewSize;
  }

  void FreeExtra() {
    if (m_nSize == m_nMaxSize) return;
    if (m_nSize > 0) {
      m_pData = Reserve(m_pData, m_nSize);
    } else {
      Release(m_pData);
      m_pData = nullptr;
    }
    m_nMaxSize = m_nSize;
  }

  void RemoveAll() { SetSize(0, -1); }

  // Indexes wrap at the size. An empty array and a negative index have no
  // element to give; both are reported to the engine.
  TYPE& GetAt(int i) { return m_pData[Slot(i)]; }
  const TYPE& GetAt(int i) const { return m_pData[Slot(i)]; }
  TYPE* GetAtP(int i) { return m_pData + Slot(i); }
  TYPE& ElementAt(int i) { return m_pData[Slot(i)]; }

  void SetAtGrow(int i, ARG_TYPE v) {
    if (i < 0) return;
    if (i >= m_nSize) {
      if (Holds(v)) {
        // Growth may replace the storage that v lives in.
        TYPE copy(v);
        SetAtGrow(i, copy);
        return;
      }
      SetSize(i + 1, -1);
    }
    m_pData[i] = v;
  }

  int Add(ARG_TYPE v) {
    const int index = m_nSize;
    SetAtGrow(index, v);
    return index;
  }

  void InsertAt(int i, ARG_TYPE v, int nCount = 1) {
    if (i < 0 || nCount < 1) return;
    if (Holds(v)) {
      // Growth and the shift both move the element v refers to.
      TYPE copy(v);
      InsertAt(i, copy, nCount);
      return;
    }
    if (i < m_nSize) {
      const int old_size = m_nSize;
      SetSize(m_nSize + nCount, -1);
      Destroy(old_size, m_nSize);
      std::memmove(static_cast<void*>(m_pData + i + nCount), m_pData + i, Bytes(old_size - i));
      Construct(i, i + nCount);
    } else {
      SetSize(i + nCount, -1);
    }
    for (int k = i; k < i + nCount; ++k) m_pData[k] = v;
  }

  void RemoveAt(int i, int nCount = 1) {
    if (i < 0 || nCount < 1 || nCount > m_nSize - i) return;
    Destroy(i, i + nCount);
    std::memmove(static_cast<void*>(m_pData + i), m_pData + i + nCount, Bytes(m_nSize - i - nCount));
    m_nSize -= nCount;
  }

protected:
  TYPE* m_pData = nullptr;
  int m_nSize = 0;
  int m_nMaxSize = 0;
  int m_nGrowBy = 0;

private:
  static size_t Bytes(int count) { return sizeof(TYPE) * static_cast<size_t>(count); }
  // Elements move as raw bytes, so the C heap may move a whole block: it
  // grows or shrinks where it lies when it can, and is copied otherwise.
  static TYPE* Reserve(TYPE* storage, int slots) {
    void* block = std::realloc(static_cast<void*>(storage), Bytes(slots));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<TYPE*>(block);
  }
  static void Release(TYPE* storage) { std::free(static_cast<void*>(storage)); }

  // New elements are built on zeroed bytes, so plain fields read as zero.
  void Construct(int from, int to) {
    std::memset(static_cast<void*>(m_pData + from), 0, Bytes(to - from));
    for (int k = from; k < to; ++k) ::new (static_cast<void*>(m_pData + k)) TYPE();
  }

  void Destroy(int from, int to) {
    for (int k = from; k < to; ++k) std::destroy_at(m_pData + k);
  }

  int Slot(int i) const {
    if (m_nSize < 1) throw "CArray::GetAt on an empty array";
    if (i < 0) throw "CArray::GetAt with a negative index";
    return i < m_nSize ? i : i % m_nSize;
  }

  bool Holds(const TYPE& v) const {
    return std::less_equal<const TYPE*>()(m_pData, &v) && std::less<const TYPE*>()(&v, m_pData + m_nSize);
  }
};
