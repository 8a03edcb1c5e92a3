#pragma once

#include "base/tree.h"

// The data part of a map node: one value, default-initialised (zero or null
// for plain and pointer types).
template <class Type>
class MapData {
public:
  Type data;

  MapData() : data() {}
  MapData(const MapData& other) : data() { data = other.data; }
  virtual ~MapData() {}
  MapData& operator=(const MapData& other) {
    data = other.data;
    return *this;
  }
};

// Ordered associative array; `operator[]` finds or inserts a key.
template <class Key, class Type>
class Map : public Tree<Key, MapData<Type>> {
public:
  Map() {}
  Map(const Map& other) : Tree<Key, MapData<Type>>(other) {}
  virtual ~Map() {}
  Map& operator=(const Map& other) {
    Tree<Key, MapData<Type>>::operator=(other);
    return *this;
  }

  Type& operator[](const Key& key) {
    int change = 0;
    return this->append_proc(key, this->root, nullptr, change)->data;
  }
};
