/*
 * Keeps the daemon's registry of named native objects. A lazily built type table maps type texts
 * to factory and destroyer pairs. Each record counts its users atomically: one reference belongs
 * to the registry's list and one to each script-run holder that took it, so a record is freed when
 * the last of these lets go. The list is guarded by the kernel's session lock, the type table by
 * its own mutex.
 */
#include "bindings/persistent.h"

#include <cstring>
#include <mutex>

#include "base/db_ram.h"
#include "base/fileini.h"
#include "bindings/vx_flag.h"

namespace {

// Type-erased factory and destroyer, so table rows and records hold plain function pointers
// whatever the object type.
template <class T>
void* Make() {
  return new T();
}

template <class T>
void Destroy(void* object) {
  delete static_cast<T*>(object);
}

constexpr int kMaxTypes = 16;

struct TypeTable {
  std::mutex lock;
  PersistentType rows[kMaxTypes] = {
      {"CDB_Ram", Make<CDB_RAM>, Destroy<CDB_RAM>},
      {"VX_Flag", Make<VX_Flag>, Destroy<VX_Flag>},
      {"VX_FileCfg", Make<CFileINI>, Destroy<CFileINI>},
  };
  int count = 3;

  const PersistentType* Find(const char* name) {
    for (int i = 0; i < count; ++i)
      if (std::strcmp(rows[i].name, name) == 0) return &rows[i];
    return nullptr;
  }
};

// A function-local static is built on first use, and C++ constructs it once even when first calls
// race.
TypeTable& Types() {
  static TypeTable table;
  return table;
}

}  // namespace

bool RegisterPersistentType(const PersistentType& type) {
  TypeTable& types = Types();
  std::lock_guard<std::mutex> guard(types.lock);
  if (type.name == nullptr || type.create == nullptr || type.destroy == nullptr) return false;
  // Duplicate texts are refused because Find returns the first matching row, so a later row of the
  // same text could never be reached.
  if (types.count == kMaxTypes || types.Find(type.name) != nullptr) return false;
  types.rows[types.count++] = type;
  return true;
}

// ---------------------------------------------------------------- records

OBJ_PERSISTEN::~OBJ_PERSISTEN() {
  if (m_pobj != nullptr) SetFree();
}

void OBJ_PERSISTEN::SetType(const char* name, const char* nameobj) {
  m_name = name;
  m_type = nameobj;
  m_allocato = true;
  if (nameobj == nullptr) return;
  TypeTable& types = Types();
  std::lock_guard<std::mutex> guard(types.lock);
  if (const PersistentType* type = types.Find(nameobj)) {
    // An unknown type text leaves m_pobj null, which CreatePersistentOBJ takes as the signal to
    // discard the record.
    m_pobj = type->create();
    m_destroy = type->destroy;
  }
}

void OBJ_PERSISTEN::SetFree() {
  if (m_pobj != nullptr) m_destroy(m_pobj);
  m_pobj = nullptr;
  m_allocato = false;
}

void OBJ_PERSISTEN::Release() {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
  // Example: created 1, held by a run 2, deleted from the registry 1, run ends 0 and the record is
  // deleted.
  if (m_users.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

CPersistentUses::~CPersistentUses() {
  for (OBJ_PERSISTEN* record : m_held) record->Release();
}

void CPersistentUses::Hold(OBJ_PERSISTEN* record) {
  // A script that asks for the same object in a loop holds it once.
  if (m_held.find(record) != m_held.end()) return;
  record->Acquire();
  m_held.append(record);
}

// ---------------------------------------------------------------- registry

VX_Brevant_kernel::~VX_Brevant_kernel() {
  for (OBJ_PERSISTEN* record : m_objs) record->Release();
}

void* VX_Brevant_kernel::Handed(OBJ_PERSISTEN* record, CPersistentUses* user) {
  if (record == nullptr) return nullptr;
  if (user != nullptr) user->Hold(record);
  return record->m_pobj;
}

void* VX_Brevant_kernel::GetPersistentOBJ(const char* name, const char* nameobj, CPersistentUses* user) {
  if (name == nullptr || nameobj == nullptr) return nullptr;
  CSessionGuard guard(*this);
  // Handed runs under the lock, so the holder's reference is taken before a deletion on another
  // thread can drop the registry's one.
  return Handed(FindObj(name, nameobj), user);
}

void* VX_Brevant_kernel::CreatePersistentOBJ(const char* name, const char* nameobj, CPersistentUses* user) {
  if (name == nullptr || nameobj == nullptr) return nullptr;
  CSessionGuard guard(*this);
  if (OBJ_PERSISTEN* found = FindObj(name, nameobj)) return Handed(found, user);
  auto* record = new OBJ_PERSISTEN();
  record->SetType(name, nameobj);
  if (record->m_pobj == nullptr) {
    delete record;
    return nullptr;
  }
  m_objs.append(record);
  return Handed(record, user);
}

void VX_Brevant_kernel::DeletePersistentOBJ(const char* name) {
  if (name == nullptr) return;
  OBJ_PERSISTEN* record = nullptr;
  {
    CSessionGuard guard(*this);
    const int index = FindObjIndex(name);
    if (index < 0) return;
    record = m_objs[index];
    // Once off the list no lookup can hand the record out, and the registry's reference is dropped
    // after the guard's scope ends.
    m_objs.remove(index);
  }
  // Outside the lock: freeing a large store takes a while.
  record->Release();
}

OBJ_PERSISTEN* VX_Brevant_kernel::FindObj(const char* name, const char* nameobj) {
  for (OBJ_PERSISTEN* record : m_objs)
    if (record->m_name == name && record->m_type == nameobj) return record;
  return nullptr;
}

int VX_Brevant_kernel::FindObjIndex(const char* name) {
  for (int i = 0; i < m_objs.size(); ++i)
    if (m_objs[i]->m_name == name) return i;
  return -1;
}
