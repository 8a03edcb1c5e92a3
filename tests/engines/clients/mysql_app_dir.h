// An application directory whose "libdll/libmysql.so" is a link to a given
// client library (or absent), set as the process's application directory.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/utility.h"
#include "tests/base/scratch_dir.h"

class MySqlAppDir {
public:
  // library: the file the link points to; "" leaves the folder empty.
  explicit MySqlAppDir(const std::string& library) {
    mkdir(m_dir.Path("libdll").c_str(), 0755);
    if (!library.empty()) symlink(library.c_str(), LibraryPath().c_str());
    SetAppPath(m_dir.Root().c_str());
  }
  std::string LibraryPath() const { return m_dir.Path("libdll/libmysql.so"); }
  const ScratchDir& Dir() const { return m_dir; }

private:
  ScratchDir m_dir;
};
