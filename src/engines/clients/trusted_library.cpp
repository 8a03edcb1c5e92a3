/*
 * Decides whether a library file may be loaded. It checks ownership and group or other write bits
 * on the resolved file, on its real folder, and on the folder of the path as given.
 */
#include "engines/clients/trusted_library.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

bool SafeOwnerAndMode(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  // A file owned by anyone but root or the effective user is rejected, even when nobody else can
  // write it.
  if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // A bare file name lies in the current folder.
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool IsTrustedLibraryFile(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  char resolved[PATH_MAX];
  if (realpath(path, resolved) == nullptr) return false;
  const std::string real(resolved);
  return SafeOwnerAndMode(real) && SafeOwnerAndMode(FolderOf(real)) && SafeOwnerAndMode(FolderOf(path));
}
