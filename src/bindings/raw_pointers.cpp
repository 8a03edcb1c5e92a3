#include "raw_pointers.h"

#include "bounds.h"

namespace {

// The latest hand-outs of this thread; an interpreter runs on one thread.
constexpr int kRemembered = 256;

struct HandedOut {
  const void* pointer;
  int room;
};

struct Ring {
  HandedOut entries[kRemembered] = {};
  int next = 0;
};

thread_local Ring g_handed;

}  // namespace

void NoteRawPointer(const void* pointer, int room) {
  if (pointer == nullptr) return;
  // A pointer handed out again takes its latest room.
  for (HandedOut& entry : g_handed.entries) {
    if (entry.pointer == pointer) {
      entry.room = room;
      return;
    }
  }
  g_handed.entries[g_handed.next] = {pointer, room};
  g_handed.next = (g_handed.next + 1) % kRemembered;
}

int RawPointerRoom(const void* pointer) {
  if (pointer == nullptr) return 0;
  for (const HandedOut& entry : g_handed.entries)
    if (entry.pointer == pointer) return entry.room;
  return 0;
}

int ClampRawCount(const void* pointer, long long count) { return clamp_length(0, count, RawPointerRoom(pointer)); }
