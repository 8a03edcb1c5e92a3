#include "base/savefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<unsigned int> g_tempSerial{0};

// The longest part of the target's own name a temporary name keeps: the
// name stays recognisable beside its target and far below the 255 bytes a
// file name may take, however long the target's name is.
constexpr int kKeptNameBytes = 64;

// "<folder>/<start of the target's name>.tmp<pid>.<serial>".
void TempNameFor(const char* target, String& tempName) {
  const char* slash = std::strrchr(target, '/');
  const char* name = slash != nullptr ? slash + 1 : target;
  tempName = "";
  tempName.append(target, static_cast<int>(name - target));
  tempName.append(name, static_cast<int>(strnlen(name, kKeptNameBytes)));
  String suffix;
  suffix.Format(".tmp%ld.%u", static_cast<long>(getpid()), g_tempSerial.fetch_add(1));
  tempName.append(suffix);
}

// Opens a fresh temporary file beside target; -1 on failure. The mode comes
// from the umask for a new target and from the target itself otherwise, so a
// saved file keeps its permissions and owner. Over an existing target the
// file is private from its creation, so nobody can open it while it is still
// wider than the target (a private target holds secrets).
int CreateTemp(const char* target, String& tempName) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    TempNameFor(target, tempName);
    struct stat old;
    const bool replaces = stat(target, &old) == 0;
    const int fd = open(tempName.GetData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replaces ? 0600 : 0666);
    if (fd >= 0) {
      if (replaces) {
        if (fchmod(fd, old.st_mode & 07777) != 0 || (fchown(fd, old.st_uid, old.st_gid) != 0 && geteuid() == 0)) {
          close(fd);
          unlink(tempName.GetData());
          return -1;
        }
      }
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Makes the rename itself durable; false when that could not be done. A
// file system that cannot sync folders at all (EINVAL) gives no more.
bool SyncFolderOf(const char* target) {
  String folder(target);
  const char* slash = std::strrchr(target, '/');
  if (slash == nullptr) {
    folder = ".";
  } else if (slash == target) {
    folder = "/";
  } else {
    folder = "";
    folder.append(target, static_cast<int>(slash - target));
  }
  const int fd = open(folder.GetData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0 || errno == EINVAL;
  close(fd);
  return synced;
}

}  // namespace

CSaveFile::CSaveFile(const char* target) : m_file(nullptr), m_failed(true), m_error(0) {
  if (target == nullptr || *target == '\0') return;
  m_target = target;
  // A target that is a symbolic link is saved where the link points, so
  // the link itself stays.
  struct stat link;
  if (lstat(target, &link) == 0 && S_ISLNK(link.st_mode)) {
    char* resolved = realpath(target, nullptr);
    if (resolved == nullptr) {
      m_error = errno;
      return;
    }
    m_target = resolved;
    std::free(resolved);
    target = m_target.GetData();
  }
  // Only a regular file is ever replaced: a rename over a device, a pipe or a
  // socket (reached directly or through a link) would swap a system node for
  // a plain file.
  struct stat existing;
  if (stat(target, &existing) == 0 && !S_ISREG(existing.st_mode)) return;
  const int fd = CreateTemp(target, m_temp);
  if (fd < 0) {
    m_error = errno;
    return;
  }
  m_file = fdopen(fd, "wb");
  if (m_file == nullptr) {
    m_error = errno;
    close(fd);
    unlink(m_temp.GetData());
    return;
  }
  m_failed = false;
}

CSaveFile::~CSaveFile() { Discard(); }

bool CSaveFile::Write(const void* data, size_t count) {
  if (m_failed) return false;
  if (count > 0 && std::fwrite(data, 1, count, m_file) != count) {
    m_failed = true;
    m_error = errno;
  }
  return !m_failed;
}

bool CSaveFile::WriteText(const char* text) { return Write(text, text == nullptr ? 0 : std::strlen(text)); }

bool CSaveFile::Commit() {
  if (m_failed) {
    Discard();
    return false;
  }
  bool ok = std::fflush(m_file) == 0;
  ok = ok && fsync(fileno(m_file)) == 0;
  if (!ok) m_error = errno;
  if (std::fclose(m_file) != 0 && ok) {
    ok = false;
    m_error = errno;
  }
  m_file = nullptr;
  if (ok && rename(m_temp.GetData(), m_target.GetData()) != 0) {
    ok = false;
    m_error = errno;
  }
  if (!ok) {
    m_failed = true;
    Discard();
    return false;
  }
  m_failed = true;  // done: nothing more may be written
  m_temp = "";
  if (SyncFolderOf(m_target.GetData())) return true;
  m_error = errno;
  return false;
}

void CSaveFile::Discard() {
  if (m_file != nullptr) {
    std::fclose(m_file);
    m_file = nullptr;
  }
  if (!m_temp.IsEmpty()) {
    unlink(m_temp.GetData());
    m_temp = "";
  }
}
