#pragma once

// Raw byte pointers carry no size in a script value. Natives that hand one
// to a script note how many bytes lie behind it; natives that take one back
// with a count from the script clamp the count to that room. A pointer this
// thread never handed out (or handed out long ago) has no room at all.
void NoteRawPointer(const void* pointer, int room);
// Bytes known behind pointer; 0 when unknown or null.
int RawPointerRoom(const void* pointer);
// count brought into 0 .. RawPointerRoom(pointer).
int ClampRawCount(const void* pointer, long long count);
