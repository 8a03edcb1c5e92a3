// Clamping of lengths and indexes that outside data (a script, a peer)
// hands to code that reads or writes memory: whatever is asked, the access
// stays inside the object's real size.
#pragma once

// Bytes that may be accessed from `offset` when `length` are asked of an
// object of `size` bytes: 0 when the offset lies outside [0, size] or the
// length is negative, else at most what is left after the offset.
inline int clamp_length(long long offset, long long length, long long size) {
  if (size <= 0 || offset < 0 || offset > size || length <= 0) return 0;
  long long left = size - offset;
  return static_cast<int>(length < left ? length : left);
}

// `index` brought into [0, size - 1]; -1 for an empty object.
inline int clamp_index(long long index, long long size) {
  if (size <= 0) return -1;
  if (index < 0) return 0;
  return static_cast<int>(index < size ? index : size - 1);
}
