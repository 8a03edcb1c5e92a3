// Vector: the growable array of the script engine and the services.
// Storage is an array of constructed elements; elements enter it by
// assignment and growth is additive (a step of 4 to 64 elements).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

template <class Type>
class Vector {
public:
  class Iterator {
  public:
    Iterator() : ptr(nullptr) {}
    virtual ~Iterator() {}

    int operator==(const Iterator& other) const { return ptr == other.ptr ? 1 : 0; }
    int operator!=(const Iterator& other) const { return ptr != other.ptr ? 1 : 0; }
    int operator-(const Iterator& other) const { return static_cast<int>(ptr - other.ptr); }
    Type& operator*() const { return *ptr; }
    Type* operator->() const { return ptr; }
    Iterator& operator++() {
      ++ptr;
      return *this;
    }

  private:
    friend class Vector;
    explicit Iterator(Type* slot) : ptr(slot) {}

    Type* ptr;
  };

  Vector() = default;
  Vector(const Vector& other) { *this = other; }
  virtual ~Vector() { ReleaseStorage(data); }

  Vector& operator=(const Vector& other) {
    if (&other == this) return *this;
    if (other.length > capacity) {
      Type* fresh = MakeStorage(other.length);
      ReleaseStorage(data);
      data = fresh;
      capacity = other.length;
    }
    length = other.length;
    const Type* source = other.data;  // copied, never moved from
    Transfer(data, source, length);
    return *this;
  }

  // Indexes wrap at the capacity. Only a vector without storage and a
  // negative index have no slot to give; both are reported to the engine.
  Type& operator[](int i) { return data[Slot(i)]; }
  const Type& operator[](int i) const { return data[Slot(i)]; }

  Iterator begin() { return Iterator(data); }
  Iterator end() { return Iterator(data + length); }

  int size() const { return length; }
  int GetCapacity() const { return capacity; }

  void resize(int n) {
    if (n < 0) return;
    if (n > capacity) Reallocate(n);
    length = n;
  }

  void clear() { length = 0; }

  void FreeExtra() {
    const int step = m_cangrow;
    if (capacity - step > length + step / 16) Reallocate(length + step);
  }

  void FreeMemory() {
    if (length >= 1) return;
    ReleaseStorage(data);
    data = nullptr;
    capacity = 0;
  }

  Iterator find(const Type& value) {
    for (int k = 0; k < length; ++k)
      if (data[k] == value) return Iterator(data + k);
    return end();
  }

  void append(const Type& value) {
    if (length < capacity) {
      data[length++] = value;
      return;
    }
    if (InStorage(value)) {
      // Growth replaces the storage that value lives in.
      Type copy;
      copy = value;
      append(copy);
      return;
    }
    const int old = length;
    if (old > 0) m_cangrow = std::clamp(old / 8, 4, 64);
    resize(old + m_cangrow + 1);
    length = old + 1;
    data[old] = value;
  }

  void remove() {
    if (length > 0) --length;
  }

  // Shifts the tail down by assignment; the former last element keeps its
  // slot, so only the last source is copied rather than moved.
  void remove(int i) {
    if (i < 0 || i >= length) return;
    if (i < length - 1) {
      Transfer(data + i, data + i + 1, length - 2 - i);
      data[length - 2] = data[length - 1];
    }
    --length;
  }

  void remove(const Iterator& it) { remove(it - begin()); }

protected:
  int length = 0;
  int capacity = 0;
  Type* data = nullptr;
  int m_cangrow = 4;

private:
  int Slot(int i) const {
    if (capacity < 1) throw "Vector::operator[] on a vector without storage";
    if (i < 0) throw "Vector::operator[] with a negative index";
    return i < capacity ? i : i % capacity;
  }

  bool InStorage(const Type& value) const {
    return std::less_equal<const Type*>()(data, &value) && std::less<const Type*>()(&value, data + capacity);
  }

  // Assigns count elements upward from source to target (ranges may
  // overlap only with target below source). A const source is copied; a
  // mutable one is about to be dropped or overwritten, so it is moved.
  template <class Source>
  static void Transfer(Type* target, Source* source, int count) {
    if (count <= 0) return;
    if constexpr (std::is_trivially_copyable_v<Type>) {
      std::memmove(static_cast<void*>(target), source, sizeof(Type) * count);
    } else {
      using Value = std::conditional_t<std::is_const_v<Source>, const Type&, Type&&>;
      for (int k = 0; k < count; ++k) target[k] = static_cast<Value>(source[k]);
    }
  }

  // Plain elements live in C heap blocks, so that growth can extend a block
  // where it lies instead of copying it; the capacities are the same.
  static constexpr bool kPlain = std::is_trivially_copyable_v<Type> &&
                                 std::is_trivially_default_constructible_v<Type> &&
                                 alignof(Type) <= alignof(std::max_align_t);

  static Type* MakeStorage(int slots) {
    if constexpr (kPlain) {
      void* block = std::calloc(slots, sizeof(Type));
      if (block == nullptr) throw std::bad_alloc();
      return static_cast<Type*>(block);
    } else {
      return new Type[slots]();
    }
  }

  static void ReleaseStorage(Type* storage) {
    if constexpr (kPlain)
      std::free(storage);
    else
      delete[] storage;
  }

  // New storage of exactly slots elements, holding the first length ones.
  void Reallocate(int slots) {
    if constexpr (kPlain) {
      void* block = std::realloc(data, sizeof(Type) * slots);
      if (block == nullptr) throw std::bad_alloc();
      data = static_cast<Type*>(block);
      if (slots > capacity) std::memset(static_cast<void*>(data + capacity), 0, sizeof(Type) * (slots - capacity));
    } else {
      std::unique_ptr<Type[]> fresh(new Type[slots]());
      Transfer(fresh.get(), data, length);
      delete[] data;
      data = fresh.release();
    }
    capacity = slots;
  }
};

// Appends with geometric growth: the vector's own growth is additive, which
// turns a million appends into quadratic copying. For the large lists that
// fill up in bulk (record indexes, key orders).
template <class T>
void AppendGrowing(Vector<T>& vector, const T& value) {
  const int n = vector.size();
  if (n >= 64 && n == vector.GetCapacity()) {
    vector.resize(n * 2);
    vector.resize(n);
  }
  vector.append(value);
}
