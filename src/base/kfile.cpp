/*
 * Opens files by hand with open(2) and then wraps the descriptor in a C library stream, and the
 * other methods work on that FILE*. AccessFor turns the access and create bits into open flags
 * plus a matching fdopen mode. OpenStream checks the descriptor before a stream is built on it. A
 * stream counts as open only while both m_cfFile is set and is_open is true. Every call on a
 * closed object returns 0, false or nothing rather than touching the stream.
 */
#include "base/kfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

// The two low bits carry the access. The value 3 falls to AccessFor's default and is refused.
constexpr unsigned int kAccessMask = 3;

// How a stream of the given access is opened: the descriptor flags and the
// matching stream mode; false when the access is refused.
bool AccessFor(unsigned int flags, int& openFlags, const char*& mode) {
  const bool create = (flags & CKFile::modeCreate) != 0;
  switch (flags & kAccessMask) {
    case CKFile::modeRead:
      openFlags = O_RDONLY;
      mode = "rb";
      return true;
    case CKFile::modeWrite:
      // Without modeCreate, writing appends to the file and creates it when it is missing. With
      // modeCreate it empties the file.
      openFlags = create ? O_WRONLY | O_CREAT | O_TRUNC : O_RDWR | O_CREAT | O_APPEND;
      mode = create ? "wb" : "a+b";
      return true;
    case CKFile::modeReadWrite:
      // Read-write without modeCreate needs the file to exist already.
      openFlags = create ? O_RDWR | O_CREAT | O_TRUNC : O_RDWR;
      mode = create ? "w+b" : "r+b";
      return true;
    default: return false;
  }
}

