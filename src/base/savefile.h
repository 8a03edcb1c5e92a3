#pragma once

#include <cstddef>
#include <cstdio>

#include "base/str.h"

// Replaces a file as a whole without ever leaving it half written: the new
// content goes to a temporary file in the target's folder, and only once every
// write, the flush, fsync and close have succeeded is it renamed over the
// target. Any failure up to the rename leaves the previous file exactly as it
// was; a folder that cannot be synced after the rename fails the save too, as
// the new name may not survive a crash. A save that is abandoned (Commit never
// called or failed) removes its temporary file.
class CSaveFile {
public:
  explicit CSaveFile(const char* target);
  ~CSaveFile();

  CSaveFile(const CSaveFile&) = delete;
  CSaveFile& operator=(const CSaveFile&) = delete;

  // False when the temporary file could not be created.
  bool IsOpen() const { return m_file != nullptr; }

  // Each returns false once anything failed; later writes are ignored.
  bool Write(const void* data, size_t count);
  bool WriteText(const char* text);

  // Moves the content into place; true only when it is durably there.
  bool Commit();

  // The errno of the first failure (0 when none was seen, or when the target
  // is not a regular file).
  int Error() const { return m_error; }

private:
  void Discard();

  String m_target;
  String m_temp;
  FILE* m_file;
  bool m_failed;
  int m_error;
};
