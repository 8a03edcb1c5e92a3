/*
 * Thin wrappers give scripts file and directory operations and map each outcome to 1 or 0, or to a
 * raw count. They call shared helpers for deletion, existence and size. Copies stream through a
 * save file that is committed only when every chunk was read and written. Directories are listed
 * into a script array, and no state is kept between calls.
 */
#include "bindings/vx_filesystem.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/kfile.h"
#include "base/savefile.h"
#include "base/utility.h"
#include "base/vx_array.h"

namespace {

// Compares device and inode numbers, so two spellings of one path, or two hard links to one file,
// count as the same file. Gives false when either path cannot be stat'ed.
bool SameFile(const char* a, const char* b) {
  struct stat sa;
  struct stat sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

int VX_FileSystem::UnLink(const char* filename) { return MyDelete(filename) ? 1 : 0; }

int VX_FileSystem::FileExists(const char* filename) { return ::FileExists(filename) ? 1 : 0; }

int VX_FileSystem::DirExists(const char* pathdir) { return ::FileExists(pathdir) ? 1 : 0; }

int VX_FileSystem::VXCopyFile(const char* filename, const char* newfilename, int overwrite) {
  if (filename == nullptr || newfilename == nullptr) return 0;
  CKFile source;
  if (!source.Open(filename, CKFile::modeRead | CKFile::shareDenyWrite | CKFile::typeBinary)) return 0;
  // The source is opened first, so a missing source fails before the destination is looked at.
  // SameFile matters only when the destination already exists.
  if (::FileExists(newfilename) && (overwrite == 0 || SameFile(filename, newfilename))) return 0;

  CSaveFile target(newfilename);
  if (!target.IsOpen()) return 0;
  char chunk[kCopyChunk];
  for (unsigned int got; (got = source.Read(chunk, sizeof chunk)) > 0;) {
    if (!target.Write(chunk, got)) return 0;
  }
  // A read error looks like the end of the file: a partial copy is no copy.
  if (source.HasError()) return 0;
  // Every early return above skips Commit, and Commit's result decides the answer.
  return target.Commit() ? 1 : 0;
}

int VX_FileSystem::ReadDir(const char* pathdir, VX_Array* arr) {
  if (pathdir == nullptr || arr == nullptr) return 0;
  // Cleared before opendir, so a directory that cannot be opened leaves arr empty. Entries are
  // added in readdir's order, which is not sorted.
  arr->Reset();
  DIR* dir = opendir(pathdir);
  if (dir == nullptr) return 0;
  while (const struct dirent* entry = readdir(dir)) arr->AddValueS(entry->d_name, entry->d_name);
  closedir(dir);
  return 1;
}

int VX_FileSystem::FileSize(const char* filename) { return ::FileSize(filename); }

int VX_FileSystem::Exec(const char* cmd) {
  // system(NULL) would only ask whether a shell exists.
  return std::system(cmd != nullptr ? cmd : "");
}

const char* VX_FileSystem::AppPath() {
  const char* path = GetAppPath();
  return path != nullptr ? path : "";
}