FILE* OpenStream(const char* path, int openFlags, const char* mode) {
  // Non-blocking, so that a pipe with nobody at its other end fails the open
  // instead of waiting for one.
  const int fd = open(path, openFlags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat info;
  const bool readable = (openFlags & O_ACCMODE) != O_WRONLY;
  // A stream that is read must come to an end: a device or a pipe may never.
  if (fstat(fd, &info) != 0 || (readable && !S_ISREG(info.st_mode)) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  FILE* stream = fdopen(fd, mode);
  // When fdopen fails, the descriptor would otherwise leak.
  if (stream == nullptr) close(fd);
  return stream;
}

}  // namespace

CKFile::CKFile() : m_cfFile(nullptr), is_open(false) {}

CKFile::CKFile(const char* lpszFileName, unsigned int nOpenFlags) : CKFile() {
  if (lpszFileName != nullptr) Open(lpszFileName, nOpenFlags);
}

CKFile::~CKFile() {
  if (IsOpenStream()) Close();
}

bool CKFile::Open(const char* lpszFileName, unsigned int nOpenFlags) {
  if (lpszFileName == nullptr || (nOpenFlags & typeText) != 0) return false;
  if (std::strlen(lpszFileName) > kMaxNameLength) {
    // Any stream already open is closed and the name cleared, so a refused name never leaves the
    // old file in use.
    verifica();
    is_open = false;
    m_strFileName = "";
    return false;
  }
  return OpenAnyLength(lpszFileName, nOpenFlags);
}

bool CKFile::OpenAnyLength(const char* lpszFileName, unsigned int nOpenFlags) {
  if (lpszFileName == nullptr || (nOpenFlags & typeText) != 0) return false;

  // Any earlier stream is closed before the new open, even if the new open then fails.
  verifica();
  is_open = false;
  nOpenFlags &= ~static_cast<unsigned int>(typeBinary);
  // The name is kept even when the open below fails, so GetFileName still shows what was tried.
  m_strFileName = lpszFileName;

  int openFlags = 0;
  const char* mode = nullptr;
  if (!AccessFor(nOpenFlags, openFlags, mode)) return false;

  m_cfFile = OpenStream(lpszFileName, openFlags, mode);
  is_open = m_cfFile != nullptr;
  return is_open;
}

unsigned int CKFile::Read(void* lpBuf, unsigned int nCount) {
  if (!IsOpenStream() || lpBuf == nullptr || nCount == 0) return 0;
  // A short count means the end of the file or an error; HasError tells the two apart.
  return static_cast<unsigned int>(std::fread(lpBuf, 1, nCount, m_cfFile));
}

bool CKFile::Write(const void* lpBuf, unsigned int nCount) {
  if (!IsOpenStream()) return false;
  // A zero count succeeds before the buffer is checked, so a null buffer with count 0 is true.
  if (nCount == 0) return true;
  if (lpBuf == nullptr) return false;
  return std::fwrite(lpBuf, 1, nCount, m_cfFile) == nCount;
}

unsigned long CKFile::Seek(long lOff, int nFrom) {
  // nFrom must be SEEK_SET, SEEK_CUR or SEEK_END (0 to 2). A failure returns 0, the same as
  // position 0.
  if (!IsOpenStream() || nFrom < 0 || nFrom > 2) return 0;
  if (std::fseek(m_cfFile, lOff, nFrom) != 0) return 0;
  return GetPosition();
}

void CKFile::SeekToBegin() { Seek(0, SEEK_SET); }

int CKFile::Seekf(int lOff, int nFrom) { return static_cast<int>(Seek(lOff, nFrom)); }

unsigned long CKFile::GetPosition() const {
  if (!IsOpenStream()) return 0;
  const long pos = std::ftell(m_cfFile);
  return pos < 0 ? 0 : static_cast<unsigned long>(pos);
}

unsigned long CKFile::GetLength() const {
  if (!IsOpenStream()) return 0;
  // The current position is saved and restored around the seek to the end.
  const long here = std::ftell(m_cfFile);
  if (here < 0 || std::fseek(m_cfFile, 0, SEEK_END) != 0) return 0;
  const long end = std::ftell(m_cfFile);
  std::fseek(m_cfFile, here, SEEK_SET);
  return end < 0 ? 0 : static_cast<unsigned long>(end);
}

void CKFile::SetLength(unsigned long dwNewLen) {
  if (!IsOpenStream()) return;
  Seek(static_cast<long>(dwNewLen), SEEK_SET);
  Seek(0, SEEK_END);
}

bool CKFile::Flush() {
  if (!IsOpenStream()) return false;
  return std::fflush(m_cfFile) == 0;
}

bool CKFile::Close() {
  bool closed = false;
  // The pointer and is_open are reset whether or not fclose succeeds. On an object that was not
  // open, Close returns false.
  if (IsOpenStream()) closed = std::fclose(m_cfFile) == 0;
  m_cfFile = nullptr;
  is_open = false;
  return closed;
}

void CKFile::Abort() {
  Close();
  m_strFileName = "";
}

void CKFile::LockRange(unsigned long, unsigned long) {}

void CKFile::UnlockRange(unsigned long, unsigned long) {}

// The text form never reads past the text's end, whatever count it is given.
void CKFile::Writet(const char* lpBuf, unsigned int nCount) {
  // The write stops at the first NUL or at nCount, whichever comes first. For example, "abc" with
  // nCount 10 writes 3 bytes.
  if (lpBuf != nullptr) Write(lpBuf, static_cast<unsigned int>(strnlen(lpBuf, nCount)));
}

void CKFile::Writes(void* lpBuf, unsigned int nCount) { Write(lpBuf, nCount); }

int CKFile::ReadS(String* buffer) {
  // The buffer needs a capacity of at least 2, since one place is kept back. Reads go up to
  // capacity - 1 bytes, so a capacity of 1024 reads at most 1023.
  if (buffer == nullptr || buffer->GetCapacity() - 1 < 1) return -1;
  buffer->Empty();
  const unsigned int room = static_cast<unsigned int>(buffer->GetCapacity() - 1);
  const unsigned int count = Read(buffer->GetBuffer(0), room);
  buffer->SetLenAftherSetBuffer(static_cast<int>(count));
  return static_cast<int>(count);
}

void CKFile::verifica() {
  // The result of fclose is not looked at, and is_open is left for the caller to reset, as Open
  // and OpenAnyLength do.
  if (IsOpenStream()) std::fclose(m_cfFile);
  m_cfFile = nullptr;
}
