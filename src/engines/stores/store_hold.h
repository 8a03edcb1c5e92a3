// Holds a record store's transaction lock for a scope, so that a record found
// by key is read or changed before any save can renumber or free it.
#pragma once

#include "base/db_ram.h"

class StoreHold {
public:
  explicit StoreHold(CDB_RAM& store) : m_store(store) { m_store.BiginTranstion(); }
  ~StoreHold() { m_store.EndTransation(); }
  StoreHold(const StoreHold&) = delete;
  StoreHold& operator=(const StoreHold&) = delete;

  // The live record with exactly this key, null when absent. Valid only
  // while the hold lasts.
  CDB_RAM::RECORD* Find(const char* key) { return m_store.GetByIndexPtr(m_store.Find(key, 0)); }

private:
  CDB_RAM& m_store;
};
