#pragma once

class VX_Array;

// File operations scripts need around the daemon's own files. Paths are used
// as given. A null name gives 0.
class VX_FileSystem {
public:
  // Size of the pieces a copy reads and writes.
  static constexpr unsigned int kCopyChunk = 2048;

  int UnLink(const char* filename);
  // 1 for any path whose status can be read (files, directories, others).
  int FileExists(const char* filename);
  // The same test as FileExists: a plain file counts too.
  int DirExists(const char* pathdir);
  // 1 when the whole file was copied. The destination is replaced only once
  // the copy is complete, so a failed copy leaves it as it was; an existing
  // destination is kept when overwrite is 0, and a file is never copied onto
  // itself.
  int VXCopyFile(const char* filename, const char* newfilename, int overwrite);
  // Empties arr, then adds every entry name ("." and ".." too) as key and
  // value; 1 when the directory was read.
  int ReadDir(const char* pathdir, VX_Array* arr);
  // Bytes, at most INT_MAX; 0 for a missing path.
  int FileSize(const char* filename);
  // Runs cmd through the shell; the raw wait status of system().
  int Exec(const char* cmd);
  // The application directory, "" when none is set.
  const char* AppPath();
};
