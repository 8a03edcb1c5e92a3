#include "base/copy_aside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/logsimple.h"
#include "base/operatornotice.h"
#include "base/savefile.h"

namespace {

// Copies the bytes of from over to, which exists already (made by the
// caller, with the mode the copy keeps).
bool CopyBytes(const char* from, const char* to) {
  FILE* in = std::fopen(from, "rbe");
  if (in == nullptr) return false;
  CSaveFile out(to);
  char buffer[65536];
  bool ok = out.IsOpen();
  size_t got;
  while (ok && (got = std::fread(buffer, 1, sizeof buffer, in)) > 0) ok = out.Write(buffer, got);
  ok = ok && !std::ferror(in);
  std::fclose(in);
  return ok && out.Commit();
}

}  // namespace

String CopyAside(const char* path, const char* suffix) {
  String copy;
  struct stat st;
  if (path == nullptr || *path == '\0' || suffix == nullptr || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
    return copy;
  }
  for (int number = 1; number < 1000; ++number) {
    if (number == 1) {
      copy.Format("%s%s", path, suffix);
    } else {
      copy.Format("%s%s.%d", path, suffix, number);
    }
    // Made exclusively, so no earlier copy is replaced, and with the
    // original's mode from the start (a configuration holds keys).
    const int fd = open(copy.GetData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) break;
    const bool copied = fchmod(fd, st.st_mode & 07777) == 0;
    close(fd);
    if (copied && CopyBytes(path, copy.GetData())) return copy;
    unlink(copy.GetData());
    break;
  }
  copy = "";
  return copy;
}

bool SetDamagedFileAside(CLogSimple& log, const char* store, const char* path, const char* problem, int kept) {
  const String copy = CopyAside(path, ".damaged");
  String note;
  if (copy.IsEmpty()) {
    note.Format("%s %s: %s; kept %d records; no copy could be made, so the file is not saved over", store, path,
                problem, kept);
  } else {
    note.Format("%s %s: %s; kept %d records; the file was copied to %s", store, path, problem, kept, copy.GetData());
  }
  log.LogS(0, note.GetData(), "copy_aside", "SetDamagedFileAside", "SYS", 0);
  OperatorNotice("%s", note.GetData());
  return !copy.IsEmpty();
}
