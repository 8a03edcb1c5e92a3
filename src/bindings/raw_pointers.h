#pragma once

#include "base/str.h"

class Interpreter;

// Raw byte pointers carry no size in a script value. A native that hands one
// to a script notes the object that holds the bytes and how to ask it for
// them; a native that takes one back with a count from the script clamps the
// count to what that object holds at that address now. The object must still
// be one the running script holds: a pointer whose object was deleted, or
// that its object dropped or moved since (a rewrite, a reset, a growth), has
// no room, so a stale pointer is never read. A pointer this thread never
// handed out (or handed out long ago) has no room either.

// Bytes that owner holds at pointer, 0 when it holds none there; it checks
// first that owner is an object engine's script holds, and is called only
// then on it. key names the piece of owner the pointer came from, when owner
// holds several.
using RawRoomProbe = int (*)(Interpreter* engine, const void* owner, const void* pointer, const String& key);

void NoteRawPointer(const void* pointer, const void* owner, RawRoomProbe probe, const char* key = nullptr);
// Bytes behind pointer for a native call of engine; 0 when unknown or null.
int RawPointerRoom(Interpreter* engine, const void* pointer);
// count brought into 0 .. the room of pointer for the native call running on
// this thread.
int ClampRawCount(const void* pointer, long long count);

// The engine whose checked native call runs on this thread; null outside one.
Interpreter* NativeCallEngine();

// Marks a native call of engine as running on this thread while it lives.
class NativeCallScope {
public:
  explicit NativeCallScope(Interpreter* engine);
  ~NativeCallScope();
  NativeCallScope(const NativeCallScope&) = delete;
  NativeCallScope& operator=(const NativeCallScope&) = delete;

private:
  Interpreter* m_outer;
};
