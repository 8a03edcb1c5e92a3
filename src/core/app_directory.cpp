#include "core/app_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/str.h"
#include "base/utility.h"

namespace {

// 0 when a file can be made in directory, else the error why not. Root
// passes every permission test, so only making a file finds a read-only
// mount.
int WriteError(const std::string& directory) {
  struct stat st;
  if (stat(directory.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  std::string probe = directory + "/.brevant_write_XXXXXX";
  const int fd = mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  unlink(probe.c_str());
  return 0;
}

}  // namespace

bool ApplicationDirectoryUsable() {
  String root;
  MakeAppPath(root, "");
  const std::string directory = GetAppPath();
  const int error = WriteError(directory);
  if (error == 0) return true;
  std::fprintf(stderr, "ERROR: application directory %s (CONFIG app_path) cannot be used: %s\n", directory.c_str(),
               std::strerror(error));
  return false;
}
