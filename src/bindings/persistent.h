#pragma once

#include <atomic>

#include "base/criticalsession.h"
#include "base/str.h"
#include "base/vector.h"

// How the registry makes and destroys the objects of one type text.
struct PersistentType {
  const char* name;
  void* (*create)();
  void (*destroy)(void*);
};

// Adds a type text that CreatePersistentOBJ accepts ("CDB_Ram", "VX_Flag" and
// "VX_FileCfg" are known from the start). For the start-up of the daemon,
// before scripts run; false when the table is full or the text is known.
bool RegisterPersistentType(const PersistentType& type);

// One named object of the registry. It is freed when the registry has let it
// go and no script run holds it any more.
class OBJ_PERSISTEN {
public:
  OBJ_PERSISTEN() = default;
  ~OBJ_PERSISTEN();
  OBJ_PERSISTEN(const OBJ_PERSISTEN&) = delete;
  OBJ_PERSISTEN& operator=(const OBJ_PERSISTEN&) = delete;

  // Stores the name and type text and makes the object (none for an unknown
  // type text).
  void SetType(const char* name, const char* nameobj);
  // Destroys the object, if any.
  void SetFree();

  String m_name;
  String m_type;
  void* m_pobj = nullptr;
  bool m_allocato = false;

private:
  friend class VX_Brevant_kernel;
  friend class CPersistentUses;

  void Acquire() { m_users.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; the last one frees the record and its object.
  void Release();

  void (*m_destroy)(void*) = nullptr;
  // The registry's own reference plus one per script run holding the object.
  std::atomic<int> m_users{1};
};

// The persistent objects one script run has taken from the registry. They
// stay alive until this holder is destroyed (when the run ends), even when a
// script on another thread deletes them from the registry meanwhile.
class CPersistentUses {
public:
  CPersistentUses() = default;
  ~CPersistentUses();
  CPersistentUses(const CPersistentUses&) = delete;
  CPersistentUses& operator=(const CPersistentUses&) = delete;

private:
  friend class VX_Brevant_kernel;
  void Hold(OBJ_PERSISTEN* record);

  Vector<OBJ_PERSISTEN*> m_held;
};

// The daemon's registry of named native objects that outlive script runs and
// are shared between threads. Records are found by name and type text, and
// deleted by name alone (the oldest first). The objects guard themselves; the
// registry's lock covers only its list. Hosts pass the holder of the running
// script, so that a deletion never frees an object a script still uses.
class VX_Brevant_kernel : public CCriticalSession {
public:
  VX_Brevant_kernel() = default;
  // Lets go of every record in creation order; objects still held by a
  // script run are freed when that run ends.
  ~VX_Brevant_kernel();
  VX_Brevant_kernel(const VX_Brevant_kernel&) = delete;
  VX_Brevant_kernel& operator=(const VX_Brevant_kernel&) = delete;

  // The object named name of type nameobj; null when there is none.
  void* GetPersistentOBJ(const char* name, const char* nameobj, CPersistentUses* user = nullptr);
  // The existing object, or a new one; null for a null argument or an
  // unknown type text (case matters).
  void* CreatePersistentOBJ(const char* name, const char* nameobj, CPersistentUses* user = nullptr);
  // Removes the oldest record of that name, of any type.
  void DeletePersistentOBJ(const char* name);

  // The lookups behind the methods above; the caller holds the lock.
  OBJ_PERSISTEN* FindObj(const char* name, const char* nameobj);
  int FindObjIndex(const char* name);

private:
  static void* Handed(OBJ_PERSISTEN* record, CPersistentUses* user);

  Vector<OBJ_PERSISTEN*> m_objs;
};
