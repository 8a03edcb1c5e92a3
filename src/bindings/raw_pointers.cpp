/*
 * Remembers, per thread, the last 256 raw pointers natives handed to scripts, each with its owner,
 * room probe and key. It answers how many bytes may be read at a pointer by calling that probe.
 * NativeCallScope sets the thread's current engine for the length of a checked call and restores
 * the outer one afterwards, so nested calls unwind to the right engine.
 */
#include "bindings/raw_pointers.h"

#include "base/bounds.h"

namespace {

// The latest hand-outs of this thread; an interpreter runs on one thread.
constexpr int kRemembered = 256;

struct HandedOut {
  const void* pointer = nullptr;
  const void* owner = nullptr;
  RawRoomProbe probe = nullptr;
  String key;
};

struct Ring {
  HandedOut entries[kRemembered];
  int next = 0;
};

thread_local Ring g_handed;
thread_local Interpreter* g_engine = nullptr;

HandedOut* Find(const void* pointer) {
  if (pointer == nullptr) return nullptr;
  for (HandedOut& entry : g_handed.entries)
    if (entry.pointer == pointer) return &entry;
  return nullptr;
}

}  // namespace

void NoteRawPointer(const void* pointer, const void* owner, RawRoomProbe probe, const char* key) {
  if (pointer == nullptr || owner == nullptr || probe == nullptr) return;
  // A pointer handed out again takes its latest owner.
  HandedOut* entry = Find(pointer);
  if (entry == nullptr) {
    entry = &g_handed.entries[g_handed.next];
    // Round-robin: the 257th distinct pointer overwrites the first, whose room then reads as 0.
    g_handed.next = (g_handed.next + 1) % kRemembered;
  }
  entry->pointer = pointer;
  entry->owner = owner;
  entry->probe = probe;
  entry->key = key != nullptr ? key : "";
}

int RawPointerRoom(Interpreter* engine, const void* pointer) {
  const HandedOut* entry = Find(pointer);
  if (entry == nullptr || engine == nullptr) return 0;
  return entry->probe(engine, entry->owner, pointer, entry->key);
}

int ClampRawCount(const void* pointer, long long count) {
  // Outside a NativeCallScope the engine is null, so the room, and with it the clamped count, is
  // 0.
  return clamp_length(0, count, RawPointerRoom(g_engine, pointer));
}

Interpreter* NativeCallEngine() { return g_engine; }

NativeCallScope::NativeCallScope(Interpreter* engine) : m_outer(g_engine) { g_engine = engine; }

NativeCallScope::~NativeCallScope() { g_engine = m_outer; }
